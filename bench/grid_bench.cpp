// The comparison grid of the run page over 100,000 work-list entries, on the user-interface
// thread: the whole list read and painted, a scroll step by one entry, and a worker's new entry
// (which must only be appended: see the counter of resets).
#include "grid_view_unit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kEntries = 100000;

QApplication& App() {
    static int argc = 1;
    static char name[] = "grid_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never freed: Qt's own statics go first at exit.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

TWebAPI_Tag Tags(int index) {
    const std::string n = std::to_string(index);
    return {"Titel " + n,      "Künstler " + n, "Album " + n,    index % 20,
            1990 + index % 30, "Pop",           90 + index % 50, 0};
}

// A shown grid over a work list of kEntries entries, the middle one current.
struct TBenchGrid {
    explicit TBenchGrid(bool compact) {
        for (int i = 0; i < kEntries; ++i)
            work.WorkAdd("/home/anna/Musik/Sammlung/Album " + std::to_string(i / 12) + "/" +
                             std::to_string(i % 12) + " - Titel.mp3",
                         "F" + std::to_string(i), "T" + std::to_string(i), 90, i % 12, Tags(i),
                         Tags(i + (i % 3)));
        grid = new TGridView(work, &window);
        grid->SetCompact(compact);
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(grid, 1);
        window.resize(1200, 760);
        window.show();
        QCoreApplication::processEvents();
        grid->WorkListChanged();
        grid->ShowEntry(
            grid->model()->index(kEntries / 2, 0).data(TGridModel::FileRole).toString());
        QCoreApplication::processEvents();
    }
    QApplication& app = App(); // before the first widget
    Tar_work work;
    QWidget window;
    TGridView* grid = nullptr;
};

// The whole list read into a new grid and painted.
void BM_FirstFill(benchmark::State& state) {
    for (auto _ : state) {
        TBenchGrid bench(state.range(0) != 0);
        bench.grid->viewport()->repaint();
    }
}
BENCHMARK(BM_FirstFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// One arrow key: the next entry comes to the top and the grid repaints.
void BM_ScrollStep(benchmark::State& state) {
    TBenchGrid bench(false);
    int key = Qt::Key_Down;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(bench.grid, &press);
        key = key == Qt::Key_Down ? Qt::Key_Up : Qt::Key_Down;
        bench.grid->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

// A worker's notification of a new entry.
void BM_AddEntry(benchmark::State& state) {
    TBenchGrid bench(false);
    int resets = 0;
    QObject::connect(bench.grid->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    int index = kEntries;
    for (auto _ : state) {
        bench.work.WorkAdd("/neu/" + std::to_string(index), "F", "T", 90, 3, Tags(index),
                           Tags(index + 1));
        ++index;
        bench.grid->WorkListChanged();
    }
    state.counters["resets"] = resets;
}
BENCHMARK(BM_AddEntry)->Unit(benchmark::kMicrosecond);

} // namespace
