/*
 * Connects the in-memory table to its files: it keeps one open stream per path, creates new files,
 * loads a file into rows, reads single rows back and writes changed rows through. Loading cuts the
 * file into segments at each record start byte; the first segment is the header, which sets
 * columns and growth, and each later one becomes a row, free space or a dropped duplicate. Writing
 * follows the state in a row's information string (C new, U changed, D deleted, N unchanged) and
 * reuses free segments collected during loading and deleting. Each entry point that touches files
 * or rows asserts that the table's lock is held.
 */
#include "dbdyngridfilehandler_unit.h"

#include "textutil_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <utility>

TDbDynGridFileHandler::TDbDynGridFileHandler(const std::string& setdebugname, TResultList* reportTo)
    : TDbDynGridBase(setdebugname, reportTo) {}

TDbDynGridFileHandler::~TDbDynGridFileHandler() = default;

// Files are matched by trimmed, lower-cased path; a path not yet known is added with its name as
// given. A failed open leaves the entry in the list, closed, so the next call tries again.
bool TDbDynGridFileHandler::dbf_getopenfile(const std::string& name, TDbFileStream*& stream,
                                            bool& readonly) {
    AssertLocked("dbf_getopenfile() fcs_Base not active!", kSourceModule);
    stream = nullptr;
    readonly = false;
    const std::string key = DbAsciiLower(TrimSpaceAndControls(name));
    dbdatei* entry = nullptr;
    // The loop does not stop at a match, so with duplicate entries the last one is used.
    for (dbdatei& file : Fdbfiles)
        if (DbAsciiLower(TrimSpaceAndControls(file.dateinamepfad)) == key)
            entry = &file;
    if (entry == nullptr) {
        Fdbfiles.push_back(dbdatei{name, nullptr, false, false});
        entry = &Fdbfiles.back();
    }
    if (entry->isopen) {
        stream = entry->f.get();
        readonly = entry->readonly;
        return true;
    }
    int error = 0;
    bool lockedByOther = false;
    // Writing is tried first; when it fails for any reason, the file is opened for reading only
    // and the entry is marked read-only.
    entry->f = TDbFileStream::OpenForWriting(name, error, lockedByOther);
    if (entry->f) {
        entry->isopen = true;
        entry->readonly = false;
    } else {
        entry->f = TDbFileStream::OpenForReading(name, error);
        if (!entry->f) {
            DbWarning(DbFormat(tr_("Fehler beim Öffnen von %s"), {name}) + kDbLfCr +
                      DbFileErrorText(error, false));
            return false;
        }
        entry->isopen = true;
        entry->readonly = true;
    }
    stream = entry->f.get();
    readonly = entry->readonly;
    return true;
}

// Entries stay in Fdbfiles and are only marked closed, so dbf_getopenfile reopens them later;
// close errors are only warned about and the result is always true.
bool TDbDynGridFileHandler::dbf_closeallfiles() {
    AssertLocked("dbf_closeallfiles() fcs_Base not active!", kSourceModule);
    for (dbdatei& file : Fdbfiles) {
        if (file.dateinamepfad.empty() || !file.isopen)
            continue;
        int error = 0;
        if (file.f && !file.f->Close(error))
            DbWarning(
                DbFormat(tr_("TDbDynGrid: Fehler beim Schließen von %s"), {file.dateinamepfad}));
        file.f.reset();
        file.isopen = false;
        file.readonly = false;
    }
    return true;
}

