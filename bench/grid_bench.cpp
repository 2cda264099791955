// The comparison grid of the run page over 100,000 work-list entries, on the user-interface
// thread: a forced update (rebuild and repaint), a scroll step by one entry, and a worker's new
// entry while the first entry shown is unchanged (which must not rebuild: see the counter).
#include "gridfiles_unit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollBar>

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

// A shown grid over a work list of kEntries entries, scrolled to the middle.
struct TBenchGrid {
    explicit TBenchGrid(bool compact) {
        for (int i = 0; i < kEntries; ++i)
            work.WorkAdd("/home/anna/Musik/Sammlung/Album " + std::to_string(i / 12) + "/" +
                             std::to_string(i % 12) + " - Titel.mp3",
                         "F" + std::to_string(i), "T" + std::to_string(i), 90, i % 12, Tags(i),
                         Tags(i + (i % 3)));
        grid = new TGridFiles(work, &window);
        bar = new QScrollBar(Qt::Vertical, &window);
        grid->SetScrollBar(bar);
        grid->SetCompact(compact);
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(grid, 1);
        layout->addWidget(bar);
        window.resize(1200, 760);
        window.show();
        QCoreApplication::processEvents();
        grid->WorkListChanged(true);
        bar->setValue(kEntries / 2);
        QCoreApplication::processEvents();
    }
    QApplication& app = App(); // before the first widget
    Tar_work work;
    QWidget window;
    TGridFiles* grid = nullptr;
    QScrollBar* bar = nullptr;
};

void BM_ForcedUpdate(benchmark::State& state) {
    TBenchGrid bench(state.range(0) != 0);
    for (auto _ : state) {
        bench.grid->WorkListChanged(true);
        bench.grid->repaint();
    }
    state.counters["rows"] = bench.grid->RowCount();
}
BENCHMARK(BM_ForcedUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One arrow key: the scroll bar moves, its posted forced update rebuilds, the grid repaints.
void BM_ScrollStep(benchmark::State& state) {
    TBenchGrid bench(false);
    int step = 1;
    for (auto _ : state) {
        bench.bar->setValue(bench.bar->value() + step);
        step = -step;
        QCoreApplication::processEvents(); // the posted update, then the paint
    }
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

// A worker's notification of a new entry while a full screen shows an unchanged first entry.
void BM_AddEntryFirstUnchanged(benchmark::State& state) {
    TBenchGrid bench(false);
    const int rebuilds = bench.grid->RebuildCount();
    int index = kEntries;
    for (auto _ : state) {
        bench.work.WorkAdd("/neu/" + std::to_string(index), "F", "T", 90, 3, Tags(index),
                           Tags(index + 1));
        ++index;
        bench.grid->WorkListChanged(false);
    }
    state.counters["rebuilds"] = bench.grid->RebuildCount() - rebuilds;
}
BENCHMARK(BM_AddEntryFirstUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
