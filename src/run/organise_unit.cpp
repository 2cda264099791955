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

// Names that differ only in ASCII case are one name on some file systems.
std::string FoldedCase(std::string path) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return path;
}

// path with " (n)" before its extension.
std::string Numbered(const fs::path& path, int n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    return (path.parent_path() / (path.stem().string() + suffix + path.extension().string()))
        .string();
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
        for (const std::string& file : TDuplicateSearch::CollectFiles({path}, true, hints))
            if (seen.insert(file).second)
                found.push_back({file, root});
    }

    // Each file's place as the pattern gives it.
    std::vector<ROrganiseEntry> entries;
    std::vector<fs::path> wanted;
    for (const RFound& file : found) {
        if (stop && stop())
            break;
        ROrganiseEntry entry;
        entry.from = fs::path(file.file).lexically_normal().string();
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
        // The first free name: none of the plan's, nothing there; the file's own name (a number
        // it got before) keeps it in place.
        std::string target = wanted[i].string();
        for (int n = 2;; ++n) {
            if (target == entry.from) {
                entry.inPlace = true;
                break;
            }
            std::error_code statError;
            if (taken.count(FoldedCase(target)) == 0 &&
                !fs::exists(fs::symlink_status(target, statError)))
                break;
            target = Numbered(wanted[i], n);
        }
        entry.to = target;
        entry.numbered = !entry.inPlace && target != wanted[i].string();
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
    for (const ROrganiseEntry& entry : entries) {
        const fs::path folder = fs::path(entry.from).parent_path();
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
            const fs::path wanted = *to / other.filename();
            std::string target = wanted.string();
            for (int n = 2;; ++n) {
                std::error_code statError;
                if (taken.count(FoldedCase(target)) == 0 &&
                    !fs::exists(fs::symlink_status(target, statError)))
                    break;
                target = Numbered(wanted, n);
            }
            entry.to = target;
            entry.numbered = target != wanted.string();
            taken.insert(FoldedCase(entry.to));
            entries.push_back(std::move(entry));
        }
    }
}

bool TOrganiser::Move(std::vector<ROrganiseEntry>& entries, TChangeJournal& journal,
                      const std::string& kind,
                      const std::function<void(std::size_t, std::size_t)>& progress,
                      const std::function<bool()>& stop) {
    bool allMoved = true;
    const TJournalActionScope action(&journal, kind);
    std::size_t done = 0;
    for (ROrganiseEntry& entry : entries) {
        if (stop && stop())
            break;
        if (entry.error.empty() && !entry.inPlace) {
            try {
                journal.Move(entry.from, entry.to);
                entry.moved = true;
            } catch (const EChangeJournalError& failure) {
                entry.error = failure.what();
            }
        }
        allMoved &= entry.error.empty();
        if (progress)
            progress(++done, entries.size());
    }
    return allMoved;
}
