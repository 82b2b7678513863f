#pragma once
// One connection of a client driver (PostgreSQL, MySQL, SQLite) behind one
// interface, and the statement rules every driver shares: one statement per
// call, reads inside a read-only transaction that is rolled back, reading
// stopped after the row limit, previews that always roll back.
//
// A ClientConnection is used by one thread at a time; every call blocks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/connection.hpp"
#include "db/database.hpp"
#include "db/value.hpp"
#include "error/error.hpp"
#include "sql/dialect.hpp"
#include "sql/query_result.hpp"

namespace trelvin::db {

inline constexpr std::chrono::milliseconds kReadTimeout = std::chrono::seconds(60);

// Where and how to connect, as keyword parameters.
struct ClientParams {
    sql::Driver driver = sql::Driver::postgres;
    // PostgreSQL and MySQL: the host, "localhost" when none is set; a text
    // beginning with "/" is a socket (PostgreSQL: folder, MySQL: file).
    std::string host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> user;  // absent when not set or empty
    std::optional<std::string> password;
    // The database name; for SQLite the file path or ":memory:".
    std::string database;
    config::SslMode ssl = config::SslMode::Prefer;  // the effective mode
    std::chrono::seconds connect_timeout{30};
    // How long one read may run, so that a read waiting on a lock cannot
    // hold a pooled connection for ever.
    std::chrono::milliseconds read_timeout = kReadTimeout;
};

ClientParams client_params(const config::ConnectionConfig& config, std::optional<std::string> password,
                           std::chrono::seconds connect_timeout,
                           std::chrono::milliseconds read_timeout = kReadTimeout);

// Rows as the driver handed them over: at most the asked number plus one.
struct RowSet {
    std::vector<std::string> columns;
    std::vector<Row> rows;
};

// Reading without a bound, for previews whose read-back query is bounded.
inline constexpr std::uint64_t kAllRows = UINT64_MAX;

// Work with the server that never blocks, for a caller that waits on the
// connection's socket itself instead of holding a thread while the server
// works: each advance() does what can be done at once and says what it
// waits for next. Given up before it is done, it gives the connection up.
class Exchange {
public:
    enum class Wait : std::uint8_t { readable, writable, done };
    virtual ~Exchange() = default;
    virtual Wait advance() = 0;
};

// The connection test (ping) as an exchange.
class TestExchange : public Exchange {
public:
    virtual bool passed() const = 0;
};

// read_result_at_once as an exchange.
class ReadExchange : public Exchange {
public:
    // Whether making the result from what arrived is long work (big rows),
    // better done on a thread of its own than on the waiting one.
    virtual bool heavy() const = 0;
    // Once done; called once.
    virtual Result<sql::QueryResult> result() = 0;
    // Once done: the read's ReadCheck failed, and nothing of the read ran.
    virtual bool check_failed() const { return false; }
};

class ClientConnection {
public:
    virtual ~ClientConnection() = default;

    // One statement run for its effect (BEGIN, ROLLBACK, SELECT 1), any rows
    // discarded.
    virtual Result<void> command(const std::string& sql) = 0;
    // One statement; the number of rows it changed (or returned).
    virtual Result<std::uint64_t> execute(const std::string& sql) = 0;
    // One UPDATE or DELETE with its values bound; the number of rows it
    // matched (on MySQL too, where the affected count leaves out rows that
    // already held the new values).
    virtual Result<std::uint64_t> execute_bound(const std::string& sql, const BoundValues& values) = 0;
    // One reading statement inside whatever transaction is open, reading
    // stopped once max_rows + 1 rows arrived (kAllRows: read to the end).
    virtual Result<RowSet> fetch(const std::string& sql, std::uint64_t max_rows) = 0;
    // One statement run to its end, as a write runs, its first max_rows + 1
    // rows kept and the rest read and dropped: for an approved read that
    // may act, whose effects must not stop where the rows shown do, and
    // whose routines' own queries a server-side row limit would cut too.
    virtual Result<RowSet> fetch_to_end(const std::string& sql, std::uint64_t max_rows) = 0;
    // The statement that opens a read-only transaction; empty when the
    // driver checks each statement instead.
    virtual std::string read_only_begin() const = 0;
    // The begin for one read: read_only_begin() unless the driver must plan
    // this statement in a transaction that may write (it is rolled back all
    // the same).
    virtual std::string read_begin(const std::string& sql) const {
        (void)sql;
        return read_only_begin();
    }
    // Statements run after read_only_begin that bound the read's running
    // time, and after its roll-back to lift the bound; empty for none.
    virtual std::string read_limit() const { return {}; }
    virtual std::string read_unlimit() const { return {}; }
    // The whole of read_statement (begin, limit, rows, roll-back) sent at
    // once where the driver can, saving a round trip per step; none where
    // it cannot, and the steps go one by one.
    virtual std::optional<Result<RowSet>> read_at_once(const std::string& sql, std::uint64_t max_rows) {
        (void)sql;
        (void)max_rows;
        return std::nullopt;
    }
    // read_result done at once where the driver can: the steps sent
    // together and the rows turned into texts as they are read, with no
    // values in between; none where it cannot.
    virtual std::optional<Result<sql::QueryResult>> read_result_at_once(const std::string& sql,
                                                                        std::uint64_t limit) {
        (void)sql;
        (void)limit;
        return std::nullopt;
    }
    // Nothing when `sql` may be previewed in a transaction, else the reason.
    virtual Result<void> check_preview(const std::string& sql);
    // A round trip to the server.
    virtual bool ping() = 0;
    // The same round trip given up at `deadline`, for drivers that can
    // bound it (bounds_ping); a connection that fails it is given up.
    virtual bool bounds_ping() const { return false; }
    virtual bool ping_until(std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        return ping();
    }
    // Makes the connection ready for its next borrower (a transaction left
    // open is rolled back); false when it cannot be or was given up, and it
    // is then closed instead of pooled.
    virtual bool reset() = 0;
    // Gives the connection up: it is closed instead of pooled.
    virtual void discard() = 0;

