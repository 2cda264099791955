/*
 * Implements the default dialogs with Qt's static QFileDialog and QInputDialog functions and with
 * QDesktopServices. It also keeps the object that UiDialogs() hands to windows: the installed one
 * while it is set, otherwise a static TQtUiDialogs. SetUiDialogs stores only the pointer and never
 * deletes it, so an installed object must outlive its use.
 */
#include "uidialogs_unit.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>

namespace {
iUiDialogs* installedDialogs = nullptr;

// Without a folder of its own a chooser opens in the user's home, not in the directory the
// program happened to be started from.
QString StartIn(const QString& directory) {
    return directory.isEmpty() ? QDir::homePath() : directory;
}
} // namespace

QString TQtUiDialogs::ChooseDirectory(QWidget* parent, const QString& title,
                                      const QString& startDirectory) {
    return QFileDialog::getExistingDirectory(parent, title, StartIn(startDirectory),
                                             QFileDialog::ShowDirsOnly);
}

QString TQtUiDialogs::ChooseOpenFile(QWidget* parent, const QString& title,
                                     const QString& startDirectory, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, StartIn(startDirectory), filter);
}

QString TQtUiDialogs::ChooseSaveFile(QWidget* parent, const QString& title,
                                     const QString& startPath, const QString& filter) {
    // For saving, StartIn receives the proposed path including its file name; only an empty
    // proposal is replaced by the home folder.
    return QFileDialog::getSaveFileName(parent, title, StartIn(startPath), filter);
}

bool TQtUiDialogs::InputText(QWidget* parent, const QString& title, const QString& prompt,
                             QString& value) {
    bool confirmed = false;
    const QString answer =
        QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, value, &confirmed);
    // On cancel, value keeps its text, so the caller's proposal survives a cancelled input.
    if (confirmed)
        value = answer;
    return confirmed;
}

bool TQtUiDialogs::OpenUrl(const QUrl& url, QString& error) {
    if (QDesktopServices::openUrl(url))
        return true;
    error = QObject::tr("Das Programm zum Öffnen von %1 konnte nicht gestartet werden.")
                .arg(url.toDisplayString());
    return false;
}

void SetUiDialogs(iUiDialogs* dialogs) {
    installedDialogs = dialogs;
}

iUiDialogs& UiDialogs() {
    static TQtUiDialogs qtDialogs;
    // The fallback is created on the first call and is used whenever no object has been installed
    // or nullptr was installed.
    return installedDialogs ? *installedDialogs : qtDialogs;
}