bool TDbDynGridFileHandler::dbf_createfile(const std::string& name, int64_t cc,
                                           const Rindexeinstellungen& indexeinst,
                                           const std::string& ctype,
                                           const std::vector<std::string>* cparameter,
                                           const TAsk& overwrite) {
    AssertLocked("dbf_createfile() fcs_Base not active!", kSourceModule);
    // The extension is compared case-insensitively, and the column count must match the number of
    // index settings, before anything on disk is touched.
    if (DbAsciiLower(std::filesystem::path(name).extension().string()) != kDbFileExtension) {
        DbWarning(tr_("Aufruffehler: falsche Dateierweiterung!"));
        return false;
    }
    if (cc != static_cast<int64_t>(indexeinst.size())) {
        DbWarning(tr_("Aufruffehler: falsche Indexeinstellung!"));
        return false;
    }
    const bool exists = DbFileExists(name);
    // An existing file is kept unless an overwrite callback is given and answers yes to the
    // question.
    if (exists &&
        (!overwrite || !overwrite(TResult::Question(DbFormat(
                           tr_("db_createfile: %s existiert bereits, überschreiben?!"), {name})))))
        return false;
    const std::string failure = DbFormat(tr_("Fehler beim Erstellen von %s"), {name}) + kDbLfCr;
    std::vector<uint8_t> header;
    std::string error;
    // The header is built before any file is opened, so a header that cannot be built leaves the
    // disk unchanged.
    if (!DbBuildHeader(cc, indexeinst, ctype, cparameter, header, error)) {
        DbWarning(failure + error);
        return false;
    }
    // An existing file is replaced only while we hold its writer's lock: a writer in another
    // process keeps it, and the new file is refused.
    std::unique_ptr<TDbFileStream> existing;
    if (exists) {
        int openError = 0;
        bool lockedByOther = false;
        // The stream is held in existing until the function returns, so the writer's lock lasts
        // through DbReplaceFile.
        existing = TDbFileStream::OpenForWriting(name, openError, lockedByOther);
        if (!existing) {
            DbWarning(failure + DbFileErrorText(openError, lockedByOther));
            return false;
        }
    }
    int writeError = 0;
    if (!DbReplaceFile(name, header, exists, writeError)) {
        DbWarning(failure + DbFileErrorText(writeError, false));
        return false;
    }
    return true;
}

namespace {
// A record segment as the loader sees it.
struct TSegment {
    int64_t offset = 0;       // first byte after its 0x02
    int64_t length = 0;       // all its bytes, zeros included
    int64_t nonZeroCount = 0; // its non-zero bytes
    std::string nonZeroBytes; // the first of them, enough for the longest record
};

// All bytes count towards length, only non-zero ones towards nonZeroCount, and at most keep of
// them are stored: the bytes A B 0 0 C with keep 2 give length 5, nonZeroCount 3 and the stored
// bytes AB.
void AppendNonZero(const char* data, std::size_t count, TSegment& segment, std::size_t keep) {
    segment.length += static_cast<int64_t>(count);
    const char* end = data + count;
    while (data < end) {
        const auto* zero = static_cast<const char*>(std::memchr(data, 0, end - data));
        const char* runEnd = zero != nullptr ? zero : end;
        const auto run = static_cast<std::size_t>(runEnd - data);
        segment.nonZeroCount += static_cast<int64_t>(run);
        if (segment.nonZeroBytes.size() < keep)
            segment.nonZeroBytes.append(data, std::min(run, keep - segment.nonZeroBytes.size()));
        data = runEnd;
        // Zero runs are skipped and stored nowhere, so the stored bytes of a record are its
        // non-zero bytes in order.
        while (data < end && *data == 0)
            ++data;
    }
}
} // namespace

// What the load of one file carries from segment to segment.
struct TDbDynGridFileHandler::TLoad {
    // names refers into fdbnamen, so that vector must not be resized while a load is running.
    TLoad(int64_t index, dbnamenrecord& entry, std::string tablePath)
        : fileIndex(index), names(entry), dbname(entry.dbname), path(std::move(tablePath)) {}

    const int64_t fileIndex; // in fdbnamen
    dbnamenrecord& names;
    const std::string dbname;
    const std::string path;
    TDbFileStream* file = nullptr;
    bool readonly = false;
    int64_t fileSize = 0;
    int64_t nextRow = 0; // the row that the next live record fills

    bool inHeader = true; // no 0x02 seen yet
    std::vector<uint8_t> headerBytes;
    int64_t headerLength = 0;
    bool headerRead = false;
    RDbHeader header;

    TSegment segment; // the one being read
    int64_t segmentNumber = 0;
    RDbRecord record;
    std::unordered_set<int64_t> liveIds;
};

std::string TDbDynGridFileHandler::TablePath(const std::string& dbname) const {
    return fdbpfad + dbname + std::string(kDbFileExtension);
}

TDbFileStream* TDbDynGridFileHandler::OpenTableFile(const std::string& path,
                                                    const char* failurePrefix, bool& readonly) {
    TDbFileStream* file = nullptr;
    readonly = false;
    if (!dbf_getopenfile(path, file, readonly)) {
        DbWarning(failurePrefix + DbFormat(tr_("Fehler beim Öffnen von %s"), {path}));
        return nullptr;
    }
    return file;
}

