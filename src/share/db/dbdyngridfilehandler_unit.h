#pragma once

#include "dbdyngridbase_unit.h"
#include "dbdyngridfilestream_unit.h"
#include "dbdyngridformat_unit.h"
#include "dbdyngridsubfield_unit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The file layer of the record store: the table of open files and the operations that load the
// table from its files and write its rows back.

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

// The layer that moves the table to and from its files. Every operation expects the caller to
// hold the table's lock and asserts it.
class TDbDynGridFileHandler : public TDbDynGridBase {
public:
    static constexpr const char* kSourceModule = "_ShareIntern/units/db/dbdyngridfilehandler_unit";

    explicit TDbDynGridFileHandler(const std::string& setdebugname,
                                   TResultList* reportTo = nullptr);
    ~TDbDynGridFileHandler() override;

    // Sub-fields of the row information: TAB-separated, numbered from 1.
    static char getsubtrenner() { return kDbSubSeparator; }
    static std::string getsubfield(std::string_view field, int64_t subindex) {
        return DbGetSubfield(field, subindex);
    }
    static bool setsubfield(std::string& field, int64_t subindex, const std::string& wert) {
        return DbSetSubfield(field, subindex, wert);
    }
    static std::string createsubfieldstring(int64_t subfields) {
        return DbCreateSubfieldString(subfields);
    }
    static bool mergesubfields(const std::string& subfields1, const std::string& subfields2,
                               const mergesubfieldsrules& rules, std::string& subfields,
                               TResult* problem = nullptr) {
        return DbMergeSubfields(subfields1, subfields2, rules, subfields, problem);
    }
    static std::string getdbfileext() { return std::string(kDbFileExtension); }

    // The open file of that name (opening it first: for writing with the writer's lock, else for
    // reading only).
    bool dbf_getopenfile(const std::string& name, TDbFileStream*& stream, bool& readonly);
    bool dbf_closeallfiles();
    // An existing file is replaced only when overwrite answers yes to the question; without
    // overwrite it is left alone (false).
    bool dbf_createfile(const std::string& name, int64_t cc, const Rindexeinstellungen& indexeinst,
                        const std::string& ctype, const std::vector<std::string>* cparameter,
                        const TAsk& overwrite = nullptr);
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
    struct TLoad;

    // fdbpfad + dbname + ".db".
    std::string TablePath(const std::string& dbname) const;
    // The open file (see dbf_getopenfile); nullptr after the warning failurePrefix + "Fehler beim
    // Öffnen von <path>".
    TDbFileStream* OpenTableFile(const std::string& path, const char* failurePrefix,
                                 bool& readonly);

    // The steps of dbf_addloadfile, see there. Each throws EDbError with the format's error text.
    void ScanFile(TLoad& load);
    void FinishSegment(TLoad& load);
    void LoadHeader(TLoad& load);
    void LoadRecordSegment(TLoad& load);
    void LoadLiveRecord(TLoad& load, dbrowdata& exported);
    void CorrectSegmentCount(TLoad& load);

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
