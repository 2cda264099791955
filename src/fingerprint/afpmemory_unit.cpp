/*
 * Keeps computed fingerprints in a four-column table (stored file name, typ, two text fields) held
 * by a TDbDynGrid, so that later runs can look them up by file name. Init creates the table file
 * when it is missing and opens it. Without a callback, the table is held in memory and indexed.
 * With a callback, it opens in export mode, where each row read is handed to the callback. A table
 * of too old a revision is moved to a backup and created anew. Lookups, Get, Add and Update need
 * an open table. Names go through StoredName and NameOfStored, so that a name the store would
 * alter is escaped.
 */
#include "afpmemory_unit.h"

#include "dbdyngrid_unit.h"
#include "os_api_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"
#include "unicode_util_unit.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace {

// Only trailing '/' are removed; a lone "/" is kept.
std::string WithoutTrailingDelimiter(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// "yyyy-mm-dd_hh_nn_ss" of the local time.
std::string BackupStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm instead of a shared static one.
    localtime_r(&now, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d_%02d_%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool FileExists(const std::string& path) {
    std::error_code error;
    // A failed check counts as a missing file instead of throwing.
    return std::filesystem::is_regular_file(path, error);
}

std::string TypText(char16_t typ) {
    std::string text;
    AppendUtf8(text, typ);
    return text;
}

char16_t TypOf(const std::string& column) {
    const std::u16string units = Utf8ToUtf16(column);
    // An empty cell gives ' ', the same typ that Add starts from.
    return units.empty() ? u' ' : units.front();
}

void ResetAfp(RAFP& afp) {
    afp = RAFP();
}

} // namespace

TAFPmemory::TAFPmemory() : far_datamemory(std::make_unique<TDbDynGrid>("TAFPmemory", &fresults)) {
    far_datamemory->db_done();
}

TAFPmemory::~TAFPmemory() {
    if (far_datamemory)
        far_datamemory->db_done();
}

std::string TAFPmemory::TableFile(const std::string& dbpath) {
    // Example: "/data/" becomes "/data/" followed by kTableName and the grid's file extension.
    return WithoutTrailingDelimiter(dbpath) + "/" + kTableName + TDbDynGrid::getdbfileext();
}

bool TAFPmemory::DataMemoryExists(const std::string& dbpath) {
    return FileExists(TableFile(dbpath));
}

bool TAFPmemory::IsOpen() const {
    return far_datamemory && far_datamemory->db_getmode() == 1;
}

bool TAFPmemory::ReadOnly() const {
    return IsOpen() && far_datamemory->db_isreadonly();
}

bool TAFPmemory::CreateTable(const std::string& file) {
    // The revision is written as a "name=value" content parameter, which RevisionAccepted reads
    // back.
    const std::vector<std::string> parameters = {std::string(kRevisionName) + "=" + kRevision};
    return far_datamemory->db_createfile(file, kColumns, {true, false, false, false}, kContentType,
                                         &parameters);
}

bool TAFPmemory::RevisionAccepted() const {
    // A table that reports a negative row count or another column count than kColumns is not
    // accepted.
    if (!IsOpen() || far_datamemory->rowcount() < 0 || far_datamemory->colcount() != kColumns)
        return false;
    const std::string revision =
        DbAsciiUpper(DbParameterValue(far_datamemory->ContentParameter(), kRevisionName));
    // The revision is compared as text after ASCII upper-casing, character by character, so "10"
    // sorts before "9".
    return revision.compare(kOldestRevision) >= 0;
}

void TAFPmemory::OpenTable() {
    fRowsDelivered = 0;
    // Export mode is chosen whenever a callback is set; Find, FindExact and Get then read rows
    // from the store instead of from memory.
    fExportMode = static_cast<bool>(fAFPmemoryCallback);
    const Rdnamen names = {kTableName};
    bool opened = false;
    if (fExportMode)
        opened = far_datamemory->db_initexport(
            fdbpath, names, [this](int32_t, int32_t count, int32_t, const dbrowdata& values) {
                ExportRow(count, values);
            });
    else
        opened = far_datamemory->db_init(fdbpath, names, dbmemory_indexed);
    // The grid is closed before throwing; Init catches the EDbError and turns it into a warning.
    if (!opened) {
        far_datamemory->db_done();
        throw EDbError(tr_("datamemory-Datenbank konnte nicht initialisiert werden!"));
    }
    far_datamemory->setupdateonsetcell(false);
}

// The record store hands over every record segment, deleted ones too; only rows are passed on,
// numbered like the table's rows, so that a row of the comparison table is the same row here.
// A table that is about to be replaced (another revision) passes nothing on.
void TAFPmemory::ExportRow(int32_t count, const std::vector<std::string>& values) {
    if (!fAFPmemoryCallback || !RevisionAccepted() || values.size() != kColumns)
        return;
    // fRowsDelivered is reset by OpenTable, and a record that fails db_checkrow does not advance
    // it. The callback receives the row counted from 1.
    const int32_t row = fRowsDelivered;
    if (!far_datamemory->db_checkrow(row))
        return;
    ++fRowsDelivered;
    RAFP afp;
    TextToAFP(TypOf(values[1]), values[2], values[3], afp);
    fAFPmemoryCallback(count, row + 1, NameOfStored(values[0]), afp);
}

// True only when the table ends up open with an accepted revision, after replacing an old one if
// needed.
bool TAFPmemory::Init(const std::string& dbpath, TAFPmemoryCallback AFPmemoryCallback) {
    fdbpath = dbpath;
    if (fdbpath.empty() || !far_datamemory)
        return false;
    fAFPmemoryCallback = std::move(AFPmemoryCallback);
    far_datamemory->db_done();
    const std::string file = TableFile(fdbpath);
    // If creation fails, only a warning is given here; the check that follows then returns false.
    if (!FileExists(file) && !CreateTable(file))
        DbWarning(tr_("datamemory-Datenbank konnte nicht angelegt werden!"));
    if (!FileExists(file)) {
        DbWarning(tr_("Fehler beim Anlegen der Datamemory-Datei, erstellte AFPs können nicht für "
                      "Folgevorgänge gespeichert werden!"));
        return false;
    }
    bool result = false;
    try {
        OpenTable();
        // Set before the revision check: an exception during the replacement still leaves result
        // true, and the final IsOpen check decides.
        result = true;
        if (!RevisionAccepted()) {
            far_datamemory->db_done();
            DbInformation(tr_("Bereits gespeicherte Informationen müssen leider verworfen und "
                              "alle Dateien neu eingelesen werden. Dies ist leider nötig, da "
                              "etwas geändert/verbessert wurde."));
            // The old table, already closed, goes to the backup; the EDbError thrown on failure is
            // caught below.
            if (!ResetDataMemory(fdbpath))
                throw EDbError(DbFormat(tr_("Fehler beim Umbenennen der Datei %s"), {file}));
            if (!CreateTable(file))
                throw EDbError(tr_("Fehler beim Anlegen der Datamemory-Datei, erstellte AFPs "
                                   "können nicht für Folgevorgänge gespeichert werden!"));
            OpenTable();
        }
    } catch (const EDbError& failure) {
        DbWarning("Exception afpdatamemoryvorbereiten(): " + std::string(failure.what()));
    }
    // a table closed on the way (a failed replacement) is no success
    return result && IsOpen();
}

int32_t TAFPmemory::Count() const {
    return IsOpen() ? static_cast<int32_t>(far_datamemory->rowcount()) : 0;
}

int32_t TAFPmemory::Find(const std::string& filename) {
    if (!IsOpen() || filename.empty())
        return -1;
    // The first lookup searches column 0 for the stored form of the name; the fallback compares
    // decoded names in ASCII lower case.
    const int64_t row = far_datamemory->indexofCIS(StoredName(filename), 0, 0);
    if (row >= 0 || !fExportMode)
        return static_cast<int32_t>(row);
    // Opened for a callback, the table keeps no file name in memory: ask the file row by row.
    const std::string key = DbAsciiLower(filename);
    // Each Get here reads a whole row from the store, so a miss costs one read per row.
    for (int32_t index = 0; index < Count(); ++index) {
        std::string name;
        if (Get(index, name) && DbAsciiLower(name) == key)
            return index;
    }
    return -1;
}

int32_t TAFPmemory::FindExact(const std::string& filename) {
    if (!IsOpen() || filename.empty())
        return -1;
    // Unlike Find, the names must match byte for byte.
    if (!fExportMode)
        return static_cast<int32_t>(far_datamemory->indexof(StoredName(filename), 0, 0));
    for (int32_t index = 0; index < Count(); ++index) {
        std::string name;
        if (Get(index, name) && name == filename)
            return index;
    }
    return -1;
}

bool TAFPmemory::ReadRow(int32_t index, std::vector<std::string>& values) {
    // A row counts only when it is stored, readable, has kColumns cells and none of them equals
    // kDbPlaceholder.
    if (!IsStored(index) || !far_datamemory->db_getrow(index, values) || values.size() != kColumns)
        return false;
    for (const std::string& value : values)
        if (value == kDbPlaceholder)
            return false;
    return true;
}

bool TAFPmemory::Get(int32_t index, std::string& filename) {
    filename.clear();
    if (!IsStored(index))
        return false;
    // In memory mode the name cell is read straight from the grid.
    if (!fExportMode) {
        filename = NameOfStored(far_datamemory->getcell(0, index));
        return true;
    }
    std::vector<std::string> values;
    if (!ReadRow(index, values))
        return false;
    filename = NameOfStored(values[0]);
    return true;
}

bool TAFPmemory::Get(int32_t index, std::string& filename, RAFP& afp) {
    filename.clear();
    // Reset first, so a failed read leaves afp empty rather than holding an older fingerprint.
    ResetAfp(afp);
    std::vector<std::string> values;
    if (!ReadRow(index, values))
        return false;
    filename = NameOfStored(values[0]);
    TextToAFP(TypOf(values[1]), values[2], values[3], afp);
    return true;
}

bool TAFPmemory::Get(const std::string& filename, RAFP& afp) {
    ResetAfp(afp);
    // Find may scan the whole table in export mode, so an empty table returns early.
    if (!IsOpen() || Count() == 0)
        return false;
    const int32_t row = Find(filename);
    if (row < 0)
        return false;
    std::string stored;
    return Get(row, stored, afp);
}

int32_t TAFPmemory::Add(const std::string& filename, const RAFP& afp) {
    if (!IsOpen() || filename.empty())
        return -1;
    char16_t typ = u' ';
    std::string s1;
    std::string s2;
    AFPToText(afp, typ, s1, s2);
    // Returns whatever db_addrow returns; -1 when the table is closed or the name is empty.
    return far_datamemory->db_addrow({StoredName(filename), TypText(typ), s1, s2});
}

bool TAFPmemory::Update(int32_t index, const RAFP& afp) {
    // The name is read back and written again, so Update changes only the fingerprint columns.
    std::string filename;
    if (!Get(index, filename))
        return false;
    char16_t typ = u' ';
    std::string s1;
    std::string s2;
    AFPToText(afp, typ, s1, s2);
    return far_datamemory->db_updaterow(index, {StoredName(filename), TypText(typ), s1, s2});
}

std::string TAFPmemory::StoredName(std::string_view filename) {
    const std::string_view mark = kRawNameMark;
    // The store blanks some control bytes; a name holding one would no longer name its file.
    if (IsValidUtf8(filename) && !filename.starts_with(mark) && cleanfield(filename) == filename)
        return std::string(filename);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Printable ASCII other than '%' is kept; every other byte becomes '%' and two upper-case hex
    // digits. Example: a line feed becomes "%0A", and '%' becomes "%25".
    std::string stored(mark);
    for (const char c : filename) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '%') {
            stored += c;
        } else {
            stored += '%';
            stored += kHex[byte >> 4];
            stored += kHex[byte & 0x0F];
        }
    }
    return stored;
}

