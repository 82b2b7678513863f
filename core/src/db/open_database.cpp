#include "db/open_database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "db/client.hpp"
#include "db/connection_url.hpp"
#include "db/socket_waits.hpp"
#include "db/tunnel.hpp"
#include "error/try.hpp"
#include "json/document.hpp"
#include "sql/statement_kind.hpp"
#include "util/clock.hpp"

namespace trelvin::db {

namespace {

// What people see of a failed open: the driver's text, cleaned.
CoreError cleaned(const CoreError& e) {
    return CoreError::database(
        clean_db_error(e.kind() == CoreError::Kind::Database ? e.text() : e.message()));
}

std::chrono::seconds connect_timeout(std::chrono::steady_clock::duration wait) {
    return std::max(std::chrono::ceil<std::chrono::seconds>(wait), std::chrono::seconds(1));
}

}  // namespace

std::size_t pool_connections(const config::ConnectionConfig& config, const PoolSettings& pool) {
    // One in-memory SQLite connection is the whole database.
    if (config.driver == sql::Driver::sqlite && config.database == ":memory:") return 1;
    return std::max<std::size_t>(pool.max_connections, 1);
}

namespace {

std::shared_ptr<ClientPool> make_pool(async::Runtime& rt, const config::ConnectionConfig& config,
                                      const config::ConnectionConfig& routed,
                                      std::optional<std::string> password, const OpenSettings& open) {
    PoolSettings settings = open.pool;
    settings.max_connections = pool_connections(config, settings);
    if (config.driver == sql::Driver::sqlite && config.database == ":memory:") {
        // The one connection is the database: closing it for age would
        // throw its contents away.
        settings.idle_timeout = std::chrono::steady_clock::duration::max();
        settings.max_lifetime = std::chrono::steady_clock::duration::max();
    }
    const auto connect_limit =
        std::min(open.connect_timeout.value_or(settings.acquire_timeout), settings.acquire_timeout);
    auto params =
        client_params(routed, std::move(password), connect_timeout(connect_limit), open.read_timeout);
    auto connect = [params = std::move(params)] { return connect_client(params); };
    return ClientPool::create(rt, std::move(connect), settings);
}

// The leased connection given back on the statement pool, where rolling
// back or closing it may wait on the server.
boost::asio::awaitable<void> give_back_apart(async::Runtime& rt, ClientPool::Lease lease) {
    auto back = [lease = std::move(lease)]() mutable { [[maybe_unused]] auto given = std::move(lease); };
    co_await rt.run_statement(std::move(back));
}

// A statement's stop, sent only while the statement's holder still holds
// the connection: a late one must never reach the connection's next user.
struct StopWhileRunning {
    std::mutex mutex;  // held across the cancel's round trip and the statement's end
    bool running = true;
    std::function<void()> stop;
    void send() {
        std::lock_guard lock(mutex);
        if (running && stop) stop();
    }
    void ended() {
        std::lock_guard lock(mutex);
        running = false;
    }
};

boost::asio::awaitable<void> stop_apart(async::Runtime& rt, std::shared_ptr<StopWhileRunning> stop) {
    // Named first: g++ 12 destroys a capturing lambda written inside the
    // co_await twice, and the stop went with the statement's last holder.
    auto send = [stop = std::move(stop)] { stop->send(); };
    co_await rt.run_blocking(std::move(send));
}

// The rest of a read whose caller gave up: the server is asked to stop
// first (when it can be), then the read is made to its end, so that the
// connection comes back as it would have.
boost::asio::awaitable<void> finish_read(async::Runtime& rt, ClientPool::Lease lease,
                                         std::unique_ptr<ReadExchange> read, std::function<void()> stop) {
    if (stop) co_await rt.run_blocking(std::move(stop));
    SocketWaits waits(co_await boost::asio::this_coro::executor, lease->socket());
    auto ran = co_await waits.run(*read);
    if (ran != SocketWaits::Ran::done) lease->discard();
    read.reset();
    if (!lease->resets_at_once()) co_await give_back_apart(rt, std::move(lease));
}

// A read made by the calling task itself, with no hop to another thread:
// the connection's test, then the read's steps, waiting on its socket in
// between (a long wait holds no thread). A caller that gives up leaves the
// read to run to its end apart. No result: the connection failed its test
// and was closed.
boost::asio::awaitable<std::optional<Result<sql::QueryResult>>> read_on_socket(
    async::Runtime& rt, ClientPool::Lease lease, std::unique_ptr<ReadExchange> read,
    bool* check_failed = nullptr) {
    using Ran = SocketWaits::Ran;
    SocketWaits waits(co_await boost::asio::this_coro::executor, lease->socket());
    Ran ran = Ran::done;
    if (auto by = lease.test_owed()) {
        auto test = lease->test_exchange();
        ran = co_await waits.run(*test, *by);
        if (ran == Ran::done && !test->passed()) ran = Ran::failed;
        if (ran == Ran::done) lease.test_passed();
        if (ran == Ran::failed || ran == Ran::timed_out) {
            // It failed its test: closed before the caller looks again.
            read.reset();
            test.reset();
            lease->discard();
            co_await give_back_apart(rt, std::move(lease));
            co_return std::nullopt;
        }
    }
    if (ran == Ran::done) ran = co_await waits.run(*read);
    if (ran == Ran::given_up && lease.test_owed()) read.reset();  // given up during the test
    if (ran == Ran::given_up && read) {
        // Nobody waits for its rows: the server stops making them, and the
        // connection comes back once the read has heard so.
        auto stop = lease->canceller();
        rt.spawn(finish_read(rt, std::move(lease), std::move(read), std::move(stop)));
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    if (ran != Ran::done) {
        read.reset();
        lease->discard();
        rt.spawn(give_back_apart(rt, std::move(lease)));
        if (ran == Ran::given_up) throw boost::system::system_error(boost::asio::error::operation_aborted);
        co_return std::unexpected(CoreError::database("the wait for the server's answer failed"));
    }
    if (check_failed) *check_failed = read->check_failed();
    // Big rows are turned into texts off the I/O thread; a connection that
    // needs a round trip before it can be pooled again goes back there too.
    if (read->heavy() || !lease->resets_at_once()) {
        auto job = [lease = std::move(lease), read = std::move(read)]() mutable {
            auto conn = std::move(lease);
            auto result = read->result();
            read.reset();
            return result;
        };
        co_return co_await rt.run_statement(std::move(job));
    }
    auto result = read->result();
    read.reset();
    {
        // Given back before the caller sees the result.
        [[maybe_unused]] auto given = std::move(lease);
    }
    co_return result;
}

}  // namespace

boost::asio::awaitable<Result<Route>> route_connection(config::ConnectionConfig config, TunnelRoute tunnel) {
    if (!config.ssh) co_return Route{std::move(config), nullptr};
    if (config.driver == sql::Driver::sqlite)
        co_return std::unexpected(CoreError::config("SQLite is a local file; it has no SSH hop."));
    if (config.driver == sql::Driver::duckdb)
        co_return std::unexpected(CoreError::config("DuckDB reads local files; it has no SSH hop."));
    if (!tunnel) co_return std::unexpected(CoreError::config("SSH tunnels are not available here"));
    co_return co_await tunnel(std::move(config));
}

boost::asio::awaitable<Result<sql::QueryResult>> OpenDatabase::query(std::string sql, std::uint64_t limit) {
    co_return co_await run_query(std::move(sql), limit, false);
}

boost::asio::awaitable<CheckedRead> OpenDatabase::query_checked(std::string sql, std::uint64_t limit,
                                                                ReadCheck check) {
    auto* pooled = std::get_if<std::shared_ptr<ClientPool>>(&kind_);
    auto kind = classify_statement(sql, driver_);
    if (!pooled || !kind || *kind != sql::StatementKind::read) {
        CheckedRead not_taken;
        co_return not_taken;
    }
    auto pool = *pooled;
    const auto deadline = util::monotonic_now() + pool->settings().acquire_timeout;
    for (;;) {
        auto acquired = co_await pool->acquire_for_job(deadline);
        CheckedRead out;
        if (!acquired) {
            out.result = Result<sql::QueryResult>(std::unexpected(std::move(acquired).error()));
            co_return out;
        }
        auto lease = std::move(*acquired);
        // Only a read that waits on its socket takes the check along.
        auto exchange = lease->checked_read_exchange(sql, limit, check);
        if (!exchange) {
            if (!lease->resets_at_once()) co_await give_back_apart(rt_, std::move(lease));
            co_return out;
        }
        bool check_failed = false;
        auto done = co_await read_on_socket(rt_, std::move(lease), std::move(exchange), &check_failed);
        out.check_failed = check_failed;
        if (!check_failed && done) out.result = std::move(*done);
        if (check_failed || out.result) co_return out;
    }
}

boost::asio::awaitable<Result<sql::QueryResult>> OpenDatabase::query_as_write(std::string sql,
                                                                              std::uint64_t limit) {
    co_return co_await run_query(std::move(sql), limit, true);
}

boost::asio::awaitable<Result<sql::QueryResult>> OpenDatabase::run_query(std::string sql, std::uint64_t limit,
                                                                         bool as_write) {
    if (auto* duck = std::get_if<DuckRef>(&kind_))
        co_return co_await run_duck_statement(rt_, *duck, std::move(sql), limit, as_write);
    auto kind = CO_TRY(classify_statement(sql, driver_));
    // An approved read that may act goes where a write goes; only an
    // unapproved read keeps the read-only guard.
    const bool read = kind == sql::StatementKind::read && !as_write;
    const bool read_to_commit = kind == sql::StatementKind::read && as_write;
    auto pool = std::get<std::shared_ptr<ClientPool>>(kind_);
    const auto deadline = util::monotonic_now() + pool->settings().acquire_timeout;
    // Shared with each attempt's job, which may outlive this frame.
    auto text = std::make_shared<const std::string>(std::move(sql));
    for (;;) {
        auto acquired = co_await pool->acquire_for_job(deadline);
        auto lease = CO_TRY(std::move(acquired));
        // A read the driver can make without blocking waits on the socket
        // from here; it runs to its end even when this caller gives up.
        std::unique_ptr<ReadExchange> exchange;
        if (read) exchange = lease->read_result_exchange(*text, limit);
        if (exchange) {
            auto done = co_await read_on_socket(rt_, std::move(lease), std::move(exchange));
            if (done) co_return std::move(*done);
            continue;
        }
        // The job owns the connection: abandoned half-way, it still gives
        // it back when the statement ends. No result: the connection failed
        // its test and another is needed.
        auto stop = std::make_shared<StopWhileRunning>();
        stop->stop = lease->canceller();
        auto run = [lease = std::move(lease), text, limit, stop, read,
                    read_to_commit]() mutable -> std::optional<Result<sql::QueryResult>> {
            // Given back as this returns, before the caller sees the result,
            // and after no stop can reach it any more.
            auto conn = std::move(lease);
            struct Ended {
                StopWhileRunning& stop;
                ~Ended() { stop.ended(); }
            } ended{*stop};
            if (!conn.tested()) return std::nullopt;
            if (read) return read_result(*conn, *text, limit);
            if (read_to_commit) return read_as_write(*conn, *text, limit);
            auto count = TRY(conn->execute(*text));
            return sql::rows_affected_result(count);
        };
        std::optional<std::optional<Result<sql::QueryResult>>> done;
        try {
            done = co_await rt_.run_statement(std::move(run));
        } catch (const boost::system::system_error&) {
            // Given up: the job still owns the connection, and the server
            // is asked to end the statement so that the job ends soon.
            if (stop->stop) rt_.spawn(stop_apart(rt_, stop));
            throw;
        }
        if (*done) co_return std::move(**done);
    }
}

boost::asio::awaitable<Result<sql::QueryResult>> OpenDatabase::preview_write(std::string sql,
                                                                             std::string after_sql,
                                                                             std::uint64_t cap) {
    if (auto* duck = std::get_if<DuckRef>(&kind_))
        co_return co_await preview_duck_write(rt_, *duck, std::move(sql), std::move(after_sql), cap);
    auto pool = std::get<std::shared_ptr<ClientPool>>(kind_);
    auto acquired = co_await pool->acquire();
    auto lease = CO_TRY(std::move(acquired));
    auto run = [lease = std::move(lease), sql = std::move(sql), after_sql = std::move(after_sql),
                cap]() mutable -> Result<sql::QueryResult> {
        auto conn = std::move(lease);
        auto rows = TRY(preview_statement(*conn, sql, after_sql));
        return rows_to_result(std::move(rows), cap);
    };
    co_return co_await rt_.run_statement(std::move(run));
}

boost::asio::awaitable<Result<std::uint64_t>> OpenDatabase::update_one_row(std::string sql,
                                                                           BoundValues values) {
    if (auto* duck = std::get_if<DuckRef>(&kind_))
        co_return co_await update_one_duck_row(rt_, *duck, std::move(sql), std::move(values));
    auto pool = std::get<std::shared_ptr<ClientPool>>(kind_);
    auto acquired = co_await pool->acquire();
    auto lease = CO_TRY(std::move(acquired));
    auto run = [lease = std::move(lease), sql = std::move(sql),
                values = std::move(values)]() mutable -> Result<std::uint64_t> {
        auto conn = std::move(lease);
        return update_exactly_one(*conn, sql, values);
    };
    co_return co_await rt_.run_statement(std::move(run));
}

std::size_t OpenDatabase::connections() const {
    if (const auto* pool = std::get_if<std::shared_ptr<ClientPool>>(&kind_))
        return (*pool)->settings().max_connections;
    return Database::connections();
}

void OpenDatabase::allow_extra_connections(std::size_t extra) {
    if (auto* pool = std::get_if<std::shared_ptr<ClientPool>>(&kind_)) (*pool)->allow_extra(extra);
}

boost::asio::awaitable<void> OpenDatabase::close() {
    if (auto* pool = std::get_if<std::shared_ptr<ClientPool>>(&kind_)) {
        auto keep = *pool;
        co_await keep->close();
    }
}

boost::asio::awaitable<Result<std::shared_ptr<OpenDatabase>>> open_connection(
    async::Runtime& rt, std::string name, config::ConnectionConfig config,
    std::shared_ptr<secrets::SecretBackend> secrets, OpenSettings settings) {
    const sql::Driver driver = config.driver;
    if (driver == sql::Driver::duckdb) {
        auto duck = co_await open_duckdb_async(rt, config.database, config.read_only);
        if (!duck)
            co_return std::unexpected(CoreError::database(
                fmt::format("connecting to {}: {}", json::debug_quote(name), duck.error().message())));
        co_return std::make_shared<OpenDatabase>(rt, std::move(*duck), std::move(name), nullptr,
                                                 config.read_only, driver);
    }
    std::optional<std::string> password;
    if (secrets) {
        auto lookup = [secrets, name] { return secrets->get(name); };
        auto stored = co_await rt.run_blocking(std::move(lookup));
        password = CO_TRY(std::move(stored));
    }
    auto routed = co_await route_connection(config, settings.tunnel);
    auto route = CO_TRY(std::move(routed));
    auto pool = make_pool(rt, config, route.config, std::move(password), settings);
    // The pool makes its first connection now, and keeps it.
    auto first = co_await pool->acquire();
    if (!first) co_return std::unexpected(cleaned(first.error()));
    { auto give_back = std::move(*first); }
    co_return std::make_shared<OpenDatabase>(rt, std::move(pool), std::move(name), std::move(route.tunnel),
                                             config.read_only, driver);
}

boost::asio::awaitable<Result<void>> probe_connection(async::Runtime& rt, config::ConnectionConfig config,
                                                      std::optional<std::string> password,
                                                      OpenSettings settings) {
    if (config.driver == sql::Driver::duckdb) {
        auto duck = co_await open_duckdb_async(rt, config.database, config.read_only);
        if (!duck) co_return std::unexpected(std::move(duck).error());
        // Closing may write the database file; not on an I/O thread.
        auto close_it = [d = std::move(*duck)]() mutable { d.reset(); };
        co_await rt.run_blocking(std::move(close_it));
        co_return Result<void>{};
    }
    auto routed = co_await route_connection(config, settings.tunnel);
    auto route = CO_TRY(std::move(routed));
    settings.pool.max_connections = 1;
    auto pool = make_pool(rt, config, route.config, std::move(password), settings);
    auto lease = co_await pool->acquire();
    if (!lease) co_return std::unexpected(cleaned(lease.error()));
    auto select = [lease = std::move(*lease)]() mutable {
        auto conn = std::move(lease);
        return conn->command("SELECT 1");
    };
    auto selected = co_await rt.run_statement(std::move(select));
    co_await pool->close();
    if (!selected) co_return std::unexpected(cleaned(selected.error()));
    co_return Result<void>{};
}

TunnelRoute default_tunnel_route() { return route_through_tunnel; }

OpenSettings probe_settings() {
    OpenSettings s;
    s.pool.max_connections = 1;
    s.pool.acquire_timeout = std::chrono::seconds(10);
    return s;
}

}  // namespace trelvin::db
