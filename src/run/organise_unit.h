#pragma once

#include "naming_pattern_unit.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TChangeJournal;

// One file of an organise run: where it is, where the pattern puts it, and what came of it.
struct ROrganiseEntry {
    std::string from; // absolute
    std::string to;   // absolute; empty when the pattern gives the file no name (error says so)
    bool numbered = false; // the name was taken: " (n)" was added before the extension
    bool inPlace = false;  // already where the pattern puts it: nothing to do
    bool moved = false;
    std::string error;
    bool folderFile = false; // no music: it goes with the music of its folder
    // The folder given (a PATH) the file was found below: folders the moves leave empty below it
    // are removed, never it or any above it. Empty for a file given as itself.
    std::string base = {};
};

struct ROrganiseSettings {
    // Files and folders: every music file below a folder (its sub-folders too), a file as it is.
    std::vector<std::string> paths;
    // The folder the pattern's paths begin in; none: the folder of the PATH each file was found
    // in (a file given as itself: its own folder).
    std::optional<std::string> targetDirectory;
    RNamingOptions naming;
    // The other files of a folder whose music all goes to one other folder (a cover, a playlist)
    // go with it.
    bool withFolderFiles = false;
    // Reads a file's values; none: NamingValuesOf. A caller that plans the same files again and
    // again (a preview following a pattern as it is typed) keeps them between plans.
    std::function<RNamingValues(const std::string&)> valuesOf;
};

// Renames and moves music files by their tags: Plan finds the files, reads their tags and gives
// each its place (never one taken: by a file there, by another file of the plan, or by a name
// that differs only in case, which some file systems cannot hold beside it: " (2)", " (3)" ...
// before the extension); Move moves them through the change journal, all as one action.
class TOrganiser {
public:
    TOrganiser(TNamingPattern pattern, ROrganiseSettings settings);

    // hints gets what the folder scan says (unreadable folders, say). stop is asked between
    // files; true ends the plan early with the files planned so far.
    std::vector<ROrganiseEntry> Plan(std::vector<std::string>* hints = nullptr,
                                     const std::function<bool()>& stop = {}) const;

    // Moves every planned file that is not in place, as one action of kind in journal; a file
    // that cannot be moved gets its error and the rest go on. Then the folders the moves left
    // empty below each file's base go, in the same action (undo makes them again). progress(done,
    // total) after each file; stop is asked before each and ends the moves (the files not moved
    // keep no error). False when a file could not be moved.
    static bool Move(std::vector<ROrganiseEntry>& entries, TChangeJournal& journal,
                     const std::string& kind,
                     const std::function<void(std::size_t, std::size_t)>& progress = {},
                     const std::function<bool()>& stop = {});

private:
    // With withFolderFiles: the other files of each folder whose music all goes to one other
    // folder, each to a free name there.
    static void AddFolderFiles(std::vector<ROrganiseEntry>& entries, std::set<std::string>& taken);
    // Removes the folders the moves of entries left empty, deepest first.
    static void RemoveEmptiedFolders(const std::vector<ROrganiseEntry>& entries,
                                     TChangeJournal& journal);

    TNamingPattern fPattern;
    ROrganiseSettings fSettings;
};

// A file's values as a naming pattern takes them: its tags (the extended tag's over the ID3v1
// tag's), its extension and its name.
RNamingValues NamingValuesOf(const std::string& file);

// The first free name for a file that wants the path wanted, as a plan gives it: wanted, else with
// " (2)", " (3)" ... before the extension; own (the file's present path) counts as free.
std::string FreeFileName(const std::string& wanted, const std::string& own = {});
