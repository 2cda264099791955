/*
 * A string grid held column by column, whose rows are backed by database files through the file
 * handler it derives from. db_init opens a set of files in one directory, converting files whose
 * header needs it before loading them, and requires every file to give the same column count. The
 * row operations (addrow, updaterow, delrow, and setcell when updating on setcell is on) change
 * the columns in memory, set the row's state in subfield 1 of its fdbrowsinf entry and write the
 * row through dbf_fileupdate. Cells holding kDbPlaceholder are read back from the file on demand.
 * Changes to the grid and the files take the fcs_Base critical section.
 */
#include "dbdyngrid_unit.h"

#include "dbdyngridimport_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"

#include <filesystem>

TDbDynGrid::TDbDynGrid(const std::string& setdebugname, TResultList* reportTo)
    : TDbDynGridFileHandler(setdebugname, reportTo) {
    // Brings the grid to its empty state: no columns, no rows, file mode off.
    resetall();
}

TDbDynGrid::~TDbDynGrid() {
    db_done();
}

// Clears data, row info and the deleted-row tracking, and sets fdbmode to 0, which turns off every
// file-backed operation until db_init sets it again.
void TDbDynGrid::resetall() {
    TExtCriticalSectionGuard lock(*fcs_Base);
    fdaten.clear();
    fdatamemblockcurrent = kInitialGrowthStep;
    setrowcount_i(0);
    fmrc = 0;
    fdbrowsinf.clear();
    fdbmode = 0;
    fdbfileupdateaktiv = false;
    fdbfileupdateonsetcell = false;
    fdbrowsinfdeleted.clear();
    fdbrowsinfdeletedrowindex = -1;
}

void TDbDynGrid::resetrows() {
    // The column count is read before resetall, which empties fdaten; it is restored afterwards,
    // with one blank row when there are columns.
    const int64_t columns = colcount();
    resetall();
    TExtCriticalSectionGuard lock(*fcs_Base);
    setcolcount_i(columns);
    if (columns > 0)
        setrowcount_i(1);
}

std::string TDbDynGrid::RowText(int64_t r) const {
    // Label used in messages, e.g. r = 5 gives "row (5) ".
    return "row (" + std::to_string(r) + ") ";
}

bool TDbDynGrid::db_createfile(const std::string& datei, int64_t cc,
                               const Rindexeinstellungen& indexeinst, const std::string& ctype,
                               const std::vector<std::string>* cparameter, const TAsk& overwrite) {
    TExtCriticalSectionGuard lock(*fcs_Base);
    // Passes the arguments on to the file handler unchanged.
    return dbf_createfile(datei, cc, indexeinst, ctype, cparameter, overwrite);
}