// Loads file i of fdbnamen: it checks and opens the file (read-only still loads, with a warning),
// scans every segment into rows and then repairs the header's segment count. Errors thrown while
// reading or parsing become one warning and a false result; rows loaded before the error remain in
// the table.
bool TDbDynGridFileHandler::dbf_addloadfile(int64_t i) {
    AssertLocked("dbf_addloadfile() fcs_Base not active!", kSourceModule);
    if (i < 0 || i >= static_cast<int64_t>(fdbnamen.size()))
        return false;
    dbnamenrecord& names = fdbnamen[static_cast<std::size_t>(i)];
    TLoad load(i, names, TablePath(names.dbname));
    if (!DbFileExists(load.path)) {
        DbWarning(DbFormat(tr_("Datei %s existiert nicht!"), {load.path}));
        return false;
    }
    load.file = OpenTableFile(load.path, "db_addload() ", load.readonly);
    if (load.file == nullptr)
        return false;
    if (load.readonly)
        DbWarning(DbFormat(tr_("Achtung: ein anderer Prozess blockiert den Schreibzugriff auf %s! "
                               "Die Datei wurde im Lesemodus geöffnet (Rückschreiben von Daten "
                               "ist nicht möglich)!"),
                           {load.path}));
    try {
        // When the last row's information string is empty, that row is filled first instead of
        // adding one after it.
        load.nextRow =
            (ferc > 0 && fdbrowsinf[static_cast<std::size_t>(ferc - 1)].empty()) ? ferc - 1 : ferc;
        load.fileSize = load.file->Size();
        if (load.fileSize < 0)
            throw EDbError(std::strerror(errno));
        ScanFile(load);
        CorrectSegmentCount(load);
    } catch (const EDbError& failure) {
        DbWarning("TDbDynGrid: db_addloadfromfile: " + std::string(failure.what()) + SourceLine());
        return false;
    }
    return true;
}

// Cuts the file into segments at the bytes 0x02, chunk by chunk, and hands each one on as soon as
// it is complete: the first is the header, every later one a record segment.
void TDbDynGridFileHandler::ScanFile(TLoad& load) {
    // The chunk buffer is a member, so it is allocated once and reused by later loads.
    if (Fdbfilebuf.size() != kDbFileChunk)
        Fdbfilebuf.resize(kDbFileChunk);
    // Stored bytes beyond the longest allowed record are not needed: a longer live segment is
    // refused in LoadRecordSegment.
    const std::size_t keep = static_cast<std::size_t>(kDbMaxRecordLength);
    int64_t position = 0;
    while (position < load.fileSize) {
        std::size_t got = 0;
        if (!load.file->ReadAt(position, Fdbfilebuf.data(), kDbFileChunk, got))
            throw EDbError(std::strerror(errno));
        if (got == 0)
            break;
        const char* data = reinterpret_cast<const char*>(Fdbfilebuf.data());
        std::size_t index = 0;
        while (index < got) {
            const auto* start =
                static_cast<const char*>(std::memchr(data + index, kDbRecordStart, got - index));
            const std::size_t runEnd =
                start != nullptr ? static_cast<std::size_t>(start - data) : got;
            // Header bytes are stored only up to kDbHeaderLength, but headerLength counts every
            // byte before the first record start.
            if (load.inHeader) {
                const std::size_t take = runEnd - index;
                load.headerLength += static_cast<int64_t>(take);
                for (std::size_t at = index;
                     at < runEnd &&
                     load.headerBytes.size() < static_cast<std::size_t>(kDbHeaderLength);
                     ++at)
                    load.headerBytes.push_back(Fdbfilebuf[at]);
            } else {
                AppendNonZero(data + index, runEnd - index, load.segment, keep);
            }
            // No record start in the rest of the chunk: the current segment continues into the
            // next chunk.
            if (start == nullptr)
                break;
            FinishSegment(load);
            load.segment = TSegment{};
            // Offsets are absolute and point past the start byte: a start byte at index 10 of a
            // chunk read from position 65536 gives offset 65547.
            load.segment.offset = position + static_cast<int64_t>(runEnd) + 1;
            index = runEnd + 1;
        }
        position += static_cast<int64_t>(got);
    }
    // The last segment ends at end of file; a file with no record start byte at all is nothing but
    // header.
    FinishSegment(load);
}

void TDbDynGridFileHandler::FinishSegment(TLoad& load) {
    if (load.inHeader)
        LoadHeader(load);
    else
        LoadRecordSegment(load);
}

