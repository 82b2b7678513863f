#pragma once
// The query interface of an open database. Callers hold a shared reference
// and do not know whether it is an open pool, a DuckDB database or a
// connection handle that opens on demand.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "sql/dialect.hpp"
#include "sql/query_result.hpp"

namespace trelvin::db {

class FunctionCatalog;  // db/function_catalog.hpp

// Values bound to a statement's placeholders, in order; none is NULL. They
// travel apart from the text, so no escaping rule of the server matters.
using BoundValues = std::vector<std::optional<std::string>>;

// A statement run ahead of a read in the read's own transaction, with one
// text value bound to $1: the read runs only if it succeeds.
struct ReadCheck {
    std::string sql;
    std::string value;
};

// What a read behind a ReadCheck came to: its result; or none, and nothing
// of the read ran, with whether the check failed (else the database could
// not take the check along).
struct CheckedRead {
    std::optional<Result<sql::QueryResult>> result;
    bool check_failed = false;
};

class Database {
public:
    Database();
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    virtual sql::Driver driver() const = 0;
    virtual bool read_only() const = 0;
    // One statement: a read gives at most `limit` rows, a write or ddl its
    // count of affected rows.
    virtual boost::asio::awaitable<Result<sql::QueryResult>> query(std::string sql, std::uint64_t limit) = 0;
    // A read as query() makes it, behind `check` in the same round trip
    // where the database can; a wrapper passes it on as it passes on query.
    virtual boost::asio::awaitable<CheckedRead> query_checked(std::string sql, std::uint64_t limit,
                                                              ReadCheck check);
    // A read that was held because it may act, once approved: run as a
    // write is, in a transaction that may write and is committed, the
    // statement run to its end and its first `limit` rows kept (cut as they
    // are read, never by a setting that its routines' own queries would
    // obey as well). Pure: every database must say how, since a read-only
    // run would fail it after the person approved.
    virtual boost::asio::awaitable<Result<sql::QueryResult>> query_as_write(std::string sql,
                                                                            std::uint64_t limit) = 0;
    // Runs the write in a transaction that always ends in a roll-back and
    // gives the first `cap` rows of `after_sql` as the write left them.
    virtual boost::asio::awaitable<Result<sql::QueryResult>> preview_write(std::string sql,
                                                                           std::string after_sql,
                                                                           std::uint64_t cap) = 0;
    virtual boost::asio::awaitable<void> close() = 0;
    // One UPDATE with `values` bound to its placeholders ($1… on PostgreSQL,
    // ? elsewhere), in a transaction of its own that is committed only when
    // the statement matched exactly one row and rolled back otherwise; the
    // number of rows it matched.
    virtual boost::asio::awaitable<Result<std::uint64_t>> update_one_row(std::string sql, BoundValues values);

    // What is known of this database's functions and views, kept between
    // statements; a wrapper answers with the one of the database it wraps,
    // so a wrapper made per call never reads the catalog afresh.
    virtual FunctionCatalog& function_catalog() const { return *catalog_; }

    // How many statements it runs at once: a pool's size. Agents' shares are
    // cut from it, less the one kept for the person.
    virtual std::size_t connections() const { return kDefaultConnections; }
    static constexpr std::size_t kDefaultConnections = 4;
    // How many connections past its size its pool may open now, for agents'
    // statements that would otherwise wait on others' (PoolShares); fewer
    // again closes those that come back. Never blocks; nothing without a pool.
    virtual void allow_extra_connections(std::size_t) {}

protected:
    // For a wrapper that overrides function_catalog: it keeps none itself.
    struct KeepsNoCatalog {};
    explicit Database(KeepsNoCatalog);

private:
    std::unique_ptr<FunctionCatalog> catalog_;
};

}  // namespace trelvin::db