bool TDbDynGrid::db_init(const std::string& directory, const Rdnamen& names, uint8_t memorymode) {
    // An empty directory or an empty name list is refused before anything changes.
    if (directory.empty() || names.empty())
        return false;
    // Closes the files of an earlier init first, so a second init replaces the loaded files rather
    // than adding to them.
    db_done();
    {
        TExtCriticalSectionGuard lock(*fcs_Base);
        setcolcount_i(1);
    }
    resetrows();
    std::string path = TrimSpaceAndControls(directory);
    // A trailing '/' is added so that the path and the file name can be joined directly.
    if (!path.empty() && path.back() != '/')
        path += '/';
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
        DbWarning(DbFormat(tr_("Pfad %s existiert nicht!"), {path}));
        return false;
    }
    fdbmemorymode = static_cast<TDbMemoryMode>(memorymode);
    fdbpfad = path;
    fdbnamen.clear();
    for (const std::string& name : names)
        fdbnamen.push_back(dbnamenrecord{DbAsciiLower(name), 0});
    // From here on the row operations are allowed (CheckFileMode, db_checkrow) and file updates
    // are on; updates on setcell stay off.
    fdbmode = 1;
    fdbfileupdateaktiv = true;
    fdbfileupdateonsetcell = false;
    int64_t columnsOfFirstFile = -1;
    for (std::size_t index = 0; index < fdbnamen.size(); ++index) {
        const std::string name = fdbnamen[index].dbname;
        try {
            const std::string file = fdbpfad + name + std::string(kDbFileExtension);
            bool convertible = false;
            TResult headerProblem;
            // A header that fails the check stops the whole init with false; its problem goes to
            // the result list.
            if (!TDBdyngridimport::checkheaderrevision(file, convertible, headerProblem)) {
                ResultList().Add(headerProblem);
                DbWarning("db_init() " + tr_("Init Fehler (checkheaderrevision): ") + kDbLfCr +
                          name + "!");
                return false;
            }
            if (convertible) {
                DbInformation(
                    "\"" + name + std::string(kDbFileExtension) + "\"" + kDbLfCr +
                    tr_("Es muss eine Datenkonvertierung durchgeführt werden. Dieser Vorgang "
                        "passiert voll automatisch, benötigt aber einige Zeit!") +
                    kDbLfCr + kDbLfCr +
                    tr_("Nach Abschluss der Konvertierung können Sie wie gewohnt "
                        "weiterarbeiten."));
                // The conversion object exists only for this block and is destroyed before the
                // file is loaded below.
                TDBdyngridimport conversion(file, &ResultList());
            }
            {
                TExtCriticalSectionGuard lock(*fcs_Base);
                if (!dbf_addloadfile(static_cast<int64_t>(index)))
                    throw EDbError(tr_("Init Fehler (laden): ") + name + "!");
            }
            // Every loaded file must give the first file's column count; e.g. a first file with 5
            // columns and a second with 6 throws after the second load, which ends in a warning
            // and false.
            if (columnsOfFirstFile < 0)
                columnsOfFirstFile = colcount();
            else if (colcount() != columnsOfFirstFile)
                throw EDbError(tr_("Sie haben mehrere Dateien mit unterschiedlichem CC geladen, "
                                   "laden Sie die Dateien einzeln!"));
        } catch (const EDbError& failure) {
            DbWarning("db_init() Exception: " + std::string(failure.what()));
            return false;
        }
    }
    return true;
}

bool TDbDynGrid::db_initexport(const std::string& dpfad, const Rdnamen& dnamen,
                               TExportEvent dsCallback) {
    // The callback is set only while db_init runs, with memory mode none, and is cleared on both
    // the normal and the exception path.
    FdbExortEvent = std::move(dsCallback);
    bool loaded = false;
    try {
        loaded = db_init(dpfad, dnamen, dbmemory_none);
    } catch (...) {
        FdbExortEvent = nullptr;
        throw;
    }
    FdbExortEvent = nullptr;
    return loaded;
}

bool TDbDynGrid::db_done() {
    // Empties the rows but keeps the column count, then closes all files; the result is always
    // true.
    resetrows();
    TExtCriticalSectionGuard lock(*fcs_Base);
    dbf_closeallfiles();
    return true;
}

int32_t TDbDynGrid::db_addrow(const dbrowdata& newdata) {
    if (!CheckFileMode("addrow"))
        return -1;
    if (static_cast<int64_t>(newdata.size()) != colcount()) {
        DbWarning("TDbDynGrid: addrow: " + tr_("Übergebene Spaltenanzahl stimmt nicht!"));
        return -1;
    }
    TExtCriticalSectionGuard lock(*fcs_Base);
    // The last row is reused when its row info is empty; otherwise a row is appended. E.g. with
    // ferc = 3 and empty info in row 2, the data goes into row 2.
    int64_t row = ferc;
    if (ferc > 0 && fdbrowsinf[static_cast<std::size_t>(ferc - 1)].empty())
        row = ferc - 1;
    else
        setrowcount_i(ferc + 1);
    const auto r = static_cast<std::size_t>(row);
    // A new row starts in state "C" with placeholder subfields; db_checkrow counts state "C" as
    // not a valid row.
    fdbrowsinf[r] = "C\tx\tx\tx\tx\tx\t";
    fdbfileupdateaktiv = false;
    for (std::size_t column = 0; column < newdata.size(); ++column)
        fdaten[column][r] = cleanfield(newdata[column]);
    fdbfileupdateaktiv = true;
    if (!dbf_fileupdate(row))
        DbWarning("TDbDynGrid: addrow: " + RowText(row) + tr_("Fehler beim Updaten der Datei!") +
                  SourceLine());
    return static_cast<int32_t>(row);
}