void TDbDynGridFileHandler::LoadHeader(TLoad& load) {
    load.inHeader = false;
    // A header shorter than two bytes is not parsed: headerRead stays false, the column count is
    // not set and CorrectSegmentCount leaves the file alone.
    if (load.headerLength < 2)
        return;
    std::string error;
    if (!DbParseHeader(load.headerBytes, load.headerLength, load.header, error))
        throw EDbError(error);
    load.headerRead = true;
    setcolcount_i(load.header.cc);
    Fdbindexeinstellungen = load.header.indexeinstellungen;
    Fdbcontenttype = load.header.contenttype;
    Fdbcontentparameter = load.header.contentparameter;
    // DC sizes the row arrays once; a damaged DC cannot claim more records than the file has room
    // for.
    const int64_t room = (load.fileSize - load.headerLength) / (kDbFewestRecordBytes + 1) + 1;
    RaiseGrowthStep(rowcount() + std::min(load.header.dc, room));
    // The memory mode overrides the file's index settings: none holds no column, all holds every
    // column, and any other mode keeps the settings as read.
    if (fdbmemorymode == dbmemory_none)
        std::fill(Fdbindexeinstellungen.begin(), Fdbindexeinstellungen.end(), false);
    else if (fdbmemorymode == dbmemory_all)
        std::fill(Fdbindexeinstellungen.begin(), Fdbindexeinstellungen.end(), true);
}

void TDbDynGridFileHandler::LoadRecordSegment(TLoad& load) {
    const TSegment& segment = load.segment;
    // Such short segments are not counted, so segmentNumber counts only parsed segments, which is
    // what CorrectSegmentCount compares with DC.
    if (segment.nonZeroCount < kDbFewestRecordBytes)
        return; // no writer makes such a segment: the rest of a cut-off append
    ++load.segmentNumber;
    RDbRecord& record = load.record;
    std::string error;
    if (!DbParseRecord(segment.nonZeroBytes, load.header.revision, load.segmentNumber, colcount(),
                       record, error))
        throw EDbError(error);
    // maxrec also takes the ids of deleted records, so a new id is higher than any id present in
    // the file.
    load.names.maxrec = std::max(load.names.maxrec, record.id);
    // Only live records are limited in length; a longer deleted segment is listed as free but
    // InsertRecord never reuses it.
    if (!record.deleted && segment.length > kDbMaxRecordLength)
        throw EDbError("Lesefehler(Size) bei " + std::to_string(load.segmentNumber) + " (" +
                       std::to_string(segment.length) + ")");
    // Free space is written over without further checks, so a segment counts as free only when
    // the file says so too.
    bool free = record.deleted;
    // Records with id 0 are not checked for duplicates; insert returns false for an id already
    // seen.
    if (!record.deleted && record.id != 0 && !load.liveIds.insert(record.id).second) {
        // A second live record with an id the file already holds: an update that was cut off
        // after its new record became live and before the old one was deleted. The first one
        // stays; the second is dropped and becomes free space once it is marked deleted on disk.
        // Only a head where our writer puts it can be marked: zero bytes inside a damaged head
        // would shift the flag, and the marking would turn the id into one no loader accepts.
        if (!load.readonly && CheckRecordHead(*load.file, segment.offset, record.id)) {
            if (!DeleteRecordAt(*load.file, segment.offset))
                throw EDbError(std::strerror(errno));
            free = true;
        }
        // The duplicate is dropped from the table in every case, but it is listed as free space
        // only when it was marked deleted on disk.
        record.deleted = true;
    }
    dbrowdata exported;
    if (record.deleted) {
        if (free)
            AddFreeSegment("N\t" + load.dbname + "\tx\tx\t" + std::to_string(segment.offset) +
                           "\t" + std::to_string(segment.length) + "\t");
        // A deleted segment still reaches the export callback, as a row of empty values, so the
        // callback sees every segment number.
        if (FdbExortEvent)
            exported.assign(static_cast<std::size_t>(colcount()), std::string());
    } else {
        LoadLiveRecord(load, exported);
    }
    if (FdbExortEvent)
        FdbExortEvent(static_cast<int32_t>(load.fileIndex), static_cast<int32_t>(load.header.dc),
                      static_cast<int32_t>(load.segmentNumber), exported);
}

