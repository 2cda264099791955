/*
 * Finds the manual PDF and opens it in the desktop's viewer. The translated file name is tried
 * before the German one, and each name first in the program directory, then in the installed share
 * path. ShowProgramHelp warns when no file is found or when the viewer cannot be started.
 */
#include "help_unit.h"

#include "messagebox_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString ManualFilePath() {
    // Without a known program directory nothing is searched. The empty result makes
    // ShowProgramHelp show its warning.
    if (startpfad_read.empty())
        return {};
    const QDir programDirectory(QString::fromStdString(startpfad_read));
    const QStringList directories = {programDirectory.path(),
                                     programDirectory.filePath("../share/verocantine/manual")};
    const QString german = QString::fromStdString(ManualFileName);
    // Only a file name is taken from the translation, never a path.
    const QString translated =
        QFileInfo(QCoreApplication::translate("Help", "Verocantine_Handbuch.pdf")).fileName();
    QStringList names;
    if (!translated.isEmpty())
        names << translated;
    // The German name is added only when it differs from the translation, so no name is tried
    // twice.
    if (translated != german)
        names << german;
    // Names are the outer loop: a translated manual in the share path wins over a German one in
    // the program directory.
    for (const QString& name : names)
        for (const QString& directory : directories) {
            const QFileInfo manual(QDir(directory).filePath(name));
            if (manual.isFile())
                return QDir::cleanPath(manual.absoluteFilePath());
        }
    return {};
}

void ShowProgramHelp() {
    const QString manual = ManualFilePath();
    if (manual.isEmpty()) {
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok,
                    QCoreApplication::translate(
                        "Help", "Die Hilfedatei wurde auf Ihrem lokalen Rechner nicht gefunden, "
                                "bitte gehen Sie auf die Webseite, dort finden Sie eine Kopie der "
                                "Dokumentation!")
                        .toStdString());
        return;
    }
    QString error;
    // The error text filled in by OpenUrl is appended to the warning after a line break.
    if (!UiDialogs().OpenUrl(QUrl::fromLocalFile(manual), error))
        ShowMessage(
            TMsgKind::Warning, TMsgButtons::Ok,
            (QCoreApplication::translate("Help", "Fehler beim Starten der Hilfe!") + "\n\r" + error)
                .toStdString());
}