bool TDbDynGrid::db_updaterow(int64_t r, const dbrowdata& updateddata) {
    if (!CheckFileMode("updaterow"))
        return false;
    if (!db_checkrow(r)) {
        DbWarning("TDbDynGrid: updaterow: " + tr_("Zeile wurde gelöscht"));
        return false;
    }
    if (static_cast<int64_t>(updateddata.size()) != colcount()) {
        DbWarning("TDbDynGrid: updaterow: " + tr_("Übergebene Spaltenanzahl stimmt nicht!"));
        return false;
    }
    TExtCriticalSectionGuard lock(*fcs_Base);
    const auto row = static_cast<std::size_t>(r);
    // Marks the row as updated before the cells change; a failed file write only warns, and the
    // result is still true.
    if (!setsubfield(fdbrowsinf[row], 1, "U"))
        throw EDbError("TDbDynGrid: updaterow: " + RowText(r) +
                       tr_("interne dbrowsinf nicht setzbar!") + SourceLine());
    fdbfileupdateaktiv = false;
    for (std::size_t column = 0; column < updateddata.size(); ++column)
        fdaten[column][row] = cleanfield(updateddata[column]);
    fdbfileupdateaktiv = true;
    if (!dbf_fileupdate(r))
        DbWarning("TDbDynGrid: updaterow: " + RowText(r) + tr_("Fehler beim Updaten der Datei!") +
                  SourceLine());
    return true;
}

bool TDbDynGrid::db_delrow(int64_t r) {
    if (!CheckFileMode("deleterow"))
        return false;
    if (!db_checkrow(r)) {
        DbWarning("TDbDynGrid: deleterow: " + tr_("Zeile wurde gelöscht"));
        return false;
    }
    if (r < 0 || r >= rowcount()) {
        DbWarning("TDbDynGrid: deleterow " + tr_("Außerhalb Bereich"));
        return false;
    }
    TExtCriticalSectionGuard lock(*fcs_Base);
    const auto row = static_cast<std::size_t>(r);
    // The row is marked "D" and written to the file before its cells are emptied. If the write
    // fails, an exception is thrown and the cells keep their values.
    if (!setsubfield(fdbrowsinf[row], 1, "D"))
        throw EDbError("TDbDynGrid: delrow: " + RowText(r) +
                       tr_("interne dbrowsinf nicht setzbar!") + SourceLine());
    if (!dbf_fileupdate(r))
        throw EDbError("TDbDynGrid: delrow: " + RowText(r) + tr_("Fehler beim Updaten der Datei!") +
                       SourceLine());
    fdbfileupdateaktiv = false;
    for (dbrowdatatype& column : fdaten)
        column[row].clear();
    fdbfileupdateaktiv = true;
    return true;
}

bool TDbDynGrid::db_checkrow(int64_t r) const {
    // A row is valid only in file mode, within range, with non-empty info and a state other than
    // "C". Empty info gives false, while an empty state subfield throws.
    if (fdbmode <= 0 || r < 0 || r >= rowcount())
        return false;
    const std::string& info = fdbrowsinf[static_cast<std::size_t>(r)];
    if (info.empty())
        return false;
    const std::string state = getsubfield(info, 1);
    if (state.empty())
        throw EDbError("TDbDynGrid: delrow: " + RowText(r) + tr_("interne dbrowsinf ungültig!") +
                       SourceLine());
    return state != "C";
}