// The live record becomes the next row: its information, and per column the value or, where the
// column's values are not held in memory, the placeholder. With an export callback, exported
// gets every value.
void TDbDynGridFileHandler::LoadLiveRecord(TLoad& load, dbrowdata& exported) {
    const TSegment& segment = load.segment;
    const RDbRecord& record = load.record;
    // Rows grow one at a time here, but setrowcount_i only reallocates when a block fills, and
    // LoadHeader has already raised the step from DC.
    const int64_t row = load.nextRow++;
    if (row >= ferc)
        setrowcount_i(row + 1);
    const auto r = static_cast<std::size_t>(row);
    fdbrowsinf[r] = "N\t" + load.dbname + "\t" + DbRecordId(record.id) + "\t0\t" +
                    std::to_string(segment.offset) + "\t" + std::to_string(segment.length) + "\t";
    if (FdbExortEvent)
        exported.resize(static_cast<std::size_t>(colcount()));
    for (std::size_t column = 0; column < fdaten.size(); ++column) {
        // Columns beyond the index settings are held in memory.
        const bool indexed = column < Fdbindexeinstellungen.size()
                                 ? static_cast<bool>(Fdbindexeinstellungen[column])
                                 : true;
        const bool present = column < record.values.size();
        // With an export callback each value is decoded once and that result is reused for the
        // cell.
        if (FdbExortEvent && present)
            exported[column] = DbDecodeValue(record.values[column]);
        if (!indexed)
            fdaten[column][r] = kDbPlaceholder;
        else if (FdbExortEvent)
            fdaten[column][r] = exported[column];
        else
            fdaten[column][r] = present ? DbDecodeValue(record.values[column]) : std::string();
    }
}

// A header whose DC differs from the segments counted gets the count (unless the file is only
// read), with a warning.
void TDbDynGridFileHandler::CorrectSegmentCount(TLoad& load) {
    if (!load.headerRead || load.segmentNumber == load.header.dc)
        return;
    if (!load.readonly) {
        // The corrected count is written in the record id format at kDbCountOffset; a read-only
        // file keeps its wrong count and only the warning is given.
        const std::string count = DbRecordId(load.segmentNumber);
        if (!load.file->WriteAt(kDbCountOffset, count.data(), count.size()) ||
            !SyncIfWanted(*load.file))
            throw EDbError(std::strerror(errno));
    }
    DbWarning(
        DbFormat(tr_("Warnung beim Laden von %s: Datenanzahl stimmt nicht! "
                     "(ist/soll) %d %d"),
                 {load.path, std::to_string(load.segmentNumber), std::to_string(load.header.dc)}) +
        kDbLfCr + tr_("Fehler wurde korrigiert!"));
}

bool TDbDynGridFileHandler::CheckFileMode(const char* operation) const {
    // File operations need a mode above zero; otherwise a warning and false.
    if (fdbmode > 0)
        return true;
    DbWarning("TDbDynGrid: " + std::string(operation) + ": " +
              DbFormat(tr_("Nicht möglich in Modus %d"), {std::to_string(fdbmode)}));
    return false;
}

// Reads row row back from its file: the segment at the offset and length in the row's information
// string is read, its zero bytes removed, its leading id compared with the stored one, and the
// rest split at kDbFieldEnd. Any unreadable number, bad length or id mismatch gives false without
// a warning.
bool TDbDynGridFileHandler::dbfgetrowfromfile(int64_t row, dbrowdata& values) {
    AssertLocked("dbfgetrowfromfile() fcs_Base not active!", kSourceModule);
    if (!CheckFileMode("getrowfile"))
        return false;
    if (row < 0 || row >= rowcount()) {
        DbWarning("TDbDynGrid: getrowfile: row (" + std::to_string(row) + ") " +
                  tr_("Außerhalb Bereich") + SourceLine());
        return false;
    }
    const std::string& info = fdbrowsinf[static_cast<std::size_t>(row)];
    // A row in state C has no place in a file yet.
    if (getsubfield(info, 1) == "C") {
        DbWarning("TDbDynGrid: getrowfile: row (" + std::to_string(row) + ") " +
                  tr_("Datenladen von ungespeichertem Datensatz nicht möglich!") + SourceLine());
        return false;
    }
    const std::string dbname = getsubfield(info, 2);
    if (dbname.empty()) {
        DbWarning("TDbDynGrid: getrowfile: " +
                  DbFormat(tr_("dbdaten in %d ungültig! (datei)"), {std::to_string(row)}));
        return false;
    }
    bool readonly = false;
    TDbFileStream* file = OpenTableFile(TablePath(dbname), "db_addload()", readonly);
    if (file == nullptr)
        return false;
    try {
        int64_t offset = 0;
        int64_t length = 0;
        int64_t id = 0;
        if (!DbIsNumber(getsubfield(info, 5), &offset) ||
            !DbIsNumber(getsubfield(info, 6), &length) || !DbIsNumber(getsubfield(info, 3), &id))
            return false;
        if (length < kDbHeadLength || length > kDbMaxRecordLength)
            return false;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        std::size_t got = 0;
        if (!file->ReadAt(offset, bytes.data(), bytes.size(), got))
            throw EDbError(std::strerror(errno));
        // A short read is accepted; zero bytes are removed because a record written into a longer
        // free segment is padded with zeros.
        bytes.resize(got);
        bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
        int64_t storedId = -1;
        // The id check makes sure the segment still holds this row's record and not another one
        // written there since.
        if (bytes.size() < kDbNumberWidth ||
            !DbIsNumber(std::string_view(bytes).substr(0, kDbNumberWidth), &storedId) ||
            storedId != id)
            return false;
        values.assign(static_cast<std::size_t>(colcount()), std::string());
        // The text before the first field end is the record head and is skipped; each following
        // piece is one column, and columns without a piece stay empty.
        std::size_t pieceEnd = bytes.find(kDbFieldEnd);
        for (std::size_t column = 0; column < values.size() && pieceEnd != std::string::npos;
             ++column) {
            const std::size_t start = pieceEnd + 1;
            pieceEnd = bytes.find(kDbFieldEnd, start);
            const std::size_t end = pieceEnd == std::string::npos ? bytes.size() : pieceEnd;
            values[column] = DbDecodeValue(std::string_view(bytes).substr(start, end - start));
        }
        return true;
    } catch (const EDbError& failure) {
        DbWarning("TDbDynGrid: getrowfile: " + std::string(failure.what()) + SourceLine());
        return false;
    }
}

