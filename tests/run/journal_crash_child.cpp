// A save that dies: writes a new title into FILE with the change journal in DIRECTORY recording
// it, and kills itself (SIGKILL, as a crash or a power cut would end it) right after the record
// is durable ("record") or right after the rename, before the journal hears of it ("rename").
// A move that dies: moves FILE to TARGET through the journal and kills itself right after the
// record is durable ("move-recorded") or once the file is at TARGET ("move-moved").
// A folder removal that dies: moves FILE to TARGET and removes the folder it left empty, as one
// action, and kills itself right after the folder's record is durable ("folder-recorded") or
// once the folder is gone ("folder-removed").
// A chunk of moves that dies: moves each FILE to TARGET/<its argument's index>/ through the
// journal as one chunk and kills itself once their records are durable ("chunk-recorded"), once
// the second file is at its target ("chunk-moved"), or once all are there and their folders are
// synced, before the records are marked done ("chunk-synced").
//   journal_crash_child DIRECTORY record|rename FILE
//   journal_crash_child DIRECTORY move-recorded|move-moved FILE TARGET
//   journal_crash_child DIRECTORY folder-recorded|folder-removed FILE TARGET
//   journal_crash_child DIRECTORY chunk-recorded|chunk-moved|chunk-synced TARGET FILE...
#include "change_journal_unit.h"
#include "tag_advanced_unit.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

class TDyingRecorder : public IFileReplaceRecorder {
public:
    TDyingRecorder(IFileReplaceRecorder& recorder, std::string point)
        : fRecorder(recorder), fPoint(std::move(point)) {}

    std::int64_t Recording(const std::string& target, TFileStream& original,
                           const std::string& replacement, const RFileIdentity& before,
                           const RFileIdentity& after) override {
        const std::int64_t ticket =
            fRecorder.Recording(target, original, replacement, before, after);
        Die("record");
        return ticket;
    }
    void Replaced(std::int64_t ticket, bool replaced) noexcept override {
        if (replaced)
            Die("rename");
        fRecorder.Replaced(ticket, replaced);
    }

private:
    void Die(const char* point) const {
        if (fPoint == point)
            ::kill(::getpid(), SIGKILL);
    }
    IFileReplaceRecorder& fRecorder;
    std::string fPoint;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[2]).starts_with("move-")) {
        TChangeJournal journal(argv[1]);
        const std::string point = argv[2] + 5;
        journal.SetMoveStepHook([&](const char* step) {
            if (point == step)
                ::kill(::getpid(), SIGKILL);
        });
        journal.Move(argv[3], argv[4]);
        return 4; // the move should not have come back
    }
    if (argc == 5 && std::string(argv[2]).starts_with("folder-")) {
        TChangeJournal journal(argv[1]);
        const std::string point = argv[2];
        journal.SetMoveStepHook([&](const char* step) {
            if (point == step)
                ::kill(::getpid(), SIGKILL);
        });
        const TJournalActionScope action(&journal, "organise");
        journal.Move(argv[3], argv[4]);
        journal.RemoveEmptyFolder(std::filesystem::path(argv[3]).parent_path().string());
        return 4; // the removal should not have come back
    }
    if (argc >= 5 && std::string(argv[2]).starts_with("chunk-")) {
        TChangeJournal journal(argv[1]);
        const std::string point = argv[2] + 6;
        int moved = 0;
        journal.SetMoveStepHook([&](const char* step) {
            if (point == step && (point != "moved" || ++moved == 2))
                ::kill(::getpid(), SIGKILL);
        });
        std::vector<std::pair<std::string, std::string>> moves;
        for (int index = 4; index < argc; ++index)
            moves.emplace_back(argv[index],
                               (std::filesystem::path(argv[3]) / std::to_string(index) /
                                std::filesystem::path(argv[index]).filename())
                                   .string());
        journal.Move(moves);
        return 4; // the moves should not have come back
    }
    if (argc != 4)
        return 2;
    TChangeJournal journal(argv[1]);
    TJournalAction action(journal, "crash test");
    TDyingRecorder dying(action, argv[2]);
    const TReplaceRecorderScope scope(&dying);
    TAdvancedTag tag;
    if (!tag.loadfromfile(argv[3], true))
        return 3;
    tag.setTitle("Neu");
    tag.savetofile(argv[3], {}, true);
    return 4; // the save should not have come back
}
