#pragma once
// DuckDB connections: a database file, or a folder of data files served by
// an in-memory database whose views stand for the files. Each is opened
// sandboxed (extensions neither installed nor loaded, files reachable only
// inside the sandbox, settings locked) and kept behind one lock; every
// operation runs on the runtime's blocking pool holding that lock.
#include <duckdb.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "async/runtime.hpp"
#include "db/database.hpp"
#include "db/drivers/duck_views.hpp"
#include "error/error.hpp"
#include "sql/query_result.hpp"

namespace trelvin::db {

// One DuckDB database and its one connection, closed together.
class DuckConnection {
public:
    DuckConnection(duckdb_database db, duckdb_connection conn) : db_(db), conn_(conn) {}
    DuckConnection(DuckConnection&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), conn_(std::exchange(other.conn_, nullptr)) {}
    DuckConnection& operator=(DuckConnection&&) = delete;
    DuckConnection(const DuckConnection&) = delete;
    ~DuckConnection();

    duckdb_connection get() const { return conn_; }

private:
    duckdb_database db_;
    duckdb_connection conn_;
};

struct DuckDatabase {
    DuckConnection connection;
    // The canonical data folder; absent for a database file.
    std::optional<std::filesystem::path> folder;
    ViewTable views;
};

// The shared form of an open DuckDB database; dropping the last reference
// closes it.
struct SharedDuck {
    explicit SharedDuck(DuckDatabase d) : db(std::move(d)) {}
    std::mutex mutex;  // held for each whole operation, on the blocking pool
    DuckDatabase db;
};
using DuckRef = std::shared_ptr<SharedDuck>;

// CoreError Database with DuckDB's text.
CoreError duck_error(std::string text);

// Runs a text of one or more statements, results dropped.
Result<void> run_duck_batch(duckdb_connection connection, const std::string& sql);

// Blocking: opens the file or folder at `path` (made canonical first) with
// its sandbox, and makes the folder's views.
Result<DuckDatabase> open_duckdb(const std::string& path, bool read_only);

// Blocking, with the database locked. The rows of one reading statement
// (SELECT or EXPLAIN as DuckDB sees it), reading stopped after the chunk
// that holds row max_rows + 1 (`to_end`: made to its end, the rest dropped).
Result<sql::QueryResult> query_rows(DuckDatabase& db, const std::string& sql, std::uint64_t max_rows,
                                    bool to_end = false);
// The count of rows one statement changed.
Result<sql::QueryResult> execute_count(DuckDatabase& db, const std::string& sql);

boost::asio::awaitable<Result<DuckRef>> open_duckdb_async(async::Runtime& rt, std::string path,
                                                          bool read_only);

// work(DuckDatabase&) -> Result<T>, on the statement pool with
// the database locked. A failure of the blocking task itself becomes CoreError
// Database with its text.
template <typename F, typename R = std::invoke_result_t<F&, DuckDatabase&>>
boost::asio::awaitable<R> with_duck_database(async::Runtime& rt, DuckRef database, F work) {
    auto job = [database = std::move(database), work = std::move(work)]() mutable -> R {
        std::lock_guard lock(database->mutex);
        return work(database->db);
    };
    try {
        co_return co_await rt.run_statement(std::move(job));
    } catch (const std::exception& e) {
        co_return std::unexpected(CoreError::database(e.what()));
    }
}

// One statement: a read gives its rows, a write or ddl its count (kept:
// DuckDB commits it). Refusals of the statement checks come first.
// `as_write`: a read runs in a transaction that may write, to its end, and
// is committed (an approved read that may act).
boost::asio::awaitable<Result<sql::QueryResult>> run_duck_statement(async::Runtime& rt, DuckRef database,
                                                                    std::string sql, std::uint64_t max_rows,
                                                                    bool as_write = false);

// The UPDATE with its values bound, in a transaction committed only when it
// matched exactly one row; the rows it matched.
boost::asio::awaitable<Result<std::uint64_t>> update_one_duck_row(async::Runtime& rt, DuckRef database,
                                                                  std::string sql, BoundValues values);

// The statement inside a transaction that is always rolled back, with the
// rows of after_sql as the statement left them.
boost::asio::awaitable<Result<sql::QueryResult>> preview_duck_write(async::Runtime& rt, DuckRef database,
                                                                    std::string statement,
                                                                    std::string after_sql,
                                                                    std::uint64_t max_rows);

}  // namespace trelvin::db
