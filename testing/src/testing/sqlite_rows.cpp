/*
 * Two one-shot helpers: each opens its own connection, runs the SQL and closes it before
 * returning, so no state is kept between calls.
 */
#include "testing/sqlite_rows.hpp"

#include <sqlite3.h>

namespace trelvin::testing {

std::vector<std::string> sqlite_rows(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* stmt = nullptr;
    // Prepares only the first statement in `sql`.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            // A row of 1, NULL and 'a' becomes "1|NULL|a".
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i) row += "|";
                const auto* text = sqlite3_column_text(stmt, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(row);
        }
    }
    // Comes before the close, which would refuse while a statement is open; a null statement is
    // fine.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

std::string sqlite_exec(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        std::string error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return error;
    }
    char* message = nullptr;
    std::string error;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
        error = message ? message : "failed";
    // `error` holds its own copy by now, so the message can go.
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
}

}  // namespace trelvin::testing
