/*
 * Asks for a folder with the shared chooser, starting at the last folder chosen during this run.
 * The answer is given a trailing '/' and remembered; ForgetChosenDirectory clears that memory, so
 * the next choice starts with no preset.
 */
#include "verzeichniswahl_simple_unit.h"

#include "uidialogs_unit.h"

#include <QCoreApplication>
#include <QWidget>

namespace {
QString lastChosenDirectory;
} // namespace

bool ChooseDirectory(QString& path, QWidget* owner) {
    const QString chosen = UiDialogs().ChooseDirectory(
        owner, QCoreApplication::translate("verzeichniswahl_simple", "Bitte Verzeichnis wählen"),
        lastChosenDirectory);
    if (owner && owner->isVisible()) {
        owner->window()->raise();
        owner->window()->activateWindow();
    }
    if (chosen.isEmpty()) {
        path.clear();
        return false;
    }
    path = chosen.endsWith(QLatin1Char('/')) ? chosen : chosen + QLatin1Char('/');
    lastChosenDirectory = path;
    return true;
}

void ForgetChosenDirectory() {
    lastChosenDirectory.clear();
}
