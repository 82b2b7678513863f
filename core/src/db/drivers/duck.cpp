/*
 * Opens DuckDB databases through the C API and runs statements on them, turning failures into
 * CoreError results. open_duckdb builds the handles, applies the sandbox and then fills the
 * folder's views. The awaitable statement functions each pack their work into a lambda that
 * refreshes the views first and then runs the SQL; with_duck_database executes that lambda on the
 * pool with the database locked. query_rows, execute_count and execute_bound_count begin no
 * transaction themselves, so whether a change is kept is decided by their caller. C handles sit in
 * small guards, so an early error return still releases them.
 */
#include "db/drivers/duck.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "db/drivers/duck_render.hpp"
#include "error/try.hpp"
#include "sql/dialect.hpp"
#include "sql/statement_kind.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace {

namespace fs = std::filesystem;

// Frees the configuration on whichever path open_duckdb returns; the opened database does not need
// it afterwards.
struct ConfigGuard {
    duckdb_config config = nullptr;
    ~ConfigGuard() { duckdb_destroy_config(&config); }
};

// DuckDB requires the destroy call even when preparing failed, because the failed statement object
// still carries the error text.
struct PreparedGuard {
    duckdb_prepared_statement stmt = nullptr;
    ~PreparedGuard() { duckdb_destroy_prepare(&stmt); }
};

// `live` is set just before the result is handed to DuckDB. A failed call fills the result too,
// with its error, so it must be destroyed in that case as well.
struct ResultGuard {
    duckdb_result result{};
    bool live = false;
    ~ResultGuard() {
        if (live) duckdb_destroy_result(&result);
    }
};

// Lives for one loop pass, so fetched chunks do not pile up in memory while a long result is read.
struct ChunkGuard {
    duckdb_data_chunk chunk;
    ~ChunkGuard() { duckdb_destroy_data_chunk(&chunk); }
};

// The logical types returned for result columns belong to the caller and are needed until the last
// row is rendered, so they are released together.
struct TypesGuard {
    std::vector<duckdb_logical_type> types;
    ~TypesGuard() {
        for (auto& t : types) duckdb_destroy_logical_type(&t);
    }
};

// Copies the text, because DuckDB's error pointers belong to the object that a guard is about to
// destroy. Building a std::string from a null pointer would be undefined, hence the fallback.
std::string text_or(const char* text, std::string_view fallback) {
    return text ? std::string(text) : std::string(fallback);
}

// Makes a text fit between single quotes in SQL: a folder named O'Brien becomes O''Brien, which
// DuckDB reads back as one quote.
std::string single_quotes_doubled(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

// The settings every DuckDB connection runs with. Statements reach files
// only inside the data folder, or, for a database file, nothing but the
// file itself (never its neighbours).
std::string sandbox_batch(const fs::path& canonical, bool folder) {
    std::string place = single_quotes_doubled(util::from_utf8_lossy(canonical.native()));
    // The place is set as a one-element list. The folder /data/sales gives ['/data/sales/'], while
    // the file /data/a.duckdb is listed exactly as it is.
    std::string allowed = folder ? fmt::format("SET allowed_directories = ['{}/'];", place)
                                 : fmt::format("SET allowed_paths = ['{}'];", place);
    // The order matters. DuckDB refuses to change the allowed places once external access is off,
    // and after lock_configuration it refuses further SET statements, so the lock comes last.
    return "SET autoinstall_known_extensions = false;"
           "SET autoload_known_extensions = false;"
           "SET allow_community_extensions = false;" +
           allowed +
           "SET enable_external_access = false;"
           "SET lock_configuration = true;";
}

// The returned handle is the one held by `guard`, not a second owner. The caller's guard must
// therefore outlive each use of the statement.
Result<duckdb_prepared_statement> prepare(duckdb_connection conn, const std::string& sql,
                                          PreparedGuard& guard) {
    if (duckdb_prepare(conn, sql.c_str(), &guard.stmt) == DuckDBError)
        return std::unexpected(
            duck_error(text_or(duckdb_prepare_error(guard.stmt), "could not prepare the statement")));
    return guard.stmt;
}

}  // namespace

