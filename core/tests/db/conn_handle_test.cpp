// Connection handles: the table, one open attempt shared by everyone
// waiting, recorded failures and time-outs, and the idle close. Real SQLite
// files, a refused port and a listener that never answers stand in for the
// databases.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "db/connection.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

using Kind = ConnectionState::Kind;

// A TCP socket on 127.0.0.1 that listens (so connections complete) but is
// never accepted from: a server that never answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // Closing resets the connections still queued, which ends a client that
    // is still waiting.
    ~SilentListener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::uint16_t port() const { return port_; }
    // Takes the first queued connection and waits up to `limit` for its
    // client to close it.
    bool first_client_closes_within(std::chrono::milliseconds limit) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return false;
        const auto end = std::chrono::steady_clock::now() + limit;
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() < end) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const auto n = ::recv(conn, buf, sizeof buf, 0);
            closed = n == 0 || (n < 0 && errno == ECONNRESET);
        }
        ::close(conn);
        return closed;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::uint16_t refused_port() {
    SilentListener l;
    return l.port();  // closed again at once: nothing listens there
}

config::ConnectionConfig pg_at(std::uint16_t port) {
    config::ConnectionConfig c;
    c.driver = sql::Driver::postgres;
    c.host = "127.0.0.1";
    c.port = port;
    c.user = "nobody";
    c.database = "nothing";
    return c;
}

class DbHandles : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = home_.root() / "app.sqlite";
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(raw, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(raw);
    }

    config::ConnectionConfig sqlite() const {
        config::ConnectionConfig c;
        c.driver = sql::Driver::sqlite;
        c.database = path_.string();
        return c;
    }

    // Waits (bounded) until the handle reaches `kind`.
    bool reaches(ConnectionHandle& handle, Kind kind) {
        auto& signal = connection_state_signal();
        auto wait = [&]() -> boost::asio::awaitable<void> {
            auto seen = signal.value();
            while (connection_state(handle).kind != kind) seen = co_await signal.changed(seen);
        };
        return rt_.block_on(async::with_timeout(wait(), std::chrono::seconds(20))).has_value();
    }

    trelvin::testing::TestHome home_;
    std::filesystem::path path_;
    async::Runtime rt_;
};

TEST_F(DbHandles, FreshTableOpensNothing) {
    auto before = connection_state_signal().value();
    config::ConnectionMap configs{{"a", sqlite()}, {"b", pg_at(refused_port())}};
    configs["b"].read_only = true;
    auto table = build_connection_table(rt_, configs, {});
    ASSERT_EQ(table.size(), 2u);
    for (const auto& [name, entry] : table) {
        EXPECT_EQ(entry.name, name);
        EXPECT_EQ(connection_state(*entry.handle), ConnectionState{});
        EXPECT_EQ(entry.handle->in_use(), 0u);
        EXPECT_EQ(entry.handle->attempts(), 0u);
    }
    EXPECT_EQ(table.at("a").handle->driver(), sql::Driver::sqlite);
    EXPECT_TRUE(table.at("b").handle->read_only());
    // Disconnecting what never opened changes and announces nothing.
    rt_.block_on(disconnect(table.at("b")));
    EXPECT_EQ(connection_state_signal().value(), before);
}

TEST_F(DbHandles, EveryStateChangeIsAnnouncedOnce) {
    auto entry = new_connection_handle(rt_, "a", "a", sqlite(), {});
    auto before = connection_state_signal().value();
    set_connection_state(*entry.handle, ConnectionState::failed("x"));
    set_connection_state(*entry.handle, ConnectionState::failed("x"));
    EXPECT_EQ(connection_state_signal().value(), before + 2);
    EXPECT_EQ(connection_state(*entry.handle), ConnectionState::failed("x"));
}

TEST_F(DbHandles, QueuedTasksShareAFailedAttempt) {
    auto entry = new_connection_handle(rt_, "db", "db", pg_at(refused_port()), {});
    auto both = [&]() -> boost::asio::awaitable<std::pair<Result<Lease>, Result<Lease>>> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto [a, b] = co_await (acquire(entry.handle) && acquire(entry.handle));
        co_return std::pair{std::move(a), std::move(b)};
    };
    auto [a, b] = rt_.block_on(both());
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(a.error(), b.error());
    EXPECT_NE(a.error().text().find("Connection refused"), std::string::npos) << a.error().text();
    EXPECT_EQ(entry.handle->attempts(), 1u);
    EXPECT_EQ(connection_state(*entry.handle), ConnectionState::failed(a.error().text()));
    // Failure stays until somebody asks again; then a new attempt runs.
    auto again = rt_.block_on(connect(entry.handle));
    ASSERT_FALSE(again);
    EXPECT_EQ(entry.handle->attempts(), 2u);
    // A disconnect leaves the failure as it is.
    rt_.block_on(disconnect(entry));
    EXPECT_EQ(connection_state(*entry.handle).kind, Kind::Failed);
}