    // The socket the exchanges below wait on.
    virtual int socket() const { return -1; }
    // Whether the socket, between statements, shows nothing: no hang-up,
    // no error, no bytes the server sent unasked (its notice that it ends
    // the session among them). False without a socket.
    virtual bool looks_open() const;
    // Something that asks the server to stop whatever statement this
    // connection runs then, callable from any thread while it runs and
    // blocking for a round trip; made before the statement starts. Empty
    // when the driver cannot: the statement then runs to its end.
    virtual std::function<void()> canceller() { return {}; }
    // read_result_at_once as an exchange where the driver can do it without
    // blocking, with the connection test that goes before it; none where it
    // cannot, and the read is made with the calls above.
    virtual std::unique_ptr<ReadExchange> read_result_exchange(const std::string& sql, std::uint64_t limit) {
        (void)sql;
        (void)limit;
        return nullptr;
    }
    // read_result_exchange with `check` run first in the read's transaction
    // and in its round trip; none where the driver cannot.
    virtual std::unique_ptr<ReadExchange> checked_read_exchange(const std::string& sql, std::uint64_t limit,
                                                                const ReadCheck& check) {
        (void)sql;
        (void)limit;
        (void)check;
        return nullptr;
    }
    virtual std::unique_ptr<TestExchange> test_exchange() { return nullptr; }
    // Whether reset() would answer without a round trip (or closing).
    virtual bool resets_at_once() const { return false; }
};

// execute_bound inside a transaction of its own, committed only when the
// statement matched exactly one row; the rows it matched.
Result<std::uint64_t> update_exactly_one(ClientConnection& conn, const std::string& sql,
                                         const BoundValues& values);

// Opens one connection of the params' driver.
Result<std::unique_ptr<ClientConnection>> connect_client(const ClientParams& params);

// A reading statement in a read-only transaction that is rolled back.
Result<RowSet> read_statement(ClientConnection& conn, const std::string& sql, std::uint64_t max_rows);

// read_statement's rows as rows_to_result gives them.
Result<sql::QueryResult> read_result(ClientConnection& conn, const std::string& sql, std::uint64_t limit);

// An approved read that may act, run where a write runs: in a transaction
// that may write, read to its end (fetch_to_end) and committed; rolled
// back when it fails. Its first `limit` rows as rows_to_result gives them.
Result<sql::QueryResult> read_as_write(ClientConnection& conn, const std::string& sql, std::uint64_t limit);

// The write in a transaction, the rows of after_sql read in it, then always
// a roll-back.
Result<RowSet> preview_statement(ClientConnection& conn, const std::string& sql,
                                 const std::string& after_sql);

// The QueryResult of rows read with a limit: the first `limit` rows
// rendered, truncated when one more arrived, columns only when a row is
// kept.
sql::QueryResult rows_to_result(RowSet rows, std::uint64_t limit);

// Building such a result row by row: a kept row's texts with the columns
// that are SQL NULL or have no text (each empty when none is), then the
// end, which takes the columns when a row was kept.
void add_result_row(sql::QueryResult& out, std::vector<std::string> texts, std::vector<bool> nulls,
                    std::vector<bool> unrenderable);
void finish_result(sql::QueryResult& out, std::vector<std::string> columns);

}  // namespace trelvin::db