// The connection is closed before the database it belongs to. A moved-from object holds two nulls
// and closes nothing.
DuckConnection::~DuckConnection() {
    if (conn_) duckdb_disconnect(&conn_);
    if (db_) duckdb_close(&db_);
}

CoreError duck_error(std::string text) { return CoreError::database(std::move(text)); }

// Runs the statements in order and stops at the first that fails. Outside a transaction, the
// effects of those before it remain.
Result<void> run_duck_batch(duckdb_connection connection, const std::string& sql) {
    ResultGuard r;
    r.live = true;
    if (duckdb_query(connection, sql.c_str(), &r.result) == DuckDBError)
        return std::unexpected(duck_error(text_or(duckdb_result_error(&r.result), "the statement failed")));
    return {};
}

// Canonicalizing first resolves symbolic links, so the sandbox names the real place. It also makes
// a missing path an error here, where DuckDB would otherwise create a new, empty file.
Result<DuckDatabase> open_duckdb(const std::string& path, bool read_only) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec)
        return std::unexpected(CoreError::database(fmt::format("{}: {}", path, os_error_text(ec.value()))));
    bool folder = fs::is_directory(canonical, ec);

    ConfigGuard config;
    if (duckdb_create_config(&config.config) == DuckDBError)
        return std::unexpected(duck_error("could not create a DuckDB configuration"));
    // The sandbox batch sets these again, but it can only run once a connection exists. Setting
    // them here makes them hold while the database is being opened too.
    for (const char* name : {"autoinstall_known_extensions", "autoload_known_extensions"})
        if (duckdb_set_config(config.config, name, "0") == DuckDBError)
            return std::unexpected(duck_error(fmt::format("could not set {}", name)));
    // Only a database file takes the read-only mode. DuckDB cannot open an in-memory database
    // read-only, so for a folder `read_only` has no effect.
    if (!folder && read_only && duckdb_set_config(config.config, "access_mode", "READ_ONLY") == DuckDBError)
        return std::unexpected(duck_error("could not set access_mode"));

    duckdb_database db = nullptr;
    char* open_error = nullptr;
    // The error text is allocated by DuckDB, so it is copied first and then released with
    // duckdb_free.
    if (duckdb_open_ext(folder ? ":memory:" : canonical.c_str(), &db, config.config, &open_error) ==
        DuckDBError) {
        std::string text = text_or(open_error, "could not open the database");
        duckdb_free(open_error);
        return std::unexpected(duck_error(std::move(text)));
    }
    duckdb_connection conn = nullptr;
    if (duckdb_connect(db, &conn) == DuckDBError) {
        // No DuckConnection owns the handles yet, so the database has to be closed by hand on this
        // path.
        duckdb_close(&db);
        return std::unexpected(duck_error("could not connect to the database"));
    }
    // From here `out` owns both handles, and a failing sandbox batch closes them on return. The
    // raw `conn` stays usable meanwhile. The views come after the batch, so they are made with the
    // sandbox already in force.
    DuckDatabase out{DuckConnection(db, conn), folder ? std::optional(canonical) : std::nullopt, {}};
    TRY_VOID(run_duck_batch(conn, sandbox_batch(canonical, folder)));
    refresh_views(conn, out.folder, out.views);
    return out;
}

