#pragma once

#include "result_unit.h"
#include "synobj_unit.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The record store: a table of text cells backed by files. This unit holds the table in memory
// and the helpers every layer of the store shares.

using dbrowdata = std::vector<std::string>;     // one value per column
using dbrowdatatype = std::vector<std::string>; // one column: one value per row
using dbcoldatatype = std::vector<dbrowdatatype>;
using Rindexeinstellungen = std::vector<bool>; // per column: value kept in memory
using Rdnamen = std::vector<std::string>;

struct dbnamenrecord {
    std::string dbname; // file name without directory and extension, lower case
    int64_t maxrec = 0; // highest record id of that file
};

// How much of a loaded file the table holds in memory. Any other value acts as dbmemory_indexed.
enum TDbMemoryMode : uint8_t {
    dbmemory_none = 0,    // no value: every cell is read from the file on demand
    dbmemory_indexed = 5, // the columns that the file's index settings mark
    dbmemory_all = 9,     // every value
};

// A cell that holds this single character is not kept in memory and is read from the file on
// demand. It can never be a stored value: cleanfield turns it into a blank.
inline constexpr char kDbPlaceholderChar = '\x1B';
inline const std::string kDbPlaceholder(1, kDbPlaceholderChar);

// The line break between a record store message and its "Quelle:" line.
inline constexpr const char* kDbLfCr = "\n\r";

// An error inside a record store operation; shown or passed on as each operation describes.
class EDbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the placeholders %s and %d of a (translated) text in turn by the arguments.
std::string DbFormat(std::string text, std::initializer_list<std::string> args);

// a..z to A..Z and back; other bytes stay.
std::string DbAsciiUpper(std::string_view text);
std::string DbAsciiLower(std::string_view text);
// True for a non-empty text of the digits 0..9 only, whose value fits into 64 bits.
bool DbIsNumber(std::string_view text, int64_t* value = nullptr);

// Every character below TAB (0x00..0x08) and ESC (0x1B) becomes a blank; TAB, LF and CR stay.
std::string cleanfield(std::string_view text);

// The table in memory: cells by column and row, one information string per row, the list of free
// file segments and the table's lock.
class TDbDynGridBase {
public:
    static constexpr const char* kSourceModule = "_ShareIntern/units/db/dbdyngridbase_unit";
    static constexpr int64_t kInitialGrowthStep = 10000;

    // reportTo: the list of the table's owner, which then gets the table's results in order with
    // its own; without one the table keeps its own.
    explicit TDbDynGridBase(const std::string& setdebugname, TResultList* reportTo = nullptr);
    virtual ~TDbDynGridBase();
    TDbDynGridBase(const TDbDynGridBase&) = delete;
    TDbDynGridBase& operator=(const TDbDynGridBase&) = delete;

    // Both expect the table's lock to be held.
    virtual void setcolcount_i(int64_t value);
    virtual void setrowcount_i(int64_t value);

    int64_t colcount() const { return static_cast<int64_t>(fdaten.size()); }
    int64_t rowcount() const { return fdaten.empty() ? 0 : ferc; }
    const std::string& debugname() const { return fdebugname; }

    // What the table's operations have to tell (warnings and information), oldest first; empty
    // for a table that reports into its owner's list. TakeResults empties the list, for a caller
    // that shows results as they come.
    std::vector<TResult> Results() const { return fresults->Items(); }
    std::vector<TResult> TakeResults() { return fresults->Take(); }

protected:
    void DbWarning(const std::string& text) const;
    void DbInformation(const std::string& text) const;
    // The list the table's results go to (its own or its owner's).
    TResultList& ResultList() const { return *fresults; }

    // Raises (never lowers) the growth step of the row arrays for a row count of n.
    void RaiseGrowthStep(int64_t n);
    // LF CR + "Quelle:" + the debug name.
    std::string SourceLine() const;
    // Fails with the assertion text (and the caller's line) unless the table's lock is held.
    void AssertLocked(const char* message, const char* sourceModule,
                      int line = __builtin_LINE()) const;

    int64_t fmrc = 0;
    int64_t ferc = 0;
    std::unique_ptr<TExtCriticalSection> fcs_Base;
    std::string fdbpfad; // with a trailing path delimiter
    std::vector<dbnamenrecord> fdbnamen;
    TDbMemoryMode fdbmemorymode = dbmemory_indexed;
    int64_t fdbmode = 0;
    int64_t fdatamemblockcurrent = kInitialGrowthStep;
    dbcoldatatype fdaten;
    std::vector<std::string> fdbrowsinf;
    std::vector<std::string> fdbrowsinfdeleted;
    int64_t fdbrowsinfdeletedrowindex = -1;
    std::string fdebugname;

private:
    TResultList fownresults;
    TResultList* fresults;
};
