#pragma once

#include "dbdyngridfilehandler_unit.h"

#include <cstdint>
#include <string>
#include <vector>

// The record store as the rest of the program sees it: a table of text cells backed by one or
// more files, in which rows are added, changed, deleted and read; every change is written through
// to the file at once.
//
// Typical use: db_createfile when the file does not exist yet, db_init, then reads and changes,
// finally db_done (or destroying the object). Changes take the table's lock; getcell, indexof,
// db_checkrow and the other reads do not, so they must not run while another thread changes the
// table.
class TDbDynGrid : public TDbDynGridFileHandler {
public:
    // reportTo: see TDbDynGridBase.
    explicit TDbDynGrid(const std::string& setdebugname, TResultList* reportTo = nullptr);
    ~TDbDynGrid() override;

    // Asks overwrite before it replaces an existing file (see dbf_createfile).
    bool db_createfile(const std::string& datei, int64_t cc, const Rindexeinstellungen& indexeinst,
                       const std::string& ctype, const std::vector<std::string>* cparameter,
                       const TAsk& overwrite = nullptr);
    // Loads the files directory/<name>.db in order (converting files of older revisions first).
    // memorymode is a TDbMemoryMode: how much of the files stays in memory.
    bool db_init(const std::string& directory, const Rdnamen& names, uint8_t memorymode);
    // db_init in memory mode 0 that hands every record segment to dsCallback while loading.
    bool db_initexport(const std::string& dpfad, const Rdnamen& dnamen, TExportEvent dsCallback);
    bool db_done();
    int64_t db_getmode() const { return fdbmode; }

    // The index of the new row, or -1.
    virtual int32_t db_addrow(const dbrowdata& newdata);
    virtual bool db_updaterow(int64_t r, const dbrowdata& updateddata);
    // Errors of the file update are thrown (EDbError), not shown.
    virtual bool db_delrow(int64_t r);
    bool db_getrow(int64_t r, dbrowdata& dbdata);
    // True when row r holds a record that is in its file.
    bool db_checkrow(int64_t r) const;
    bool db_getrecinf(int64_t r, std::string& dname, int64_t& rec) const;
    std::string db_getdbfilesinf() const { return dbf_filesreport(); }
    // True when a loaded file could be opened for reading only (another writer holds it).
    bool db_isreadonly() const;
    // The row's information string (state, file, id, flag, offset, length).
    std::string db_getrowsinf(int64_t r) const;

    std::string getcell(int64_t c, int64_t r);
    std::string getcellRaw(int64_t c, int64_t r) { return getcell(c, r); }
    virtual void setcell(int64_t c, int64_t r, const std::string& strdaten);
    // The first row from optrowoffset on whose cell in column col equals the key (indexof: the
    // same bytes; indexofCIS: A..Z folded to a..z); -1 when there is none. Only values held in
    // memory are compared.
    int64_t indexof(const std::string& ssearchkey, int64_t col, int64_t optrowoffset = 0) const;
    int64_t indexofCIS(const std::string& ssearchkey, int64_t col, int64_t optrowoffset = 0) const;
    void setdebuglog(bool wert, PcbEventOnLog OnLog);

    const std::string& ContentType() const { return Fdbcontenttype; }
    const std::vector<std::string>& ContentParameter() const { return Fdbcontentparameter; }
    int64_t intenalmrc() const { return fmrc; }
    bool updateonsetcell() const { return fdbfileupdateonsetcell; }
    void setupdateonsetcell(bool value) { fdbfileupdateonsetcell = value; }

private:
    void resetall();
    void resetrows();
    std::string RowText(int64_t r) const;

    bool fdbfileupdateaktiv = false;
    bool fdbfileupdateonsetcell = false;
};

// The value of the name=value line of that name (compared without regard to A..Z case), empty
// when there is none.
std::string DbParameterValue(const std::vector<std::string>& lines, const std::string& name);