bool TDbDynGrid::db_getrow(int64_t r, dbrowdata& dbdata) {
    if (!db_checkrow(r)) {
        DbWarning("TDbDynGrid: getrow: " + tr_("Zeile wurde gelöscht"));
        return false;
    }
    const auto row = static_cast<std::size_t>(r);
    // Copies the row. If any cell holds the placeholder, the whole row is read again from the
    // file; if that fails, only a warning follows, the copy keeps its placeholders and the result
    // is still true.
    dbdata.assign(fdaten.size(), std::string());
    bool placeholders = false;
    for (std::size_t column = 0; column < fdaten.size(); ++column) {
        dbdata[column] = fdaten[column][row];
        placeholders = placeholders || dbdata[column] == kDbPlaceholder;
    }
    if (placeholders) {
        TExtCriticalSectionGuard lock(*fcs_Base);
        dbrowdata stored;
        if (dbfgetrowfromfile(r, stored))
            dbdata = std::move(stored);
        else
            DbWarning("TDbDynGrid: db_getrow: " + tr_("Nachladen aus Datei nicht möglich!") +
                      SourceLine());
    }
    return true;
}

bool TDbDynGrid::db_getrecinf(int64_t r, std::string& dname, int64_t& rec) const {
    // The outputs are reset first, so on any false result dname is empty or holds subfield 2, and
    // rec is -1 unless subfield 3 parsed.
    dname.clear();
    rec = -1;
    if (!CheckFileMode("getrecinf"))
        return false;
    if (r < 0 || r >= rowcount())
        return false;
    const std::string& info = fdbrowsinf[static_cast<std::size_t>(r)];
    dname = getsubfield(info, 2);
    return DbIsNumber(getsubfield(info, 3), &rec);
}

bool TDbDynGrid::db_isreadonly() const {
    // True as soon as one open file is read-only; closed files are not counted.
    for (const dbdatei& file : Fdbfiles)
        if (file.isopen && file.readonly)
            return true;
    return false;
}

std::string TDbDynGrid::db_getrowsinf(int64_t r) const {
    // Returns the raw row info, or an empty string for a row out of range.
    if (r < 0 || r >= rowcount())
        return {};
    return fdbrowsinf[static_cast<std::size_t>(r)];
}