// Prepares, checks, then streams one statement. The caller holds the lock and has begun any
// transaction the statement needs.
Result<sql::QueryResult> query_rows(DuckDatabase& db, const std::string& sql, std::uint64_t max_rows,
                                    bool to_end) {
    PreparedGuard prepared;
    auto stmt = TRY(prepare(db.connection.get(), sql, prepared));
    // No values are bound here, so a statement with placeholders is refused before it runs.
    if (idx_t n = duckdb_nparams(stmt); n > 0)
        return std::unexpected(CoreError::database(
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", 0, n)));
    // The read-only check of a read: DuckDB itself says what the statement is.
    auto type = duckdb_prepared_statement_type(stmt);
    // Producing rows is not enough to pass: INSERT ... RETURNING yields rows, but its type is
    // INSERT, so it is refused before execution.
    if (type != DUCKDB_STATEMENT_TYPE_SELECT && type != DUCKDB_STATEMENT_TYPE_EXPLAIN)
        return std::unexpected(CoreError::sql_rejected(
            "DuckDB reports that this statement is not a query; it was not run as a read"));

    duckdb_pending_result pending = nullptr;
    // A streaming result computes rows as chunks are fetched, which is what lets a small max_rows
    // cut a large query short. The pending handle must be destroyed on failure too, after its
    // error text is copied.
    if (duckdb_pending_prepared_streaming(stmt, &pending) == DuckDBError) {
        std::string text = text_or(duckdb_pending_error(pending), "the statement failed");
        duckdb_destroy_pending(&pending);
        return std::unexpected(duck_error(std::move(text)));
    }
    ResultGuard res;
    res.live = true;
    duckdb_state executed = duckdb_execute_pending(pending, &res.result);
    duckdb_destroy_pending(&pending);
    if (executed == DuckDBError)
        return std::unexpected(duck_error(text_or(duckdb_result_error(&res.result), "the statement failed")));

    sql::QueryResult out;
    idx_t cols = duckdb_column_count(&res.result);
    TypesGuard types;
    for (idx_t c = 0; c < cols; ++c) {
        out.columns.emplace_back(text_or(duckdb_column_name(&res.result, c), ""));
        types.types.push_back(duckdb_column_logical_type(&res.result, c));
    }
    // Rows are turned into text as each chunk arrives; no chunk is fetched
    // after the one holding row max_rows + 1.
    while (out.rows.size() <= max_rows) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(res.result);
        // A null chunk means either the end or a failure midway. Only the result's error text
        // tells them apart, and without this check a broken read would pass as a complete one.
        if (!chunk) {
            if (const char* failed = duckdb_result_error(&res.result))
                return std::unexpected(duck_error(failed));
            break;
        }
        ChunkGuard guard{chunk};
        idx_t size = duckdb_data_chunk_get_size(chunk);
        std::vector<duckdb_vector> vectors;
        for (idx_t c = 0; c < cols; ++c) vectors.push_back(duckdb_data_chunk_get_vector(chunk, c));
        // One row beyond the limit is kept as proof that more exist. With max_rows 100, this loop
        // stops inside the chunk once 101 rows are held.
        for (idx_t r = 0; r < size && out.rows.size() <= max_rows; ++r) {
            std::vector<std::string> row;
            row.reserve(cols);
            // Both stay empty for a row without such cells, so flags cost nothing in the usual
            // case. The first hit sizes them to the column count; later resizes to the same size
            // keep the flags already set.
            std::vector<bool> nulls, unrenderable;
            for (idx_t c = 0; c < cols; ++c) {
                auto text = render_duck_value(vectors[c], types.types[c], r);
                if (!text) {
                    unrenderable.resize(cols);
                    unrenderable[c] = true;
                }
                row.push_back(text ? std::move(*text) : std::string(sql::kUnrenderable));
                // A null cell is rendered as the text NULL, just like a string with that content.
                // This flag is what distinguishes them.
                uint64_t* validity = duckdb_vector_get_validity(vectors[c]);
                if (validity && !duckdb_validity_row_is_valid(validity, r)) {
                    nulls.resize(cols);
                    nulls[c] = true;
                }
            }
            if (!nulls.empty()) {
                // Runs before the row is added, so rows.size() is this row's own index. If row 5
                // is the first with a null, entries 0 to 4 are filled with empty vectors and its
                // flags land at index 5.
                out.nulls.resize(out.rows.size());
                out.nulls.push_back(std::move(nulls));
            }
            if (!unrenderable.empty()) {
                out.unrenderable.resize(out.rows.size());
                out.unrenderable.push_back(std::move(unrenderable));
            }
            out.rows.push_back(std::move(row));
        }
    }
    // The rest of a statement run to its end is made and dropped.
    while (to_end) {
        // Fetching is what drives a streamed statement forward, so its remaining work, and any
        // error in it, happens only through these calls.
        duckdb_data_chunk chunk = duckdb_fetch_chunk(res.result);
        if (!chunk) {
            if (const char* failed = duckdb_result_error(&res.result))
                return std::unexpected(duck_error(failed));
            break;
        }
        ChunkGuard guard{chunk};
    }
    // Drops the extra row. A result of exactly max_rows rows never reaches this branch and is not
    // marked truncated.
    if (out.rows.size() > max_rows) {
        out.rows.resize(static_cast<std::size_t>(max_rows));
        out.truncated = true;
    }
    // Gives a flag table that is in use one entry per kept row, cutting the dropped row's entry or
    // padding for later rows without flags. An empty table stays empty, meaning no cell was
    // flagged.
    if (!out.nulls.empty()) out.nulls.resize(out.rows.size());
    if (!out.unrenderable.empty()) out.unrenderable.resize(out.rows.size());
    out.row_count = out.rows.size();
    return out;
}

// Begins no transaction. Called outside one, DuckDB commits the change by itself; inside one, the
// caller's COMMIT or ROLLBACK decides.
Result<sql::QueryResult> execute_count(DuckDatabase& db, const std::string& sql) {
    PreparedGuard prepared;
    auto stmt = TRY(prepare(db.connection.get(), sql, prepared));
    ResultGuard res;
    res.live = true;
    if (duckdb_execute_prepared(stmt, &res.result) == DuckDBError)
        return std::unexpected(duck_error(text_or(duckdb_result_error(&res.result), "the statement failed")));
    return sql::rows_affected_result(duckdb_rows_changed(&res.result));
}

// DuckDB counts every row an UPDATE matched, changed or not.
Result<std::uint64_t> execute_bound_count(DuckDatabase& db, const std::string& sql,
                                          const BoundValues& values) {
    PreparedGuard prepared;
    auto stmt = TRY(prepare(db.connection.get(), sql, prepared));
    for (std::size_t k = 0; k < values.size(); ++k) {
        // DuckDB numbers parameters from 1, so values[0] goes to parameter 1. Present values are
        // bound as text with an explicit length, and absent ones as SQL NULL.
        const idx_t at = k + 1;
        duckdb_state bound = values[k]
                                 ? duckdb_bind_varchar_length(stmt, at, values[k]->data(), values[k]->size())
                                 : duckdb_bind_null(stmt, at);
        if (bound == DuckDBError)
            return std::unexpected(
                duck_error(text_or(duckdb_prepare_error(stmt), "a value could not be bound")));
    }
    ResultGuard res;
    res.live = true;
    if (duckdb_execute_prepared(stmt, &res.result) == DuckDBError)
        return std::unexpected(duck_error(text_or(duckdb_result_error(&res.result), "the statement failed")));
    return duckdb_rows_changed(&res.result);
}

// Opening needs no lock, since nobody else can hold the database until the shared pointer is
// returned. An exception from the task becomes an ordinary database error.
boost::asio::awaitable<Result<DuckRef>> open_duckdb_async(async::Runtime& rt, std::string path,
                                                          bool read_only) {
    auto job = [path = std::move(path), read_only]() -> Result<DuckRef> {
        auto db = TRY(open_duckdb(path, read_only));
        return std::make_shared<SharedDuck>(std::move(db));
    };
    try {
        co_return co_await rt.run_blocking(std::move(job));
    } catch (const std::exception& e) {
        co_return std::unexpected(CoreError::database(e.what()));
    }
}

boost::asio::awaitable<Result<sql::QueryResult>> run_duck_statement(async::Runtime& rt, DuckRef database,
                                                                    std::string sql, std::uint64_t max_rows,
                                                                    bool as_write) {
    // Classified before the SQL is moved into the lambda and before the pool is involved, so a
    // refused statement never waits for the lock.
    auto kind = CO_TRY(sql::classify_statement(sql, sql::Driver::duckdb));
    auto work = [sql = std::move(sql), max_rows, read = kind == sql::StatementKind::read,
                 as_write](DuckDatabase& db) -> Result<sql::QueryResult> {
        // Done before a transaction begins. Inside one, a later ROLLBACK would undo the view
        // changes in DuckDB while db.views still recorded them.
        refresh_views(db.connection.get(), db.folder, db.views);
        if (!read) return execute_count(db, sql);
        duckdb_connection conn = db.connection.get();
        if (as_write) {
            TRY_VOID(run_duck_batch(conn, "BEGIN TRANSACTION"));
            // Runs to the end even when max_rows cuts the rows, because a commit after a partial
            // fetch could keep only part of the statement's effects. If COMMIT fails, its error
            // replaces the rows.
            auto result = query_rows(db, sql, max_rows, true);
            if (!result) {
                TRY_VOID(run_duck_batch(conn, "ROLLBACK"));
                return result;
            }
            TRY_VOID(run_duck_batch(conn, "COMMIT"));
            return result;
        }
        // Like the other drivers, a read cannot write even if misclassified.
        TRY_VOID(run_duck_batch(conn, "BEGIN TRANSACTION READ ONLY"));
        auto result = query_rows(db, sql, max_rows);
        // Reached after a failed query as well, so the shared connection is not left inside an
        // open transaction. The streamed result is already destroyed when query_rows returns.
        TRY_VOID(run_duck_batch(conn, "ROLLBACK"));
        return result;
    };
    co_return co_await with_duck_database(rt, std::move(database), std::move(work));
}

boost::asio::awaitable<Result<std::uint64_t>> update_one_duck_row(async::Runtime& rt, DuckRef database,
                                                                  std::string sql, BoundValues values) {
    auto work = [sql = std::move(sql),
                 values = std::move(values)](DuckDatabase& db) -> Result<std::uint64_t> {
        refresh_views(db.connection.get(), db.folder, db.views);
        duckdb_connection conn = db.connection.get();
        TRY_VOID(run_duck_batch(conn, "BEGIN TRANSACTION"));
        auto matched = execute_bound_count(db, sql, values);
        // Zero or two matched rows, or an error, lead to ROLLBACK. The count is still returned as
        // a success, so the caller must compare it with 1 to know whether the change was kept.
        TRY_VOID(run_duck_batch(conn, matched && *matched == 1 ? "COMMIT" : "ROLLBACK"));
        return matched;
    };
    co_return co_await with_duck_database(rt, std::move(database), std::move(work));
}

boost::asio::awaitable<Result<sql::QueryResult>> preview_duck_write(async::Runtime& rt, DuckRef database,
                                                                    std::string statement,
                                                                    std::string after_sql,
                                                                    std::uint64_t max_rows) {
    auto work = [statement = std::move(statement), after_sql = std::move(after_sql),
                 max_rows](DuckDatabase& db) -> Result<sql::QueryResult> {
        refresh_views(db.connection.get(), db.folder, db.views);
        duckdb_connection conn = db.connection.get();
        TRY_VOID(run_duck_batch(conn, "BEGIN TRANSACTION"));
        auto result = execute_count(db, statement);
        // Runs in the same transaction and therefore sees the uncommitted change. It is skipped
        // when the statement failed, and after_sql must itself be a query or query_rows refuses
        // it.
        if (result) result = query_rows(db, after_sql, max_rows);
        // Always rolled back, whatever the statement gave.
        TRY_VOID(run_duck_batch(conn, "ROLLBACK"));
        return result;
    };
    co_return co_await with_duck_database(rt, std::move(database), std::move(work));
}

}  // namespace trelvin::db