TEST_F(DbHandles, OtherFailuresKeepTheirPrefix) {
    auto c = sqlite();
    c.ssh = config::SshConfig{"jump", std::nullopt, std::nullopt};
    auto entry = new_connection_handle(rt_, "db", "db", c, {});
    auto r = rt_.block_on(connect(entry.handle));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::database("config error: SQLite is a local file; it has no SSH hop."));
    EXPECT_EQ(connection_state(*entry.handle).error,
              "config error: SQLite is a local file; it has no SSH hop.");
}

TEST_F(DbHandles, AnOpenThatHangsTimesOut) {
    SilentListener silent;
    ConnectionEnv env;
    env.handle.open_timeout = std::chrono::seconds(1);
    auto entry = new_connection_handle(rt_, "db", "db", pg_at(silent.port()), env);
    auto r = rt_.block_on(connect(entry.handle));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::database("timed out after 1s"));
    EXPECT_EQ(connection_state(*entry.handle), ConnectionState::failed("timed out after 1s"));
    EXPECT_EQ(entry.handle->attempts(), 1u);
    // The abandoned connect gives its socket up near the handle's limit,
    // not at the pool's 30 s wait.
    EXPECT_TRUE(silent.first_client_closes_within(std::chrono::seconds(10)));
}

TEST_F(DbHandles, IdleCloseSparesADatabaseInUse) {
    ConnectionEnv env;
    env.handle.idle_close = std::chrono::milliseconds(100);
    auto entry = new_connection_handle(rt_, "db", "db", sqlite(), env);
    auto lease = rt_.block_on(acquire(entry.handle));
    ASSERT_TRUE(lease);
    EXPECT_EQ(connection_state(*entry.handle).kind, Kind::Connected);
    // Several idle periods pass with the lease out.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(connection_state(*entry.handle).kind, Kind::Connected);
    auto r = rt_.block_on(lease->database().query("SELECT x FROM t", 10));
    ASSERT_TRUE(r);
    release_connection(std::move(*lease));
    EXPECT_EQ(entry.handle->in_use(), 0u);
    ASSERT_TRUE(reaches(*entry.handle, Kind::NotConnected));
    // The next statement opens it again.
    auto again = rt_.block_on(entry.handle->query("SELECT x FROM t", 10));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(entry.handle->attempts(), 2u);
    EXPECT_EQ(connection_state(*entry.handle).kind, Kind::Connected);
}

TEST_F(DbHandles, AnOldWatcherLeavesANewerOpenAlone) {
    ConnectionEnv env;
    env.handle.idle_close = std::chrono::milliseconds(300);
    auto entry = new_connection_handle(rt_, "db", "db", sqlite(), env);
    ASSERT_TRUE(rt_.block_on(connect(entry.handle)));
    rt_.block_on(disconnect(entry));
    // Reopened and kept busy: the first watcher wakes, finds another
    // generation and ends; the second sees the lease.
    auto lease = rt_.block_on(acquire(entry.handle));
    ASSERT_TRUE(lease);
    EXPECT_EQ(entry.handle->attempts(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(connection_state(*entry.handle).kind, Kind::Connected);
    release_connection(std::move(*lease));
    ASSERT_TRUE(reaches(*entry.handle, Kind::NotConnected));
}

TEST_F(DbHandles, DroppedHandleEndsItsWatcher) {
    ConnectionEnv env;
    env.handle.idle_close = std::chrono::milliseconds(50);
    std::weak_ptr<ConnectionHandle> weak;
    {
        auto entry = new_connection_handle(rt_, "db", "db", sqlite(), env);
        weak = entry.handle;
        ASSERT_TRUE(rt_.block_on(connect(entry.handle)));
    }
    // The sleeping watcher holds only a weak reference (a strong one only
    // for a moment while it looks at the handle).
    for (int i = 0; i < 200 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(weak.expired());
}

// Held closed: nothing opens the database again until the guard goes, and
// a use waiting meanwhile opens it afresh afterwards.
TEST_F(DbHandles, AHandleHeldClosedOpensOnlyOnceLetGo) {
    auto table = build_connection_table(rt_, {{"a", sqlite()}}, {});
    auto handle = table.at("a").handle;
    ASSERT_TRUE(rt_.block_on(connect(handle)));
    EXPECT_EQ(connection_state(*handle).kind, Kind::Connected);
    std::optional<async::Mutex::Guard> held = rt_.block_on(close_and_hold(handle));
    EXPECT_EQ(connection_state(*handle).kind, Kind::NotConnected);
    std::atomic<bool> ran = false;
    rt_.spawn(
        [](std::shared_ptr<ConnectionHandle> h, std::atomic<bool>& done) -> boost::asio::awaitable<void> {
            (void)co_await h->query("SELECT x FROM t", 10);
            done = true;
        }(handle, ran));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ran) << "the use waits while the handle is held";
    EXPECT_EQ(handle->attempts(), 1u);
    held.reset();
    EXPECT_TRUE(reaches(*handle, Kind::Connected));
    for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ran);
    EXPECT_EQ(handle->attempts(), 2u);
}

}  // namespace
}  // namespace trelvin::db