std::string TDbDynGrid::getcell(int64_t c, int64_t r) {
    // Out-of-range coordinates give a warning and an empty string rather than an exception.
    if (c < 0 || c >= colcount()) {
        DbWarning("TDbDynGrid: getcell: col (" + std::to_string(c) + ")  " +
                  tr_("Außerhalb Bereich") + SourceLine());
        return {};
    }
    if (r < 0 || r >= rowcount()) {
        DbWarning("TDbDynGrid: getcell: row (" + std::to_string(r) + ")  " +
                  tr_("Außerhalb Bereich") + SourceLine());
        return {};
    }
    const std::string& cell = fdaten[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
    if (cell != kDbPlaceholder)
        return cell;
    dbrowdata values;
    // a value the file could not give back is no value: never hand out the placeholder
    if (!db_getrow(r, values) || static_cast<std::size_t>(c) >= values.size() ||
        values[static_cast<std::size_t>(c)] == kDbPlaceholder) {
        DbWarning("TDbDynGrid: getcell: " + tr_("Nachladen aus Datei nicht möglich!") +
                  SourceLine());
        return {};
    }
    return values[static_cast<std::size_t>(c)];
}

void TDbDynGrid::setcell(int64_t c, int64_t r, const std::string& strdaten) {
    if (c < 0 || c >= colcount()) {
        DbWarning("TDbDynGrid: setcell: col (" + std::to_string(c) + ")  " +
                  tr_("Außerhalb Bereich") + SourceLine());
        return;
    }
    if (r < 0 || r >= rowcount()) {
        DbWarning("TDbDynGrid: setcell: row (" + std::to_string(r) + ")  " +
                  tr_("Außerhalb Bereich") + SourceLine());
        return;
    }
    TExtCriticalSectionGuard lock(*fcs_Base);
    const auto row = static_cast<std::size_t>(r);
    // The cell is always stored first. The file is written only when updating on setcell is on,
    // fdbmode > 0 and fdbfileupdateaktiv is set.
    fdaten[static_cast<std::size_t>(c)][row] = cleanfield(strdaten);
    if (!fdbfileupdateonsetcell || fdbmode <= 0 || !fdbfileupdateaktiv)
        return;
    // For a row that is not valid the stored cell stays changed, but nothing is written to the
    // file.
    if (!db_checkrow(r)) {
        DbWarning("TDbDynGrid: updaterowonsetcell: " + tr_("Zeile wurde gelöscht"));
        return;
    }
    if (!setsubfield(fdbrowsinf[row], 1, "U"))
        throw EDbError("TdynGrid: setcell: " + RowText(r) +
                       tr_("interne dbrowsinf nicht setzbar!") + SourceLine());
    // Unlike db_updaterow, a failed file write here throws.
    if (!dbf_fileupdate(r))
        throw EDbError("TdynGrid: setcell: " + RowText(r) + tr_("Fehler beim Updaten der Datei!") +
                       SourceLine());
}

namespace {
// lowerKey must already be lower-cased. Only A..Z in cell are folded, so bytes outside ASCII must
// match exactly, and different lengths never match.
bool EqualsAsciiFolded(const std::string& cell, const std::string& lowerKey) {
    if (cell.size() != lowerKey.size())
        return false;
    for (std::size_t index = 0; index < cell.size(); ++index) {
        char c = cell[index];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerKey[index])
            return false;
    }
    return true;
}
} // namespace

int64_t TDbDynGrid::indexof(const std::string& ssearchkey, int64_t col,
                            int64_t optrowoffset) const {
    if (col < 0 || col >= colcount())
        return -1;
    const dbrowdatatype& column = fdaten[static_cast<std::size_t>(col)];
    // The search starts at the offset, with a negative offset treated as 0 (e.g. -5 starts at row
    // 0). The result is the first exact match, or -1, which is also returned for a column out of
    // range.
    for (int64_t row = std::max<int64_t>(optrowoffset, 0); row < rowcount(); ++row)
        if (column[static_cast<std::size_t>(row)] == ssearchkey)
            return row;
    return -1;
}

int64_t TDbDynGrid::indexofCIS(const std::string& ssearchkey, int64_t col,
                               int64_t optrowoffset) const {
    if (col < 0 || col >= colcount())
        return -1;
    // The key is lower-cased once, and each cell is folded while it is compared.
    const std::string key = DbAsciiLower(ssearchkey);
    const dbrowdatatype& column = fdaten[static_cast<std::size_t>(col)];
    for (int64_t row = std::max<int64_t>(optrowoffset, 0); row < rowcount(); ++row)
        if (EqualsAsciiFolded(column[static_cast<std::size_t>(row)], key))
            return row;
    return -1;
}

void TDbDynGrid::setdebuglog(bool wert, PcbEventOnLog OnLog) {
    // Logging is switched on and off on the grid's critical section object.
    fcs_Base->SetDoLog(wert);
    fcs_Base->SetonLog(OnLog);
}

// Looks through "name=value" lines and returns the text after the first '=' of the first line
// whose name matches, ignoring ASCII case. Nothing is trimmed: for {"Type=int", "Len=5"} and name
// "len" the result is "5", but "Len = 5" does not match. A missing name and an empty value both
// give an empty string.
std::string DbParameterValue(const std::vector<std::string>& lines, const std::string& name) {
    const std::string wanted = DbAsciiLower(name);
    for (const std::string& line : lines) {
        const std::size_t separator = line.find('=');
        if (separator != std::string::npos && DbAsciiLower(line.substr(0, separator)) == wanted)
            return line.substr(separator + 1);
    }
    return {};
}
