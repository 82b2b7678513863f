#pragma once
// A thin owner of SQLite handles: a connection, its prepared statements and
// transactions, every failure turned into a Database error carrying
// SQLite's own message.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace trelvin::sqlite {

class Statement;

class Connection {
public:
    // `flags` are sqlite3_open_v2's (SQLITE_OPEN_READWRITE, SQLITE_OPEN_CREATE…).
    static Result<Connection> open(const std::filesystem::path& path, int flags);

    Connection(Connection&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return db_; }

    // Runs one or several statements separated by semicolons, rows ignored.
    Result<void> exec(const std::string& sql);
    // The first statement of `sql`; the rest of the text is ignored.
    Result<Statement> prepare(std::string_view sql);
    // As prepare, for a text run again and again: prepared once for this
    // connection and kept, it comes back reset and without bindings when the
    // statement ends. Asked for while it is held, the text is prepared anew.
    Result<Statement> prepare_cached(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    // The Database error for the connection's latest failure.
    CoreError error() const;

private:
    friend class Statement;
    struct Cached {
        std::string sql;
        sqlite3_stmt* stmt = nullptr;
        bool held = false;
        // The connection closed while the statement was held: its holder
        // finalizes it.
        bool orphaned = false;
    };
    explicit Connection(sqlite3* db) : db_(db) {}
    void close();

    sqlite3* db_ = nullptr;
    std::vector<std::shared_ptr<Cached>> cache_;
};

class Statement {
public:
    Statement(Statement&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), cached_(std::move(other.cached_)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are 1-based; an absent optional binds NULL. Texts are copied.
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    // The bytes as a BLOB, copied.
    Result<void> bind_blob(int index, std::string_view bytes);
    Result<void> bind_null(int index);
    // Passes `pointer` to an SQL function of ours, which reads it back with
    // sqlite3_value_pointer under the same `type` (a text that lives for
    // ever); to SQL itself the parameter is NULL.
    Result<void> bind_pointer(int index, void* pointer, const char* type);
    template <typename T>
    Result<void> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    // True when a row is ready to read, false when the statement is done.
    Result<bool> step();
    // Steps through to the end.
    Result<void> run();
    // Ready to step again with the same bindings.
    void reset();

    int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
    bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }
    std::int64_t column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double column_double(int col) const { return sqlite3_column_double(stmt_, col); }
    // Valid until the next step, reset or column read of another type.
    std::string_view column_text(int col) const;
    // The value's bytes (a TEXT gives its UTF-8, NULL nothing); valid as
    // column_text is.
    std::string_view column_blob(int col) const;
    std::optional<std::int64_t> column_optional_int64(int col) const;
    std::optional<double> column_optional_double(int col) const;
    std::optional<std::string> column_optional_text(int col) const;
    std::optional<std::string> column_optional_blob(int col) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Result<void> check_bind(int rc);
    // Finalizes the statement, or gives a kept one back to its connection.
    void release();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<Connection::Cached> cached_;
};

// BEGIN now; ROLLBACK when it ends without commit() having succeeded.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn);

    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

}  // namespace trelvin::sqlite
