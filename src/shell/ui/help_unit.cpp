#include "help_unit.h"

#include "messagebox_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

void ShowProgramHelp() {
    const QString manual = QString::fromStdString(startpfad_read + "/" + ManualFileName);
    if (startpfad_read.empty() || !QFileInfo(manual).isFile()) {
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok,
                    QCoreApplication::translate(
                        "Help", "Die Hilfedatei wurde auf Ihrem lokalen Rechner nicht gefunden, "
                                "bitte gehen Sie auf die Webseite, dort finden Sie eine Kopie der "
                                "Dokumentation!")
                        .toStdString());
        return;
    }
    QString error;
    if (!UiDialogs().OpenUrl(QUrl::fromLocalFile(manual), error))
        ShowMessage(
            TMsgKind::Warning, TMsgButtons::Ok,
            (QCoreApplication::translate("Help", "Fehler beim Starten der Hilfe!") + "\n\r" + error)
                .toStdString());
}
