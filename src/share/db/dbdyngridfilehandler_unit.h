#pragma once

#include "dbdyngridbase_unit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- The file format ---------------------------------------------------------------------------
//
// A 1024-byte header (revision C), then record segments: each one byte 0x02 and the record's
// bytes: a ten-digit id, TAB, the delete flag ("0" live, "1" deleted), 0x05, then per column
// EF BB BF, the value in UTF-8 and 0x05; zero bytes pad a record written into a longer free
// segment. All numbers are ASCII digits.

inline constexpr std::string_view kDbFileIdentifier = "#DB";
inline constexpr std::string_view kDbFileExtension = ".db";
inline constexpr int64_t kDbHeaderLength = 1024;
inline constexpr char kDbRevision = 'C';
inline constexpr int kDbNumberWidth = 10;
inline constexpr int kDbMaxColumns = 60; // index settings and content type: 60 bytes each
inline constexpr std::size_t kDbParameterSpace = 862;
inline constexpr int64_t kDbCountOffset = 17; // DC: record segments, live and deleted
inline constexpr char kDbRecordStart = '\x02';
inline constexpr char kDbFieldEnd = '\x05';
inline constexpr char kDbSubSeparator = '\t';
inline constexpr std::string_view kDbUtf8Mark = "\xEF\xBB\xBF";
inline constexpr std::size_t kDbFileChunk = 1048577;  // Rdbfilebuf: files are read in chunks
inline constexpr int64_t kDbMaxRecordLength = 102400; // Rdbdsbuf - 1: head and padding included
inline constexpr int kDbFewestRecordBytes = 16; // a segment with fewer non-zero bytes is no record
// The flag byte of a record lies behind the id and the TAB.
inline constexpr int64_t kDbFlagOffset = kDbNumberWidth + 1;
inline constexpr int64_t kDbHeadLength = kDbNumberWidth + 2;

// What a header holds.
struct RDbHeader {
    char revision = 0;
    int64_t dc = 0; // record segments, live and deleted
    int64_t cc = 0; // columns
    Rindexeinstellungen indexeinstellungen;
    std::string contenttype;
    std::vector<std::string> contentparameter; // name=value lines
};

// Reads a header (headerverarbeiten). header holds the first bytes of everything before the
// file's first 0x02 (at least its first 1024 when there are so many), headerLength the length of
// all of it. False with the format's error text.
bool DbParseHeader(std::span<const uint8_t> header, int64_t headerLength, RDbHeader& result,
                   std::string& error);

// Builds the 1024 header bytes of a new file (no records yet). False with "Zu viele Parameter
// angegeben!" when the parameter lines need more than 862 bytes.
bool DbBuildHeader(int64_t cc, const Rindexeinstellungen& indexeinst, const std::string& ctype,
                   const std::vector<std::string>* cparameter, std::vector<uint8_t>& header,
                   std::string& error);

// One record segment's non-zero bytes (without its 0x02), parsed (dsverarbeiten). segmentNumber
// counts records from 1 for the error texts; revision is that of the file's header. values gets
// the pieces behind the head, at most cc of them, as raw bytes (see DbDecodeValue).
struct RDbRecord {
    int64_t id = 0;
    bool deleted = false;
    std::vector<std::string_view> values;
};
bool DbParseRecord(std::string_view record, char revision, int64_t segmentNumber, int64_t cc,
                   RDbRecord& result, std::string& error);

// A stored value as text: UTF-8 behind EF BB BF (broken sequences become U+FFFD), else a
// Windows-1252 value of an older writer.
std::string DbDecodeValue(std::string_view piece);

// The record's bytes behind its 0x02, without padding; flag '0' or '1'.
std::string DbBuildRecord(int64_t id, char flag, const dbrowdata& values);
// Ten digits with leading zeros; "0000000000" for an id that does not fit.
std::string DbRecordId(int64_t id);

// ---- Files -------------------------------------------------------------------------------------

// An open record store file. A writable one holds the writer's lock (an advisory lock of its open
// file description), so that other processes, and other tables of this process, open it only for
// reading.
class TDbFileStream {
public:
    ~TDbFileStream();
    TDbFileStream(const TDbFileStream&) = delete;
    TDbFileStream& operator=(const TDbFileStream&) = delete;

    // Opens for reading and writing and takes the writer's lock. Fails (nullptr, error = errno)
    // when the file cannot be opened so or is not a regular file; lockedByOther tells that
    // another open file holds the lock.
    static std::unique_ptr<TDbFileStream> OpenForWriting(const std::string& path, int& error,
                                                         bool& lockedByOther);
    static std::unique_ptr<TDbFileStream> OpenForReading(const std::string& path, int& error);

