#pragma once
// What a PostgreSQL or MariaDB server's catalog says about the functions,
// operators, types and relations a statement may reach, and whether the
// database has a way out of a session (a link to another server, a
// function in C or an untrusted language), kept per database: a read asks
// it before it runs, so asking must cost next to nothing. The answer is
// checked again once it is older than its maximum age, and at the next
// statement after the app ran one that may have changed it; PostgreSQL
// then answers with a stamp alone while its catalog is unchanged.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "async/mutex.hpp"
#include "db/database.hpp"

namespace trelvin::db {

// Long enough that a stream of reads asks the catalog a few times a
// minute, short enough that a function or view made outside the app is
// seen soon after.
inline constexpr std::chrono::steady_clock::duration kCatalogMaxAge = std::chrono::seconds(3);

// Whose a function that may act outside its transaction is.
enum class Acting : std::uint8_t { builtin, user };

struct CatalogSnapshot {
    // Names (lower case) of functions that may act, called by name alone:
    // every function in a schema other than the server's own, and the
    // server's own that are volatile and not known to be harmless. A name
    // that both have is a user's.
    std::unordered_map<std::string, Acting> acting;
    // PostgreSQL: the server's own acting functions, for a call qualified
    // by pg_catalog or information_schema.
    std::unordered_set<std::string> acting_builtin;
    // PostgreSQL: acting functions that take one row, and so may be called
    // as x.name.
    std::unordered_set<std::string> by_column;
    // Views whose reading reaches an acting function, directly or through
    // other views (PostgreSQL: one of the server's own; MariaDB: any).
    std::unordered_set<std::string> views;

    // PostgreSQL: a read-only transaction stops every write of its own
    // session, so the database's own objects act only where something
    // reaches out of it. Why this database has such a way out; none when
    // it has none. MariaDB: a table of another server or of files.
    std::optional<std::string> way_out;
    // A cast of the database's own that the server applies unasked between
    // its own types (its name): any read may reach it.
    std::optional<std::string> every_read;
    // PostgreSQL, the database's own (names in lower case): its functions,
    // wherever they are kept; its operators that values of the server's
    // types may reach; the types whose values run its functions, as the
    // server and the SQL name them.
    std::unordered_set<std::string> own_functions;
    std::unordered_set<std::string> own_in_catalog;  // of those, kept in pg_catalog or information_schema
    std::unordered_set<std::string> own_operators;
    std::unordered_set<std::string> own_types;
    // Relations whose reading reaches the database's own objects: foreign
    // tables, tables under row security or with a column of such a type,
    // their parents, the views that read any of them or use such an object.
    // MariaDB: FEDERATED and CONNECT tables.
    std::unordered_set<std::string> own_relations;
    // PostgreSQL: the catalog's stamp when this was read.
    std::string stamp;
};

// A kept answer that is no longer fresh, which a read may confirm on its
// way (PostgreSQL: by the stamp, checked in the read's own transaction).
struct UnconfirmedCatalog {
    std::shared_ptr<const CatalogSnapshot> snapshot;
    std::uint64_t at_change = 0;
    std::chrono::steady_clock::time_point asked{};
};

class FunctionCatalog {
public:
    explicit FunctionCatalog(std::chrono::steady_clock::duration max_age = kCatalogMaxAge)
        : max_age_(max_age) {}

    void set_max_age(std::chrono::steady_clock::duration max_age);
    // A statement that may have made, changed or dropped a function or a
    // view ran: the next question reads the catalog again.
    void changed();

    // The answer for `db`, read through its own query when the kept one is
    // too old or from before a change; one reading at a time.
    boost::asio::awaitable<Result<std::shared_ptr<const CatalogSnapshot>>> current(Database& db);

    // The kept answer when it is too old or from before a change and has a
    // stamp to be confirmed by; none when it is fresh or there is none.
    std::optional<UnconfirmedCatalog> unconfirmed() const;
    // Its stamp matched: fresh again, as of when it was taken from here.
    void confirmed(const UnconfirmedCatalog& kept);
    // Its stamp did not: the next question reads the whole answer.
    void outdated(const UnconfirmedCatalog& kept);

private:
    std::shared_ptr<const CatalogSnapshot> fresh() const;

    mutable std::mutex mutex_;  // guards the fields below; never held across an await
    std::chrono::steady_clock::duration max_age_;
    std::shared_ptr<const CatalogSnapshot> snapshot_;
    std::chrono::steady_clock::time_point taken_{};
    std::uint64_t taken_at_change_ = 0;
    std::uint64_t changes_ = 0;
    async::Mutex reading_;
};

// The whole answer of a server's catalog; Database errors when it cannot be
// read or is larger than this program reads.
boost::asio::awaitable<Result<CatalogSnapshot>> read_catalog(Database& db);

// PostgreSQL: the ReadCheck statement that fails unless the catalog's
// stamp is still its value.
std::string catalog_stamp_check();

}  // namespace trelvin::db