bool TDbDynGridFileHandler::SyncIfWanted(TDbFileStream& file) {
    // Without fdbsyncwrites nothing is synced and the result is true.
    return !fdbsyncwrites || file.Sync();
}

void TDbDynGridFileHandler::AddFreeSegment(const std::string& rowsinf) {
    // fdbrowsinfdeletedrowindex is the last used entry; the list grows by one growth step whenever
    // it is full. Entries that InsertRecord reuses are cleared, not removed, so the index never
    // goes back.
    ++fdbrowsinfdeletedrowindex;
    if (fdbrowsinfdeletedrowindex >= static_cast<int64_t>(fdbrowsinfdeleted.size()))
        fdbrowsinfdeleted.resize(fdbrowsinfdeleted.size() +
                                 static_cast<std::size_t>(fdatamemblockcurrent));
    fdbrowsinfdeleted[static_cast<std::size_t>(fdbrowsinfdeletedrowindex)] = rowsinf;
}

bool TDbDynGridFileHandler::CheckRecordHead(TDbFileStream& file, int64_t offset, int64_t id) {
    char head[kDbHeadLength];
    std::size_t got = 0;
    int64_t storedId = -1;
    // The head must be read in full, begin with the digits of id and have kDbSubSeparator right
    // after them.
    return file.ReadAt(offset, head, sizeof head, got) && got == sizeof head &&
           DbIsNumber(std::string_view(head, kDbNumberWidth), &storedId) && storedId == id &&
           head[kDbNumberWidth] == kDbSubSeparator;
}

// The flag goes first, in a write of its own: whatever part of the id follows, the record is
// already deleted.
bool TDbDynGridFileHandler::DeleteRecordAt(TDbFileStream& file, int64_t offset) {
    // After the flag, the id digits are overwritten with zeros.
    return file.WriteAt(offset + kDbFlagOffset, "1", 1) &&
           file.WriteAt(offset, "0000000000", kDbNumberWidth) && SyncIfWanted(file);
}