    // Reads up to count bytes; done tells how many (fewer at the end of the file).
    bool ReadAt(int64_t offset, void* buffer, std::size_t count, std::size_t& done);
    // Writes all count bytes or fails (errno set).
    bool WriteAt(int64_t offset, const void* data, std::size_t count);
    int64_t Size() const;
    // Makes what was written so far durable.
    bool Sync();
    // Closes; false with error = errno when closing reported an error.
    bool Close(int& error);
    bool Dirty() const { return fDirty; }

private:
    explicit TDbFileStream(int fd) : fFd(fd) {}
    int fFd = -1;
    bool fDirty = false; // written since the last Sync
};

struct dbdatei {
    std::string dateinamepfad; // full path as first given
    std::unique_ptr<TDbFileStream> f;
    bool isopen = false;
    bool readonly = false;
};

// The export callback: file index in fdbnamen, DC of that file's header, the record segment's
// number from 1 (deleted ones counted), its values (all empty for a deleted segment).
using TExportEvent =
    std::function<void(int32_t db, int32_t count, int32_t index, const dbrowdata& rd)>;

enum mergesubfieldrule : uint8_t {
    mergesubfields_default = 0, // as mergesubfields_use1
    mergesubfields_use1 = 1,
    mergesubfields_use2 = 2,
    mergesubfields_pref1 = 3, // the first list's entry if not empty, else the second's
    mergesubfields_pref2 = 4,
};
using mergesubfieldsrules = std::vector<mergesubfieldrule>;

// The layer that moves the table to and from its files. Every operation expects the caller to
// hold the table's lock and asserts it.
class TDbDynGridFileHandler : public TDbDynGridBase {
public:
    static constexpr const char* kSourceModule = "_ShareIntern/units/db/dbdyngridfilehandler_unit";

    explicit TDbDynGridFileHandler(const std::string& setdebugname);
    ~TDbDynGridFileHandler() override;

    // Sub-fields of the row information: TAB-separated, numbered from 1.
    static char getsubtrenner() { return kDbSubSeparator; }
    static std::string getsubfield(std::string_view field, int64_t subindex);
    static bool setsubfield(std::string& field, int64_t subindex, const std::string& wert);
    static std::string createsubfieldstring(int64_t subfields);
    static bool mergesubfields(const std::string& subfields1, const std::string& subfields2,
                               const mergesubfieldsrules& rules, std::string& subfields);
    static std::string getdbfileext() { return std::string(kDbFileExtension); }

    // The open file of that name (opening it first: for writing with the writer's lock, else for
    // reading only).
    bool dbf_getopenfile(const std::string& name, TDbFileStream*& stream, bool& readonly);
    bool dbf_closeallfiles();
    bool dbf_createfile(const std::string& name, int64_t cc, const Rindexeinstellungen& indexeinst,
                        const std::string& ctype, const std::vector<std::string>* cparameter);
    bool dbf_addloadfile(int64_t i);
    bool dbfgetrowfromfile(int64_t row, dbrowdata& values);
    bool dbf_fileupdate(int64_t row);
    // Per file: path + " offen:" J/N + " readonly:" J/N + CR.
    std::string dbf_filesreport() const;

    // Whether each write waits until its bytes are durable (default). Switched off only where a
    // file is written as a whole and made durable at its end.
    bool syncwrites() const { return fdbsyncwrites; }
    void setsyncwrites(bool value) { fdbsyncwrites = value; }

protected:
    // False, with the warning "TDbDynGrid: <operation>: Nicht möglich in Modus N", while the
    // table has no file to work on (mode 0 or less).
    bool CheckFileMode(const char* operation) const;

    Rindexeinstellungen Fdbindexeinstellungen;
    std::vector<dbdatei> Fdbfiles;
    std::vector<uint8_t> Fdbfilebuf; // chunk buffer, allocated on first use
    TExportEvent FdbExortEvent;
    std::string Fdbcontenttype;
    std::vector<std::string> Fdbcontentparameter;

private:
    // The write steps of dbf_fileupdate, see there. Each returns false when the file refused.
    bool InsertRecord(TDbFileStream& file, const std::string& dbname, const dbrowdata& values,
                      const int64_t* id, std::string& newrowsinf);
    bool CheckRecordHead(TDbFileStream& file, int64_t offset, int64_t id);
    bool DeleteRecordAt(TDbFileStream& file, int64_t offset);
    void AddFreeSegment(const std::string& rowsinf);
    bool SyncIfWanted(TDbFileStream& file);
    void ApplyMemoryMode(int64_t row);

    bool fdbsyncwrites = true;
};
