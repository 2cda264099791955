/*
 * Shared helpers for every layer of the record store: ASCII case mapping, digit parsing with an
 * overflow guard, and control-character cleaning, plus the in-memory table's result reporting,
 * lock assertion and row-array sizing. Row arrays grow in blocks: setrowcount_i raises the growth
 * step with RaiseGrowthStep and rounds the capacity fmrc up to a multiple of it, and setcolcount_i
 * gives new columns that same capacity so that every column and fdbrowsinf stay equally long.
 */
#include "dbdyngridbase_unit.h"

#include "translate_unit.h"

#include <limits>
#include <utility>

std::string DbFormat(std::string text, std::initializer_list<std::string> args) {
    return FormatText(std::move(text), args);
}

std::string DbAsciiUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string DbAsciiLower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool DbIsNumber(std::string_view text, int64_t* value) {
    if (text.empty())
        return false;
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // The bound is checked before multiplying, so result*10+digit can never overflow: with
        // result 922337203685477580, digit 7 passes ((max-7)/10 equals it) and yields the 64-bit
        // maximum, while digit 8 fails.
        if (result > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    if (value != nullptr)
        *value = result;
    return true;
}

std::string cleanfield(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x09 || c == '\x1B')
            c = ' ';
    return result;
}

TDbDynGridBase::TDbDynGridBase(const std::string& setdebugname, TResultList* reportTo)
    : fcs_Base(std::make_unique<TExtCriticalSection>("TDbDynGrid " + setdebugname + " cs_Base")),
      fdebugname(setdebugname), fresults(reportTo != nullptr ? reportTo : &fownresults) {}

TDbDynGridBase::~TDbDynGridBase() = default;

void TDbDynGridBase::DbWarning(const std::string& text) const {
    fresults->Add(TResult::Warning(text));
}

void TDbDynGridBase::DbInformation(const std::string& text) const {
    fresults->Add(TResult::Information(text));
}

void TDbDynGridBase::AssertLocked(const char* message, const char* sourceModule, int line) const {
    if (!fcs_Base->IsActive())
        AssertionFailure(message, sourceModule, line);
}

std::string TDbDynGridBase::SourceLine() const {
    return kDbLfCr + tr_("Quelle:") + fdebugname;
}

void TDbDynGridBase::RaiseGrowthStep(int64_t n) {
    int64_t step = kInitialGrowthStep;
    // Thresholds by row count: for example, n = 120000 selects 100000, while n = 40000 keeps the
    // initial 10000.
    if (n >= 1000001)
        step = 1000000;
    else if (n >= 500001)
        step = 500000;
    else if (n >= 100001)
        step = 100000;
    else if (n >= 50001)
        step = 50000;
    if (step > fdatamemblockcurrent)
        fdatamemblockcurrent = step;
}

void TDbDynGridBase::setcolcount_i(int64_t value) {
    AssertLocked("TDbDynGridBase.setcolcount_i() fcs_Base not active!", kSourceModule);
    if (value < 0) {
        DbWarning("TDbDynGrid: setcolcount: " + tr_("Wert unterschreitet 0!") + SourceLine());
        return;
    }
    if (value == colcount())
        return;
    // New columns get fmrc rows at once; shrinking to zero columns makes rowcount() report 0 while
    // ferc keeps its value.
    fdaten.resize(static_cast<std::size_t>(value));
    if (value > 0) {
        fdbrowsinf.resize(static_cast<std::size_t>(fmrc));
        for (dbrowdatatype& column : fdaten)
            column.resize(static_cast<std::size_t>(fmrc));
    }
}

void TDbDynGridBase::setrowcount_i(int64_t value) {
    AssertLocked("TDbDynGridBase.setrowcount_i() fcs_Base not active!", kSourceModule);
    if (value < 0) {
        DbWarning("TDbDynGrid: setrowcount: " + tr_("Wert unterschreitet 0!") + SourceLine());
        return;
    }
    if (value == ferc)
        return;
    ferc = value;
    RaiseGrowthStep(value);
    // Rounds up to a whole number of growth steps: 12345 rows with a step of 10000 give a capacity
    // of 20000, and 0 rows give 0. The step starts at 10000 and RaiseGrowthStep never lowers it,
    // so the division is by a positive number.
    const int64_t capacity =
        (value + fdatamemblockcurrent - 1) / fdatamemblockcurrent * fdatamemblockcurrent;
    // The arrays are resized only when the rounded capacity changes, so lowering the row count
    // within the same block leaves the old cell values behind ferc.
    if (capacity != fmrc) {
        fmrc = capacity;
        fdbrowsinf.resize(static_cast<std::size_t>(fmrc));
        for (dbrowdatatype& column : fdaten)
            column.resize(static_cast<std::size_t>(fmrc));
    }
}
