// Renders every window and page of the desktop program into PNG files:
//   verocantine-screenshots [--language de|en] DIRECTORY [NAME...]
// Runs on the offscreen platform with its own data directory. The language (default German, or
// the environment's VEROCANTINE_LANGUAGE) is chosen the way the user does, through the stored
// language setting.

#include "inifile_unit.h"
#include "language_unit.h"
#include "mcutil_unit.h"
#include "qtbridge_unit.h"
#include "screenshots.h"
#include "test_support.h"
#include "verocantine_glob_unit.h"
#include "wizard_pages_unit.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <iostream>
#include <map>

namespace {
std::map<QString, std::function<void(TScreenshotContext&)>>& Shots() {
    static std::map<QString, std::function<void(TScreenshotContext&)>> shots;
    return shots;
}
} // namespace

void TScreenshotContext::Settle(int ms) const {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void TScreenshotContext::Save(QWidget* widget, const QString& suffix) const {
    Settle();
    const QString file = QDir(directory).filePath(name + suffix + ".png");
    if (!widget->grab().save(file))
        std::cerr << "screenshots: cannot write " << file.toStdString() << "\n";
    else
        std::cout << file.toStdString() << "\n";
}

TScreenshot::TScreenshot(const QString& name, std::function<void(TScreenshotContext&)> take) {
    Shots()[name] = std::move(take);
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TTempDir home;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(home.path().string()));
    QApplication application(argc, argv);
    InitGlobals();
    // The demo decodes with the built-in decoder whether or not ffmpeg is installed: a start
    // without decoder settings would choose FFmpeg and take the start page's hint away.
    TIniFile(ConfigurationFilePath()).WriteBool("DECODER", "ExtDecoderVerwenden", false);
    InstallQtBridges();
    RegisterWizardPages();

    QStringList arguments = QApplication::arguments().mid(1);
    QString language = qEnvironmentVariable("VEROCANTINE_LANGUAGE", "de");
    if (arguments.size() >= 2 && arguments[0] == "--language") {
        language = arguments[1];
        arguments.remove(0, 2);
    }
    if (arguments.isEmpty()) {
        std::cerr << "usage: verocantine-screenshots [--language de|en] DIRECTORY [NAME...]\n";
        return EXIT_FAILURE;
    }
    if (!WriteLanguageOverride(language.trimmed().toUpper())) {
        std::cerr << "screenshots: cannot store the language setting\n";
        return EXIT_FAILURE;
    }
    const QString shown = InstallTranslations(application);
    if (shown != language.trimmed().toLower()) {
        std::cerr << "screenshots: no translation for " << language.toStdString() << "\n";
        return EXIT_FAILURE;
    }
    const QString directory = arguments.takeFirst();
    QDir().mkpath(directory);
    int failures = 0;
    for (auto& [name, take] : Shots()) {
        if (!arguments.isEmpty() && !arguments.contains(name))
            continue;
        TScreenshotContext context{directory, name};
        // each picture starts with a fresh wizard: steps a run finished must not show elsewhere
        ClearPageValues();
        try {
            take(context);
        } catch (const std::exception& error) {
            std::cerr << "screenshots: " << name.toStdString() << ": " << error.what() << "\n";
            ++failures;
        }
    }
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
