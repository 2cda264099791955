// The window that organises files by their tags with a demo preview (downloads sorted into
// artist and album folders, one name taken, one file without tags), at its default and its
// minimum size, and with a pattern that cannot be used.

#include "change_journal_unit.h"
#include "organise_unit.h"
#include "organise_window_unit.h"
#include "screenshots.h"
#include "test_support.h"
#include "translate_unit.h"

#include <QTreeWidget>

namespace {
ROrganiseEntry Entry(const std::string& from, const std::string& to, bool numbered = false,
                     bool inPlace = false, const std::string& error = {}) {
    ROrganiseEntry entry;
    entry.from = from;
    entry.to = to;
    entry.numbered = numbered;
    entry.inPlace = inPlace;
    entry.error = error;
    return entry;
}

TScreenshot organise("dateien_ordnen", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    const std::string home = "/home/anna/Musik/";
    const std::string album = home + "Die Ärzte/Die Bestie in Menschengestalt/";
    const std::vector<ROrganiseEntry> plan{
        Entry(home + "Downloads/Die Ärzte - Schrei nach Liebe.mp3",
              album + "01 Schrei nach Liebe.mp3"),
        Entry(home + "Downloads/track02.mp3", album + "02 Quark.mp3"),
        Entry(home + "Alt/schrei_nach_liebe.mp3", album + "01 Schrei nach Liebe (2).mp3", true),
        Entry(album + "03 Mach die Augen zu.mp3", album + "03 Mach die Augen zu.mp3", false, true),
        Entry(home + "Wir sind Helden - Nur ein Wort.ogg",
              home + "Wir sind Helden/Die Reklamation/01 Nur ein Wort.ogg"),
        Entry(home + "Downloads/unbekannt.mp3", {}, false, false,
              tr_("das Muster ergibt für diese Datei keinen Namen (die Felder des Namens sind "
                  "leer)"))};

    // with a journal, as the program has one: "Ordnen" is offered
    TTempDir data;
    TChangeJournal journal(data.path().string());
    TfrmOrganise window(&journal);
    window.SetFolders({QString::fromStdString(home)});
    window.ShowPlan(plan);
    window.show();
    window.lstPreview->setCurrentItem(window.lstPreview->topLevelItem(2));
    shot.Settle();
    shot.Save(&window);
    window.resize(window.minimumSize());
    shot.Settle();
    shot.Save(&window, "_klein");
    window.resize(window.sizeHint().expandedTo(QSize(1000, 640)));
    window.SetPattern("%artist%/[%album%/%track:2% %titel%");
    shot.Settle();
    shot.Save(&window, "_fehler");
});
} // namespace
