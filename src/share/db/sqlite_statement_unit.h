#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One prepared SQLite statement: values are only ever bound, never written into the SQL. Every
// failure raises TError with SQLite's text, or calls TError::Raise(db) where TError has one (to
// tell failures apart by SQLite's code); the user of the statement links SQLite.
template <typename TError> class TSqliteStatement {
public:
    // prepareFlags: e.g. SQLITE_PREPARE_PERSISTENT for a statement kept and reused.
    TSqliteStatement(sqlite3* db, const char* sql, unsigned prepareFlags = 0) : fDb(db) {
        if (sqlite3_prepare_v3(db, sql, -1, prepareFlags, &fStatement, nullptr) != SQLITE_OK)
            Fail();
    }
    ~TSqliteStatement() { sqlite3_finalize(fStatement); }
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    TSqliteStatement& Bind(int index, std::int64_t value) {
        Check(sqlite3_bind_int64(fStatement, index, value));
        return *this;
    }
    TSqliteStatement& Bind(int index, const std::string& value) {
        Check(sqlite3_bind_text64(fStatement, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
        return *this;
    }
    TSqliteStatement& Bind(int index, std::span<const std::uint8_t> value) {
        Check(sqlite3_bind_blob64(fStatement, index, value.data(), value.size(), SQLITE_TRANSIENT));
        return *this;
    }
    TSqliteStatement& BindNull(int index) {
        Check(sqlite3_bind_null(fStatement, index));
        return *this;
    }
    // True while a row is there.
    bool Step() {
        const int result = sqlite3_step(fStatement);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            Fail();
        return false;
    }
    // Ready to run again, with no values bound.
    void Reset() {
        sqlite3_reset(fStatement);
        sqlite3_clear_bindings(fStatement);
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(fStatement, column); }
    bool IsNull(int column) const { return sqlite3_column_type(fStatement, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(fStatement, column);
        return text != nullptr
                   ? std::string(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(sqlite3_column_bytes(fStatement, column)))
                   : std::string();
    }
    std::vector<std::uint8_t> Blob(int column) const {
        const auto* data =
            static_cast<const std::uint8_t*>(sqlite3_column_blob(fStatement, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(fStatement, column));
        return data != nullptr ? std::vector<std::uint8_t>(data, data + size)
                               : std::vector<std::uint8_t>();
    }

private:
    void Check(int result) const {
        if (result != SQLITE_OK)
            Fail();
    }
    [[noreturn]] void Fail() const {
        if constexpr (requires { TError::Raise(fDb); })
            TError::Raise(fDb);
        else
            throw TError(sqlite3_errmsg(fDb));
    }

    sqlite3* fDb;
    sqlite3_stmt* fStatement = nullptr;
};
