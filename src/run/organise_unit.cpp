#include "organise_unit.h"

#include "afpidentify_unit.h"
#include "change_journal_unit.h"
#include "duplicates_unit.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The small letter of an alphabet's capital, for the scripts music names are mostly written in
// (Latin with its accents, Greek, Cyrillic); other code points stay.
char32_t FoldedLetter(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    if (c == 0x178)
        return 0xFF;
    // Latin Extended-A pairs its capitals and small letters next to each other.
    const bool evenCapital = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenCapital && c % 2 == 0) || (oddCapital && c % 2 == 1))
        return c + 1;
    return c;
}

// Names that differ only in case are one name on some file systems (FAT, exFAT, NTFS, APFS by
// default): compared folded, so that no file of a plan can take another's place there.
std::string FoldedCase(const std::string& path) {
    std::string folded;
    folded.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto byte = static_cast<unsigned char>(path[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (i + length > path.size() || (length > 1 && byte < 0xC2)) {
            folded += path[i++]; // not UTF-8: kept as it is
            continue;
        }
        char32_t c = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(path[i + k]) & 0x3F);
        c = FoldedLetter(c);
        if (c < 0x80) {
            folded += static_cast<char>(c);
        } else if (c < 0x800) {
            folded += static_cast<char>(0xC0 | (c >> 6));
            folded += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            folded.append(path, i, length); // beyond the folded scripts: as it is
        }
        i += length;
    }
    return folded;
}

fs::path WithoutTrailingSeparator(const fs::path& path) {
    return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

// path with " (n)" before its extension.
std::string Numbered(const fs::path& path, int n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    return (path.parent_path() / (path.stem().string() + suffix + path.extension().string()))
        .string();
}

// The first name free for a file wanting wanted: no file of the plan has it (folded) and nothing
// is there, or it is own, the file's present path (a number it got before keeps it in place).
std::string FreeName(const fs::path& wanted, const std::set<std::string>& taken,
                     const std::string& own = {}) {
    std::string target = wanted.string();
    for (int n = 2; target != own; ++n) {
        std::error_code statError;
        if (taken.count(FoldedCase(target)) == 0 &&
            !fs::exists(fs::symlink_status(target, statError)))
            break;
        target = Numbered(wanted, n);
    }
    return target;
}

} // namespace

RNamingValues NamingValuesOf(const std::string& file) {
    TSimpleTag simple;
    TAdvancedTag advanced;
    simple.loadfromfile(file);
    advanced.loadfromfile(file, false);
    TWebAPI_Tag tag;
    TAFPIdentify::BuildLocalTag(simple, advanced, tag);
    RNamingValues values;
    values.artist = tag.Artist;
    values.album = tag.Album;
    values.title = tag.Title;
    values.genre = tag.Genre;
    values.track = tag.Track;
    values.year = tag.Year;
    values.bpm = tag.BPM;
    const fs::path path(file);
    values.fileName = path.stem().string();
    values.ext = path.extension().string();
    if (!values.ext.empty())
        values.ext.erase(0, 1);
    return values;
}

TOrganiser::TOrganiser(TNamingPattern pattern, ROrganiseSettings settings)
    : fPattern(std::move(pattern)), fSettings(std::move(settings)) {}

std::vector<ROrganiseEntry> TOrganiser::Plan(std::vector<std::string>* hints,
                                             const std::function<bool()>& stop) const {
    struct RFound {
        std::string file;
        fs::path root;
        std::string base; // the folder given, for a file below one
    };
    std::vector<RFound> found;
    std::set<std::string> seen;
    for (const std::string& path : fSettings.paths) {
        std::error_code error;
        const fs::path absolute = fs::absolute(path, error).lexically_normal();
        const bool folder = fs::is_directory(absolute, error);
        const fs::path root =
            fSettings.targetDirectory
                ? fs::absolute(*fSettings.targetDirectory, error).lexically_normal()
            : folder ? absolute
                     : absolute.parent_path();
        const std::string base = folder ? WithoutTrailingSeparator(absolute).string() : "";
        for (const std::string& file : TDuplicateSearch::CollectFiles({path}, true, hints))
            if (seen.insert(file).second)
                found.push_back({file, root, base});
    }

    // Each file's place as the pattern gives it.
    std::vector<ROrganiseEntry> entries;
    std::vector<fs::path> wanted;
    for (const RFound& file : found) {
        if (stop && stop())
            break;
        ROrganiseEntry entry;
        entry.from = fs::path(file.file).lexically_normal().string();
        entry.base = file.base;
        std::string relative;
        std::error_code error;
        if (!fs::is_regular_file(entry.from, error))
            entry.error = tr_("Datei nicht gefunden");
        else if ((relative = fPattern.PathFor(fSettings.valuesOf ? fSettings.valuesOf(entry.from)
                                                                 : NamingValuesOf(entry.from),
                                              fSettings.naming))
                     .empty())
            entry.error = tr_("das Muster ergibt für diese Datei keinen Namen (die Felder des "
                              "Namens sind leer)");
        wanted.push_back(relative.empty() ? fs::path() : (file.root / relative).lexically_normal());
        entries.push_back(std::move(entry));
    }
    // Every name the plan gives, folded: no two files get one. Files in place keep theirs, so
    // that organising again moves nothing.
    std::set<std::string> taken;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].error.empty() && wanted[i].string() == entries[i].from) {
            entries[i].inPlace = true;
            entries[i].to = entries[i].from;
            taken.insert(FoldedCase(entries[i].to));
        }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ROrganiseEntry& entry = entries[i];
        if (!entry.error.empty() || entry.inPlace)
            continue;
        entry.to = FreeName(wanted[i], taken, entry.from);
        entry.inPlace = entry.to == entry.from;
        entry.numbered = !entry.inPlace && entry.to != wanted[i].string();
        taken.insert(FoldedCase(entry.to));
    }
    if (fSettings.withFolderFiles)
        AddFolderFiles(entries, taken);
    return entries;
}