std::string TAFPmemory::NameOfStored(std::string_view stored) {
    const std::string_view mark = kRawNameMark;
    if (!stored.starts_with(mark))
        return std::string(stored);
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string name;
    for (std::size_t i = mark.size(); i < stored.size(); ++i) {
        // The escape needs two characters after the '%'; otherwise the '%' is copied as it is.
        const int high = stored[i] == '%' && i + 2 < stored.size() ? hexValue(stored[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(stored[i + 2]) : -1;
        if (low >= 0) {
            // Example: "%0A" gives high 0 and low 10, so the byte 0x0A, and i skips the two
            // digits.
            name += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            name += stored[i]; // not written by StoredName: kept as it is
        }
    }
    return name;
}

bool TAFPmemory::IsStored(int32_t index) const {
    return IsOpen() && far_datamemory->db_checkrow(index);
}

bool TAFPmemory::ResetDataMemory(const std::string& dbpath, const TAsk& confirm) {
    const std::string file = TableFile(dbpath);
    // There is nothing to back up, so nothing is moved and false is returned.
    if (!FileExists(file)) {
        DbInformation(tr_("Keine Informationen zum Löschen vorhanden!"));
        return false;
    }
    // With a confirm function, a "no" leaves the file untouched.
    if (confirm && !confirm(TResult::Question(tr_("Sind Sie wirklich sicher? Alle Informationen "
                                                  "müssen dann erneut eingelesen werden!"))))
        return false;
    const std::string backupDirectory = WithoutTrailingDelimiter(dbpath) + "/Backup";
    // The backup lies in a Backup subdirectory, named after the table file with "backup_" and the
    // local time stamp appended.
    const std::string backup =
        backupDirectory + "/" + kTableName + TDbDynGrid::getdbfileext() + "backup_" + BackupStamp();
    std::error_code error;
    // A failure to create the directory only warns; the move below then fails and returns false.
    if (!std::filesystem::is_directory(backupDirectory, error) &&
        !std::filesystem::create_directories(backupDirectory, error))
        DbWarning(tr_("Fehler beim Anlegen des Backupverzeichnisses"));
    // Our own table lets go of the file; a writer in another process keeps it, because what it
    // writes would go into the backup.
    if (IsOpen() && std::filesystem::equivalent(TableFile(fdbpath), file, error))
        far_datamemory->db_done();
    int openError = 0;
    bool lockedByOther = false;
    // lockedByOther reports a writer in another process; the opened writer stays held until the
    // function returns.
    std::unique_ptr<TDbFileStream> writer =
        TDbFileStream::OpenForWriting(file, openError, lockedByOther);
    // True only when the table file was moved to the backup name.
    if (lockedByOther || !MoveFileTo(file, backup, true)) {
        DbWarning(tr_("Fehler beim Löschen der Datei!"));
        return false;
    }
    return true;
}
