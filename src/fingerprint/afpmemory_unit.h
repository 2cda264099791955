#pragma once

#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "dbdyngridbase_unit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TDbDynGrid;

// Called for every stored fingerprint while the memory loads: count is the table file's number
// of record segments (an upper bound of the rows), index the table row + 1.
using TAFPmemoryCallback =
    std::function<void(int32_t count, int32_t index, const std::string& filename, const RAFP& afp)>;

// The fingerprint memory: fingerprints of the user's own files, one row per file, in the record
// store table "kovu_memory.db" (columns: file name, kind, p1 and p2 in the fingerprint's text
// form; only the file names stay in memory). It is the comparison table's second reference
// source, so a memory row's reference is its file name.
//
// File names are bytes, the record store keeps UTF-8 text. A name that is valid UTF-8 is stored
// as it is; any other name (and one that begins with kRawNameMark or holds a byte the store would
// blank, see cleanfield) is stored as kRawNameMark
// followed by its bytes, each byte that is not printable ASCII, and '%', written as %XX (upper-case
// hex). Every call takes and gives the name's own bytes, so a name read back opens the same file
// and adding it again finds its row.
//
// What the user is to be told (a table that cannot be made or read, an old table replaced) comes
// back through Results, its table's warnings among them in the order they arose.
//
// Reads (Get, Find, Count) may run on several threads at once, but not while Add or Update runs.
class TAFPmemory : public iAFPCompMemorySource {
public:
    static constexpr const char* kTableName = "kovu_memory";
    static constexpr const char* kContentType = "#AFPINF";
    static constexpr const char* kRevisionName = "AFPREV";
    static constexpr const char* kRevision = "6";
    static constexpr const char* kOldestRevision = "5"; // compared as text
    static constexpr int64_t kColumns = 4;
    static constexpr const char* kRawNameMark = "%bytes%";

    TAFPmemory();
    ~TAFPmemory() override;
    TAFPmemory(const TAFPmemory&) = delete;
    TAFPmemory& operator=(const TAFPmemory&) = delete;

    // Opens the table in dbpath, creating it when missing, and hands every stored row to the
    // callback (when one is given; then no value is kept in memory). A table of another revision
    // or column count is moved into dbpath/Backup and replaced by an empty one, after telling the
    // user. True when the table is open.
    bool Init(const std::string& dbpath, TAFPmemoryCallback AFPmemoryCallback = nullptr);

    // Rows of the open table (an empty table has one row that holds nothing); 0 when closed.
    int32_t Count() const;
    // The row of the file name, compared with A..Z folded; -1 when closed or for an empty name.
    int32_t Find(const std::string& filename);
    // The same with the exact name, for file systems where letter case tells files apart.
    int32_t FindExact(const std::string& filename);
    // The file name of a row; false outside the rows or for a row that holds no fingerprint.
    bool Get(int32_t index, std::string& filename) override;
    // A row's file name and fingerprint; false outside the rows or when it cannot be read.
    bool Get(int32_t index, std::string& filename, RAFP& afp) override;
    bool Get(const std::string& filename, RAFP& afp);
    // Appends a row; the record store's row index, or -1 when closed or for an empty name.
    int32_t Add(const std::string& filename, const RAFP& afp);
    // Replaces the fingerprint of a stored row.
    bool Update(int32_t index, const RAFP& afp);
    // The row holds a fingerprint that is in the file.
    bool IsStored(int32_t index) const;
    bool IsOpen() const;
    // Another process holds the table for writing: nothing added here reaches the file.
    bool ReadOnly() const;

    // Moves the table file into dbpath/Backup under a time-stamped name (asking confirm first,
    // when one is given). False when there is none, the user declines or the move fails.
    bool ResetDataMemory(const std::string& dbpath, const TAsk& confirm = nullptr);
    static bool DataMemoryExists(const std::string& dbpath);
    // dbpath + "/kovu_memory.db"
    static std::string TableFile(const std::string& dbpath);
    // A file name as the table holds it, and back.
    static std::string StoredName(std::string_view filename);
    static std::string NameOfStored(std::string_view stored);

    // What the memory's operations have to tell, oldest first; TakeResults empties the list.
    std::vector<TResult> Results() const override { return fresults.Items(); }
    std::vector<TResult> TakeResults() override { return fresults.Take(); }

private:
    void DbWarning(const std::string& text) { fresults.Add(TResult::Warning(text)); }
    void DbInformation(const std::string& text) { fresults.Add(TResult::Information(text)); }

    bool CreateTable(const std::string& file);
    void OpenTable();
    bool RevisionAccepted() const;
    bool ReadRow(int32_t index, std::vector<std::string>& values);
    void ExportRow(int32_t count, const std::vector<std::string>& values);

    std::string fdbpath;
    TResultList fresults; // before the table, which reports into it
    std::unique_ptr<TDbDynGrid> far_datamemory;
    TAFPmemoryCallback fAFPmemoryCallback;
    bool fExportMode = false;   // opened with a callback: no value held in memory
    int32_t fRowsDelivered = 0; // rows handed to the callback so far
};