void TOrganiser::AddFolderFiles(std::vector<ROrganiseEntry>& entries,
                                std::set<std::string>& taken) {
    // Each folder's music and where it goes: one place for all of it, or none.
    std::map<fs::path, std::optional<fs::path>> goesTo;
    std::map<fs::path, std::string> baseOf;
    for (const ROrganiseEntry& entry : entries) {
        const fs::path folder = fs::path(entry.from).parent_path();
        baseOf.emplace(folder, entry.base);
        const fs::path to =
            entry.error.empty() && !entry.inPlace ? fs::path(entry.to).parent_path() : fs::path();
        const auto [place, first] = goesTo.emplace(folder, to);
        if (!first && place->second != to)
            place->second = fs::path();
    }
    std::set<std::string> music;
    for (const ROrganiseEntry& entry : entries)
        music.insert(entry.from);
    for (const auto& [folder, to] : goesTo) {
        if (!to || to->empty() || *to == folder)
            continue;
        std::error_code error;
        std::vector<fs::path> others;
        for (const auto& item : fs::directory_iterator(folder, error))
            if (item.is_regular_file(error) && !item.is_symlink(error) &&
                music.count(item.path().string()) == 0)
                others.push_back(item.path());
        std::sort(others.begin(), others.end());
        for (const fs::path& other : others) {
            ROrganiseEntry entry;
            entry.from = other.string();
            entry.folderFile = true;
            entry.base = baseOf[folder];
            const fs::path wanted = *to / other.filename();
            entry.to = FreeName(wanted, taken);
            entry.numbered = entry.to != wanted.string();
            taken.insert(FoldedCase(entry.to));
            entries.push_back(std::move(entry));
        }
    }
}

bool TOrganiser::Move(std::vector<ROrganiseEntry>& entries, TChangeJournal& journal,
                      const std::string& kind,
                      const std::function<void(std::size_t, std::size_t)>& progress,
                      const std::function<bool()>& stop) {
    const TJournalActionScope action(&journal, kind);
    // The files to move; the others count as done from the start.
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::size_t> moveOf; // the entry of each move
    for (std::size_t index = 0; index < entries.size(); ++index)
        if (entries[index].error.empty() && !entries[index].inPlace) {
            moves.emplace_back(entries[index].from, entries[index].to);
            moveOf.push_back(index);
        }
    std::vector<TChangeJournal::RMoveOutcome> outcomes;
    try {
        outcomes = journal.Move(
            moves,
            [&](std::size_t done) {
                if (progress)
                    progress(entries.size() - moves.size() + done, entries.size());
            },
            stop);
    } catch (const EChangeJournalError& failure) {
        // The journal could not record them: nothing more is moved.
        for (std::size_t index = outcomes.size(); index < moves.size(); ++index)
            entries[moveOf[index]].error = failure.what();
    }
    for (std::size_t index = 0; index < outcomes.size(); ++index) {
        entries[moveOf[index]].moved = outcomes[index].moved;
        entries[moveOf[index]].error = outcomes[index].error;
    }
    if (progress && (!stop || !stop()))
        progress(entries.size(), entries.size());
    RemoveEmptiedFolders(entries, journal);
    return std::all_of(entries.begin(), entries.end(),
                       [](const ROrganiseEntry& entry) { return entry.error.empty(); });
}

void TOrganiser::RemoveEmptiedFolders(const std::vector<ROrganiseEntry>& entries,
                                      TChangeJournal& journal) {
    // The folders the files left and those above them, up to (not with) their base.
    std::set<fs::path> left;
    for (const ROrganiseEntry& entry : entries) {
        if (!entry.moved || entry.base.empty())
            continue;
        const fs::path base(entry.base);
        for (fs::path folder = fs::path(entry.from).parent_path(); folder != base;
             folder = folder.parent_path()) {
            const fs::path relative = folder.lexically_relative(base);
            if (relative.empty() || *relative.begin() == ".." || !left.insert(folder).second)
                break; // not below the base, or seen with the folders above it
        }
    }
    // Deepest first: a folder that held only emptied folders is empty once they are gone.
    std::vector<fs::path> folders(left.begin(), left.end());
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    for (const fs::path& folder : folders) {
        try {
            journal.RemoveEmptyFolder(folder.string());
        } catch (const EChangeJournalError&) {
            // A folder that cannot be removed stays; nothing is lost by it.
        }
    }
}

std::string FreeFileName(const std::string& wanted, const std::string& own) {
    return FreeName(wanted, {}, own);
}
