// The history window over a journal of a few real saves (an "Alle Übernehmen" of three files,
// one save of the tag editor, and an undo of it), at its default and its minimum size.

#include "change_journal_unit.h"
#include "changehistory_unit.h"
#include "screenshots.h"
#include "tag_advanced_unit.h"
#include "test_support.h"

#include <QTreeWidget>

#include <stdexcept>

namespace {
// Loads the file's tag, sets title and artist and saves it; a failed save throws, and main reports
// the picture as failed and counts it.
void Retitle(const std::filesystem::path& file, const std::string& title,
             const std::string& artist) {
    TAdvancedTag tag;
    tag.loadfromfile(file.string(), true);
    tag.setTitle(title);
    tag.setArtist(artist);
    if (!tag.savetofile(file.string(), {}, true))
        throw std::runtime_error("cannot save " + file.string());
}

TScreenshot history("verlauf", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TTempDir dir;
    // An empty result stops the picture with a runtime error, which main catches and counts.
    const std::vector<uint8_t> music = RepeatedMusicMp3(64 * 1024);
    if (music.empty())
        throw std::runtime_error("sox and lame are needed");
    const auto folder = dir.path() / "Musik" / "Die Ärzte - Die Bestie in Menschengestalt";
    std::filesystem::create_directories(folder);
    const char* const titles[] = {"Schrei nach Liebe", "Quark", "Friedenspanzer"};
    std::vector<std::filesystem::path> files;
    // The three files "01 Titel.mp3" to "03 Titel.mp3" get their first tags before the journal
    // below is created.
    for (int i = 0; i < 3; ++i) {
        files.push_back(folder / ("0" + std::to_string(i + 1) + " Titel.mp3"));
        WriteFileBytes(files.back(), music);
        Retitle(files.back(), "Track " + std::to_string(i + 1), "Unbekannt");
    }
    std::filesystem::create_directories(dir.path() / "data");
    TChangeJournal journal((dir.path() / "data").string());
    {
        TJournalActionScope all(&journal, "accept all");
        for (int i = 0; i < 3; ++i)
            Retitle(files[i], titles[i], "Die Ärzte");
    }
    std::int64_t save = 0;
    {
        TJournalActionScope editor(&journal, "editor");
        Retitle(files[1], "Quark (Live)", "Die Ärzte");
        // The id is read while the scope still lives and is then passed to Undo.
        save = editor.Id();
    }
    journal.Undo(save, false);

    TfrmChangeHistory window(journal);
    window.show();
    // Waits in 50 ms steps until the window reports it is no longer busy; the loop has no time
    // limit.
    while (window.Busy())
        shot.Settle(50);
    // at(2) throws std::out_of_range when the journal holds fewer than three actions, and main
    // counts that as a failure.
    window.SelectAction(journal.Actions().at(2).id);
    while (window.Busy())
        shot.Settle(50);
    window.lstFiles->setCurrentItem(window.lstFiles->topLevelItem(0));
    shot.Settle();
    shot.Save(&window);
    window.resize(window.minimumSize());
    shot.Settle();
    shot.Save(&window, "_klein");
});
} // namespace
