// The window of duplicate tracks with demo groups (a CD rip beside older downloads, two copies of
// a single), at its default and its minimum size.

#include "change_journal_unit.h"
#include "duplicates_unit.h"
#include "duplicates_window_unit.h"
#include "screenshots.h"
#include "test_support.h"

#include <QTreeWidget>

namespace {
// Fills one demo member of a duplicate group: the bitrate is marked estimated only for "Ogg",
// lossless members get 16 bits per sample in their header, and TDuplicateSearch::Reasons runs last
// so it sees every field set above.
RDuplicateMember Member(const std::string& file, const std::string& format, bool lossless,
                        int bitrate, double seconds, int tags, bool cover, int match) {
    RDuplicateMember member;
    member.file = file;
    member.format = format;
    member.lossless = lossless;
    member.bitrate = bitrate;
    member.bitrateEstimated = format == "Ogg";
    member.seconds = seconds;
    member.tags = tags;
    member.cover = cover;
    member.match = match;
    if (lossless)
        member.header.bitsPerSample = 16;
    member.reasons = TDuplicateSearch::Reasons(member);
    return member;
}

// Saved as doppelte_titel.png at the default size and doppelte_titel_klein.png at the minimum
// size.
TScreenshot duplicates("doppelte_titel", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    const std::string home = "/home/anna/Musik/";
    RDuplicateResult result;
    result.files = 1284;
    // The first group holds four members whose match values fall from 100 to 91, with a lossless
    // FLAC first.
    result.groups.push_back(
        {{Member(home + "CD/Die Ärzte/Die Bestie in Menschengestalt/01 Schrei nach Liebe.flac",
                 "FLAC", true, 912, 253.4, 6, true, 100),
          Member(home + "Downloads/Die Ärzte - Schrei nach Liebe.mp3", "MP3", false, 320, 253.5, 5,
                 false, 97),
          Member(home + "Alt/schrei_nach_liebe.ogg", "Ogg", false, 189, 253.1, 2, false, 94),
          Member(home + "Alt/Track 01.mp3", "MP3", false, 128, 252.9, 0, false, 91)}});
    result.groups.push_back({{Member(home + "Singles/Wir sind Helden - Nur ein Wort.mp3", "MP3",
                                     false, 256, 232.0, 6, true, 100),
                              Member(home + "Downloads/nur_ein_wort (1).mp3", "MP3", false, 256,
                                     232.0, 2, false, 99)}});
    // One file that could not be read is listed beside the groups.
    RDuplicateFailure failure{home + "Alt/kaputt.mp3", "Die Datei ist beschädigt."};
    result.failures.push_back(failure);

    // with a journal, as the program has one: the trash button is offered
    TTempDir data;
    TChangeJournal journal(data.path().string());
    TfrmDuplicates window(&journal, nullptr);
    window.SetFolders({QString::fromStdString(home)});
    window.ShowResult(result);
    window.show();
    // Needs ShowResult to have built at least one top-level item with a child, which the two
    // groups above give; the first group's first member is selected.
    window.lstGroups->setCurrentItem(window.lstGroups->topLevelItem(0)->child(0));
    shot.Settle();
    shot.Save(&window);
    // Shrinking to the minimum size and settling again lets the layout follow before the "_klein"
    // picture.
    window.resize(window.minimumSize());
    shot.Settle();
    shot.Save(&window, "_klein");
});
} // namespace
