#pragma once

#include "dbdyngridbase_unit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Conversion of record store files of the older, line-based revisions A and B into revision C.
//
// An old file is a sequence of lines (CR ends a line; LF and zero bytes are dropped), one byte per
// character (Latin-1). 0xA1 separates fields, 0xBF sub-fields. The first line is the header
// "#DB" A1 DC A1 revision A1 CC A1 index settings A1; every record line is BF id BF flag A1 and
// one value per column, each followed by A1.

inline constexpr char kDbOldFieldSeparator = '\xA1';
inline constexpr char kDbOldSubSeparator = '\xBF';
inline constexpr std::size_t kDbOldLineLength = 102400; // longer lines are cut

struct RDbOldHeader {
    int64_t dc = 0;
    char revision = 0;
    int64_t cc = 0;
    Rindexeinstellungen indexeinstellungen;
};

// Reads an old header line. False with the error text.
bool DbParseOldHeader(std::string_view line, RDbOldHeader& header, std::string& error);
// Reads old record line number recordNumber (from 1): deleted, or values (header.cc of them,
// 0xBF turned into TAB). False with the error text.
bool DbParseOldRecord(std::string_view line, const RDbOldHeader& header, int64_t recordNumber,
                      bool& deleted, dbrowdata& values, std::string& error);

// Cuts an old file's bytes into lines, as they arrive chunk by chunk.
class TDbOldLineReader {
public:
    // Feeds the next bytes; onLine gets every finished line (with its final 0xA1 supplied).
    void Feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine);
    // The end of the file ends the last line.
    void Finish(const std::function<void(std::string_view)>& onLine);

private:
    void EmitLine(const std::function<void(std::string_view)>& onLine);
    std::string fLine;
    bool fPending = false; // bytes since the last CR
};

// The progress of a running conversion (0..100). The desktop shows it in its progress window; a
// program without one leaves it unset.
using TDbImportProgressHook = std::function<void(int percent)>;
void SetDbImportProgressHook(TDbImportProgressHook hook);

class TDBdyngridimport {
public:
    // Whether datei has a readable record store header; istkonvertierbaredatei tells that it is
    // of revision A or B. When not, problem holds the warning for the user.
    static bool checkheaderrevision(const std::string& datei, bool& istkonvertierbaredatei,
                                    TResult& problem);

    // Converts datei: its old form stays under datei + ".oldrevision" + a time stamp, and datei
    // is replaced by a revision C file with every live record. reportTo: the list of the
    // conversion's owner, which then gets its results; without one the conversion keeps them.
    explicit TDBdyngridimport(const std::string& datei, TResultList* reportTo = nullptr);
    bool Converted() const { return fConverted; }
    const std::string& BackupName() const { return fBackupName; }
    // The warnings of the conversion (its table's among them), oldest first; empty when they
    // went to the owner's list.
    std::vector<TResult> Results() const { return fresults->Items(); }

private:
    bool DoConvert(const std::string& datei);
    void DbWarning(const std::string& text) { fresults->Add(TResult::Warning(text)); }
    TResultList fownresults;
    TResultList* fresults;
    bool fConverted = false;
    std::string fBackupName;
};
