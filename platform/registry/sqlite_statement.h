// A cached prepared statement in use: bound, stepped, then reset (and its
// bindings cleared) when the scope ends, ready for its next use. Belongs
// to the thread that holds the statement's connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "platform/win32_types.h"

namespace vemo::platform {

class SqliteStatement {
public:
    explicit SqliteStatement(sqlite3_stmt* statement)
        : statement_(statement)
    {
    }
    ~SqliteStatement()
    {
        if (statement_ != nullptr) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Text and blobs must outlive the statement's use (they are not copied).
    void bind(int index, std::string_view text)
    {
        sqlite3_bind_text(statement_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
            SQLITE_STATIC);
    }
    void bind(int index, std::int64_t number) { sqlite3_bind_int64(statement_, index, number); }
    void bindBlob(int index, const void* data, DWORD size)
    {
        if (size == 0) {
            sqlite3_bind_zeroblob(statement_, index, 0);
        } else {
            sqlite3_bind_blob(statement_, index, data, static_cast<int>(size), SQLITE_STATIC);
        }
    }
    // A statement that failed to prepare (already reported) fails its step
    // with SQLITE_MISUSE, which the hive reports as an I/O failure.
    int step() { return statement_ != nullptr ? sqlite3_step(statement_) : SQLITE_MISUSE; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string_view text(int column) const
    {
        auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return bytes ? std::string_view(bytes, sqlite3_column_bytes(statement_, column)) : std::string_view();
    }
    const void* blob(int column) const { return sqlite3_column_blob(statement_, column); }
    DWORD bytes(int column) const { return static_cast<DWORD>(sqlite3_column_bytes(statement_, column)); }

private:
    sqlite3_stmt* statement_;
};

} // namespace vemo::platform
