#pragma once
// The query interface of an open database. Callers hold a shared reference
// and do not know whether it is an open pool, a DuckDB database or a
// connection handle that opens on demand.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "error/error.hpp"
#include "sql/dialect.hpp"
#include "sql/query_result.hpp"

namespace trelvin::db {

class Database {
public:
    virtual ~Database() = default;

    virtual sql::Driver driver() const = 0;
    virtual bool read_only() const = 0;
    // One statement: a read gives at most `limit` rows, a write or ddl its
    // count of affected rows.
    virtual boost::asio::awaitable<Result<sql::QueryResult>> query(std::string sql, std::uint64_t limit) = 0;
    // Runs the write in a transaction that always ends in a roll-back and
    // gives the first `cap` rows of `after_sql` as the write left them.
    virtual boost::asio::awaitable<Result<sql::QueryResult>> preview_write(std::string sql,
                                                                           std::string after_sql,
                                                                           std::uint64_t cap) = 0;
    virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace trelvin::db
