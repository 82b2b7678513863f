#pragma once
// Opening a configured connection: a DuckDB file or folder, or a pool of
// the client driver with one connection already made, reached directly or
// through an SSH tunnel; and the one-off probe of a connection definition.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/runtime.hpp"
#include "config/connection.hpp"
#include "db/client_pool.hpp"
#include "db/database.hpp"
#include "db/drivers/duck.hpp"
#include "secrets/backend.hpp"

namespace trelvin::db {

// A connection routed for connecting: the settings to connect with and what
// keeps the way there open (an SSH tunnel; null when direct). Dropping
// `tunnel` closes the way.
struct Route {
    config::ConnectionConfig config;
    std::shared_ptr<void> tunnel;
};

// Routes a connection that names an SSH hop; not called for one without.
using TunnelRoute = std::function<boost::asio::awaitable<Result<Route>>(config::ConnectionConfig)>;

// The SSH tunnel of the database layer (route_through_tunnel).
TunnelRoute default_tunnel_route();

struct OpenSettings {
    PoolSettings pool;  // 4 connections, 30 s, 600 s, 1800 s
    std::chrono::milliseconds read_timeout = kReadTimeout;
    TunnelRoute tunnel = default_tunnel_route();
    // How long one new connection may take to open; none: the pool's wait.
    std::optional<std::chrono::steady_clock::duration> connect_timeout;
};

// The settings unchanged when there is no SSH hop; the refusals for SQLite
// and DuckDB; otherwise `tunnel` (a Config error when none was given).
boost::asio::awaitable<Result<Route>> route_connection(config::ConnectionConfig config, TunnelRoute tunnel);

// An open pool or DuckDB database.
class OpenDatabase final : public Database {
public:
    using Kind = std::variant<std::shared_ptr<ClientPool>, DuckRef>;

    OpenDatabase(async::Runtime& rt, Kind kind, std::string name, std::shared_ptr<void> tunnel,
                 bool read_only, sql::Driver driver)
        : tunnel_(std::move(tunnel)),
          rt_(rt),
          kind_(std::move(kind)),
          name_(std::move(name)),
          read_only_(read_only),
          driver_(driver) {}

    sql::Driver driver() const override { return driver_; }
    bool read_only() const override { return read_only_; }
    boost::asio::awaitable<Result<sql::QueryResult>> query(std::string sql, std::uint64_t limit) override;
    boost::asio::awaitable<CheckedRead> query_checked(std::string sql, std::uint64_t limit,
                                                      ReadCheck check) override;
    boost::asio::awaitable<Result<sql::QueryResult>> query_as_write(std::string sql,
                                                                    std::uint64_t limit) override;
    boost::asio::awaitable<Result<sql::QueryResult>> preview_write(std::string sql, std::string after_sql,
                                                                   std::uint64_t cap) override;
    boost::asio::awaitable<Result<std::uint64_t>> update_one_row(std::string sql,
                                                                 BoundValues values) override;
    // A pool stops handing out connections, waits for the borrowed ones and
    // closes them all; a DuckDB database closes with its last reference.
    boost::asio::awaitable<void> close() override;

    std::size_t connections() const override;
    void allow_extra_connections(std::size_t extra) override;

    const std::string& name() const { return name_; }
    const Kind& kind() const { return kind_; }

private:
    // as_write: a read runs as query_as_write says.
    boost::asio::awaitable<Result<sql::QueryResult>> run_query(std::string sql, std::uint64_t limit,
                                                               bool as_write);

    // Declared first so that it goes last: the tunnel outlives the pool.
    std::shared_ptr<void> tunnel_;
    async::Runtime& rt_;
    Kind kind_;
    std::string name_;
    bool read_only_;
    sql::Driver driver_;
};

// The size of the pool opened for `config` with `pool`.
std::size_t pool_connections(const config::ConnectionConfig& config, const PoolSettings& pool);

// Opens the connection `name` with its settings; the password is the
// secret store's entry under `name`, read on the blocking pool (secrets may
// be null: no password).
boost::asio::awaitable<Result<std::shared_ptr<OpenDatabase>>> open_connection(
    async::Runtime& rt, std::string name, config::ConnectionConfig config,
    std::shared_ptr<secrets::SecretBackend> secrets, OpenSettings settings = {});

// The settings of a probe: a pool of one connection, waited for at most
// 10 s.
OpenSettings probe_settings();

// Opens the definition once with the given password, runs SELECT 1 on
// client-driver databases and closes everything again; nothing stays open.
boost::asio::awaitable<Result<void>> probe_connection(async::Runtime& rt, config::ConnectionConfig config,
                                                      std::optional<std::string> password,
                                                      OpenSettings settings = probe_settings());

}  // namespace trelvin::db