// A record is written as a deleted one first (flag "1", with its real id) and made live by one
// byte once all its bytes are durable. Cut off at any point, the file holds either free space or
// the complete record, and a reader never sees a torn one.
bool TDbDynGridFileHandler::InsertRecord(TDbFileStream& file, const std::string& dbname,
                                         const dbrowdata& values, const int64_t* id,
                                         std::string& newrowsinf) {
    // Only a file listed in fdbnamen can take a record; otherwise false and nothing is written.
    auto names = std::find_if(fdbnamen.begin(), fdbnamen.end(),
                              [&](const dbnamenrecord& entry) { return entry.dbname == dbname; });
    if (names == fdbnamen.end())
        return false;
    // An update passes its old id, so the record keeps it; a new record takes the next id after
    // maxrec.
    const int64_t recordId = id != nullptr ? *id : ++names->maxrec;
    std::string record = DbBuildRecord(recordId, '1', values);
    if (static_cast<int64_t>(record.size()) > kDbMaxRecordLength)
        throw EDbError(
            DbFormat(tr_("Datensatz zu lang (%d Bytes)!"), {std::to_string(record.size())}));
    int64_t offset = -1;
    // First fit over the free list: only segments of this file, strictly longer than the record
    // and not over the maximum length. The record is padded with zeros to the segment's length, so
    // a 120-byte record in a 150-byte segment is written as 150 bytes, 30 of them zeros, and the
    // entry is cleared so it is not handed out twice.
    for (int64_t entry = 0; entry <= fdbrowsinfdeletedrowindex; ++entry) {
        std::string& segment = fdbrowsinfdeleted[static_cast<std::size_t>(entry)];
        if (segment.empty() || getsubfield(segment, 2) != dbname)
            continue;
        int64_t segmentOffset = 0;
        int64_t segmentLength = 0;
        if (!DbIsNumber(getsubfield(segment, 5), &segmentOffset) ||
            !DbIsNumber(getsubfield(segment, 6), &segmentLength))
            continue;
        if (segmentLength <= static_cast<int64_t>(record.size()) ||
            segmentLength > kDbMaxRecordLength)
            continue;
        record.resize(static_cast<std::size_t>(segmentLength), '\0');
        segment.clear();
        if (!file.WriteAt(segmentOffset, record.data(), record.size()))
            return false;
        offset = segmentOffset;
        break;
    }
    if (offset < 0) {
        const int64_t end = file.Size();
        if (end < 0)
            return false;
        std::string appended;
        appended.reserve(record.size() + 1);
        // Appended records get their own start byte, so the record's offset is one past end.
        appended += kDbRecordStart;
        appended += record;
        if (!file.WriteAt(end, appended.data(), appended.size())) {
            // A disk that fills up part-way leaves the start of the record behind: cut it off, so
            // that the file keeps its old bytes and the next load has no segment count to repair.
            const int error = errno;
            file.Truncate(end);
            errno = error;
            return false;
        }
        offset = end + 1;
        char count[kDbNumberWidth];
        std::size_t got = 0;
        int64_t segments = 0;
        // The header's segment count is read, checked as a number and written back one higher, so
        // a later load finds it matching.
        if (!file.ReadAt(kDbCountOffset, count, sizeof count, got) || got != sizeof count ||
            !DbIsNumber(std::string_view(count, sizeof count), &segments))
            return false;
        const std::string newCount = DbRecordId(segments + 1);
        if (!file.WriteAt(kDbCountOffset, newCount.data(), newCount.size()))
            return false;
    }
    if (!SyncIfWanted(file) || !file.WriteAt(offset + kDbFlagOffset, "0", 1) || !SyncIfWanted(file))
        return false;
    // The length stored is that of the written bytes, padding included, so it equals the segment's
    // length for a reused segment.
    newrowsinf = "N\t" + dbname + "\t" + DbRecordId(recordId) + "\t0\t" + std::to_string(offset) +
                 "\t" + std::to_string(record.size()) + "\t";
    return true;
}

// After a successful write, cells of columns not held in memory become placeholders; in mode all
// every value stays.
void TDbDynGridFileHandler::ApplyMemoryMode(int64_t row) {
    if (fdbmemorymode == dbmemory_all)
        return;
    const auto r = static_cast<std::size_t>(row);
    for (std::size_t column = 0; column < fdaten.size(); ++column) {
        const bool indexed =
            fdbmemorymode != dbmemory_none &&
            (column >= Fdbindexeinstellungen.size() || Fdbindexeinstellungen[column]);
        if (!indexed)
            fdaten[column][r] = kDbPlaceholder;
    }
}

// Writes row row to its file according to its state: C appends or reuses free space in the last
// listed file, U writes a new record with the same id and then deletes the old one, D deletes the
// record, N writes nothing. The row's information string is replaced by the new position, or
// emptied after a delete, and freed segments join the free list.
bool TDbDynGridFileHandler::dbf_fileupdate(int64_t row) {
    AssertLocked("dbf_fileupdate() fcs_Base not active!", kSourceModule);
    if (!CheckFileMode("updatefile"))
        return false;
    if (row < 0 || row >= rowcount()) {
        DbWarning("TDbDynGrid: updatefile: row (" + std::to_string(row) + ") " +
                  tr_("Außerhalb Bereich") + SourceLine());
        return false;
    }
    const auto r = static_cast<std::size_t>(row);
    const std::string info = fdbrowsinf[r];
    const std::string state = getsubfield(info, 1);
    std::string dbname;
    if (state == "C") {
        if (fdbnamen.empty() || fdbnamen.back().dbname.empty()) {
            DbWarning("TDbDynGrid: updatefile: create " + tr_("Dateiname unbekannt!"));
            return false;
        }
        dbname = fdbnamen.back().dbname;
    } else {
        dbname = getsubfield(info, 2);
        if (dbname.empty()) {
            DbWarning("TDbDynGrid: updatefile: " + std::to_string(row) + " " +
                      tr_("Dateiname unbekannt!"));
            return false;
        }
    }
    // Placeholder cells of a stored row are filled from the file first, since every value is
    // written again.
    dbrowdata values(fdaten.size());
    bool placeholders = false;
    for (std::size_t column = 0; column < fdaten.size(); ++column) {
        values[column] = fdaten[column][r];
        placeholders = placeholders || values[column] == kDbPlaceholder;
    }
    if (placeholders && state != "C") {
        dbrowdata stored;
        if (!dbfgetrowfromfile(row, stored)) {
            DbWarning("TDbDynGrid: db_getrow: " +
                      DbFormat(tr_("Nachladen von Datensatz %d aus Datei nicht möglich!"),
                               {std::to_string(row)}) +
                      SourceLine());
            return false;
        }
        for (std::size_t column = 0; column < values.size(); ++column)
            if (values[column] == kDbPlaceholder && column < stored.size())
                values[column] = stored[column];
    }
    // A placeholder left over, for example in a row of state C, would be written as a value, so
    // the write is refused.
    for (const std::string& value : values)
        if (value == kDbPlaceholder) {
            DbWarning(
                tr_("Interner DB-Fehler: insrow-Daten beinhalten ein nicht gepuffertes Feld!"));
            return false;
        }
    bool readonly = false;
    TDbFileStream* file = OpenTableFile(TablePath(dbname), "db_addload() ", readonly);
    if (file == nullptr)
        return false;
    // No values leave memory for a read-only file, because ApplyMemoryMode is not reached.
    if (readonly)
        return true; // a reader never writes; the row keeps its state and values
    bool written = true;
    try {
        if (state == "C") {
            std::string newrowsinf;
            if (!InsertRecord(*file, dbname, values, nullptr, newrowsinf))
                throw EDbError("Fehler in _ins!");
            fdbrowsinf[r] = newrowsinf;
        } else if (state == "D") {
            int64_t offset = 0;
            int64_t id = 0;
            if (!DbIsNumber(getsubfield(info, 5), &offset) ||
                !DbIsNumber(getsubfield(info, 3), &id) || !CheckRecordHead(*file, offset, id) ||
                !DeleteRecordAt(*file, offset))
                throw EDbError("Fehler in _del!");
            // The freed segment keeps file, offset and length; state N and x for id and flag make
            // it a free-list entry.
            std::string freeSegment = info;
            setsubfield(freeSegment, 1, "N");
            setsubfield(freeSegment, 3, "x");
            setsubfield(freeSegment, 4, "x");
            AddFreeSegment(freeSegment);
            // An empty information string marks a row without a record, which is what
            // dbf_addloadfile checks on the last row.
            fdbrowsinf[r].clear();
        } else if (state == "U") {
            int64_t id = 0;
            if (!DbIsNumber(getsubfield(info, 3), &id))
                throw EDbError("Rec nicht lesbar");
            int64_t oldOffset = 0;
            // The old head is checked before anything is written, so a row that no longer matches
            // its file changes nothing.
            if (!DbIsNumber(getsubfield(info, 5), &oldOffset) ||
                !CheckRecordHead(*file, oldOffset, id))
                throw EDbError("Fehler in _del!");
            // The new record becomes live before the old one is deleted: cut off in between, the
            // file holds both, and loading keeps one of them (see dbf_addloadfile).
            std::string newrowsinf;
            if (!InsertRecord(*file, dbname, values, &id, newrowsinf))
                throw EDbError("Fehler in _ins!");
            fdbrowsinf[r] = newrowsinf;
            if (!DeleteRecordAt(*file, oldOffset))
                throw EDbError("Fehler in _del!");
            std::string freeSegment = info;
            setsubfield(freeSegment, 1, "N");
            setsubfield(freeSegment, 3, "x");
            setsubfield(freeSegment, 4, "x");
            AddFreeSegment(freeSegment);
        } else if (state != "N") {
            throw EDbError("dbdaten in " + std::to_string(row) + " ungültig! (" + info + ")");
        }
    } catch (const EDbError& failure) {
        DbWarning("TDbDynGrid: updatefile: " + std::string(failure.what()) + SourceLine());
        written = false;
    }
    // Only values that are in the file may leave memory; a row whose write failed keeps them.
    if (written)
        ApplyMemoryMode(row);
    return written;
}

std::string TDbDynGridFileHandler::dbf_filesreport() const {
    std::string report;
    // One line per known file with its open and read-only state, the lines separated by CR.
    for (const dbdatei& file : Fdbfiles)
        report += file.dateinamepfad + " offen:" + (file.isopen ? "J" : "N") +
                  " readonly:" + (file.readonly ? "J" : "N") + "\r";
    return report;
}
