// The SQL workspace's connection rows as the window sends them, on the state
// the running application builds: the list and its live states, opening,
// closing and removing, the connection form's saving with its passwords,
// testing a form, and reading a saved connection back. The servers are the
// real PostgreSQL of the test session, a second one with TLS on, the test
// sshd as an SSH hop, and loopback listeners.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/connection_store.hpp"
#include "db/tunnel.hpp"
#include "paths/paths.hpp"
#include "startup/setup.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/db_servers.hpp"
#include "testing/silent_listener.hpp"
#include "testing/test_sshd.hpp"
#include "testing/tls_postgres.hpp"

namespace {

using namespace trelvin;
using json::ordered_json;
using trelvin::testing::shown;

// Forwards loopback connections to a server, but lets no byte through in
// either direction until released; counts what the clients did.
class HoldingProxy {
public:
    // The callback gets each accepted client and gives it a thread of its own. Counting and adding
    // the thread happen under one lock, so open() never sees a link half entered.
    explicit HoldingProxy(std::uint16_t upstream)
        : upstream_(upstream), listener_([this](int c) {
              std::lock_guard lock(mutex_);
              ++open_;
              links_.emplace_back([this, c] { link(c); });
          }) {}
    // The order matters. The flag ends the loops in link(), and stopping the listener before the
    // joins means that no callback adds to links_ while it is walked, which is done without the
    // lock.
    ~HoldingProxy() {
        stop_ = true;
        listener_.stop();
        for (auto& t : links_) t.join();
    }
    std::uint16_t port() const { return listener_.port(); }
    // One way only: links already waiting go on within about 5 ms, and later ones are forwarded
    // from the start.
    void release() { released_ = true; }
    // Links whose client has not closed its end yet.
    int open() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    // Times a client spoke again after the server's first words reached it.
    int answers() const { return answers_; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    // Runs one client's connection on its own thread: wait for release, connect to the server,
    // pass bytes both ways, then wait for the client to close. While it waits the client is
    // already connected, so what hangs is the server's answer and not the TCP connect.
    void link(int client) {
        while (!released_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(upstream_);
        // When the proxy is stopping no connection is tried. If the server cannot be reached the
        // copying loop is skipped, and the client simply sees the end of the stream.
        bool up = !stop_ && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        bool heard = false;
        bool client_closed = false;
        while (up && !stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // The 20 ms limit lets the loop look at stop_ even when neither side says anything.
            if (::poll(p, 2, 20) <= 0) continue;
            char buf[4096];
            // Any event counts, including a hang-up or an error without data. recv then returns
            // zero or less, which is how the end of a side is noticed.
            if (p[0].revents) {
                const auto n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) {
                    client_closed = true;
                    break;
                }
                // Counts received chunks, not protocol messages. What the client sends before the
                // server's first bytes is not counted, so a value above zero means that it went on
                // with the login after hearing from the server.
                if (heard) ++answers_;
                ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            if (p[1].revents) {
                const auto n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0) {
                    up = false;
                    break;
                }
                heard = true;
                ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        }
        ::close(server);
        // The server may end first (after a client's goodbye, say): the link
        // counts as open until the client has closed its end too.
        ::shutdown(client, SHUT_WR);
        // Whatever the client still sends is read and dropped, since there is no server left to
        // take it. Reading is needed to see the client's own close.
        while (!client_closed && !stop_) {
            pollfd p = {client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            if (::recv(client, buf, sizeof buf, 0) <= 0) client_closed = true;
        }
        ::close(client);
        std::lock_guard lock(mutex_);
        // A link ended by the proxy's own stop is not counted as closed, so open() reaches zero
        // only through clients that really let go.
        if (client_closed) --open_;
    }

    std::uint16_t upstream_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::atomic<int> answers_{0};
    std::mutex mutex_;
    // This count and links_ are guarded by mutex_, except in the destructor, which reads links_
    // after the listener has stopped.
    int open_ = 0;
    std::vector<std::thread> links_;
    // Declared last on purpose: its callback uses the members above, so they must exist before the
    // first client can be accepted.
    trelvin::testing::LoopbackListener listener_;
};

// Forms go in through add() and are then looked at from several sides: rows() and row() show what
// the window sees, handle() the running table, and secret() the stored passwords. Tests compare
// these to find a change that reached one of them but not another.
class SqlConnections : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        std::ofstream(paths::config_dir() / "config.toml") << "";
        ASSERT_NO_FATAL_FAILURE(put_state());
        // The watcher that tells the window about state changes.
        desktop::start_background_tasks(app_, state_);
    }
    void TearDown() override {
        // Tells the background tasks started in SetUp to end before the base class takes the state
        // apart. state_ can be empty if SetUp failed early.
        if (state_) state_->shutdown->cancel();
        AppCommandsTest::TearDown();
    }

    // A form for the test server's database `database` under `name`.
    ordered_json pg_form(const std::string& name, const std::string& database = "postgres") {
        ordered_json f = {{"name", name},      {"driver", "postgres"}, {"host", pg_->host},
                          {"port", pg_->port}, {"database", database}, {"user", pg_->user}};
        return f;
    }
    std::string add(ordered_json form) { return shown(run("add_connection", {{"new", std::move(form)}})); }

    // Keeps two cases apart: a store that cannot be read fails the test, while a missing entry is
    // an ordinary empty result.
    std::optional<std::string> secret(const std::string& name) {
        auto got = state_->secrets->get(name);
        EXPECT_TRUE(got) << got.error().message();
        return got ? *got : std::nullopt;
    }
    std::map<std::string, std::string> rows() {
        std::map<std::string, std::string> out;
        auto listed = run("connections", ordered_json::object());
        EXPECT_TRUE(listed) << listed.error();
        for (const auto& r : *listed) out[r["name"].get<std::string>()] = r.dump();
        return out;
    }
    // Gives JSON null when no row has this name. The comparison is exact, so "Plain" does not find
    // "plain".
    ordered_json row(const std::string& name) {
        auto listed = run("connections", ordered_json::object());
        for (const auto& r : *listed)
            if (r["name"] == name) return r;
        return nullptr;
    }
    // The shared pointer keeps the handle alive after the table has dropped it. Tests can
    // therefore hold an old one and compare: the same pointer means that the connection survived a
    // reload.
    std::shared_ptr<db::ConnectionHandle> handle(const std::string& name) {
        return trelvin::testing::finish(
            runtime_, [&]() -> boost::asio::awaitable<std::shared_ptr<db::ConnectionHandle>> {
                auto table = co_await state_->connections->read();
                auto it = table->find(name);
                co_return it == table->end() ? nullptr : it->second.handle;
            }());
    }

    std::optional<db::testing::Server> pg_ = db::testing::pg_server();
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself.
#define REQUIRE_PG \
    if (!pg_) GTEST_SKIP() << "PostgreSQL is not running here (scripts/test starts it)"

TEST_F(SqlConnections, AddedConnectionConnectsShowsItsStateAndCloses) {
    REQUIRE_PG;
    EXPECT_EQ(shown(run("connections", ordered_json::object())), "[]");
    auto form = pg_form("db1");
    form["password"] = pg_->password;
    EXPECT_EQ(add(form), "null");
    EXPECT_EQ(
        row("db1").dump(),
        R"({"name":"db1","driver":"postgres","read_only":false,"state":"not_connected","error":null,"no_tls":false})");

    // Counted before the action, so that the wait below ends only on an event that came after it.
    const auto before = events("connection-states").size();
    EXPECT_EQ(shown(run("connect_database", {{"name", "db1"}})), "null");
    EXPECT_EQ(row("db1")["state"], "connected");
    EXPECT_TRUE(trelvin::testing::eventually([&] { return events("connection-states").size() > before; }));
    // Open already: answered at once, no new attempt.
    EXPECT_EQ(shown(run("connect_database", {{"name", "db1"}})), "null");
    // One attempt after two connect calls shows that the second was answered from the open
    // connection.
    EXPECT_EQ(handle("db1")->attempts(), 1u);

    auto details = run("connection_details", {{"name", "db1"}});
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ((*details)["has_password"], true);
    // The details say that a password exists but must not contain it anywhere, so the whole dumped
    // answer is searched.
    EXPECT_EQ(details->dump().find(pg_->password), std::string::npos);
    EXPECT_EQ(shown(run("connection_details", {{"name", "nope"}})), "error: nope is not a local connection");

    const auto open = events("connection-states").size();
    EXPECT_EQ(shown(run("disconnect_database", {{"name", "db1"}})), "null");
    EXPECT_EQ(row("db1")["state"], "not_connected");
    EXPECT_TRUE(trelvin::testing::eventually([&] { return events("connection-states").size() > open; }));
    EXPECT_EQ(shown(run("disconnect_database", {{"name", "nope"}})),
              "error: nope is not a configured connection");
    EXPECT_EQ(shown(run("connect_database", {{"name", "nope"}})),
              "error: nope is not a configured connection");

    // The same search over the events sent to the window during this test, among them the state
    // changes.
    const auto sent = sink_.wait_for(0).value();
    for (const auto& e : sent) EXPECT_EQ(e.payload.dump().find(pg_->password), std::string::npos);
}

TEST_F(SqlConnections, PasswordsFollowTheFormsRules) {
    REQUIRE_PG;
    // The name is trimmed, so the entry is found as "db1". The password is kept with its spaces,
    // because they may be part of it.
    auto typed = pg_form(" db1 ");
    typed["password"] = "  spaced secret ";
    EXPECT_EQ(add(typed), "null");
    EXPECT_EQ(secret("db1"), std::optional<std::string>("  spaced secret "));

    // Edit in place, only the database and TLS mode changed: the password stays.
    auto edit = pg_form("db1", "template1");
    // original_name is what makes a form an edit. Without it, a form with an existing name is
    // refused, as the db4 case further down shows.
    edit["original_name"] = "db1";
    edit["ssl"] = "disable";
    EXPECT_EQ(add(edit), "null");
    EXPECT_EQ(secret("db1"), std::optional<std::string>("  spaced secret "));

    // Another server without a typed password is refused and changes nothing.
    auto moved = pg_form("db1");
    moved["original_name"] = "db1";
    // A changed host counts as another server, and the saved password is not carried over to it.
    // Database and TLS mode, changed above, do not count.
    moved["host"] = "localhost";
    EXPECT_EQ(add(moved), "error: The server changed: type the password again.");
    EXPECT_EQ(row("db1")["name"], "db1");

    // Rename without a password: it moves.
    auto rename = pg_form("db2");
    rename["original_name"] = "db1";
    EXPECT_EQ(add(rename), "null");
    EXPECT_EQ(secret("db1"), std::nullopt);
    EXPECT_EQ(secret("db2"), std::optional<std::string>("  spaced secret "));
    EXPECT_EQ(rows().count("db1"), 0u);

    // Rename with a typed password: the typed one, the old entry gone.
    auto retyped = pg_form("db3");
    retyped["original_name"] = "db2";
    retyped["password"] = "new";
    EXPECT_EQ(add(retyped), "null");
    EXPECT_EQ(secret("db2"), std::nullopt);
    EXPECT_EQ(secret("db3"), std::optional<std::string>("new"));

    // Rename with clear_password: both gone.
    auto cleared = pg_form("db4");
    cleared["original_name"] = "db3";
    cleared["clear_password"] = true;
    EXPECT_EQ(add(cleared), "null");
    EXPECT_EQ(secret("db3"), std::nullopt);
    EXPECT_EQ(secret("db4"), std::nullopt);

    EXPECT_EQ(add(pg_form("db4")), "error: A connection named db4 already exists.");
    // Names are compared with their case, so DB4 is a second connection next to db4 and both stay
    // listed.
    EXPECT_EQ(add(pg_form("DB4")), "null");
    EXPECT_EQ((std::set<std::string>{"DB4", "db4"}), [&] {
        std::set<std::string> names;
        for (const auto& [n, r] : rows()) names.insert(n);
        return names;
    }());
}

TEST_F(SqlConnections, TestingAFormReachesTheServerAndSavesNothing) {
    REQUIRE_PG;
    auto saved = pg_form("db1");
    saved["password"] = pg_->password;
    ASSERT_EQ(add(saved), "null");

    // Each call starts from a fresh form without a password, so a case shows only what its own
    // change does.
    auto with = [&](std::function<void(ordered_json&)> change) {
        auto f = pg_form("probe");
        change(f);
        return shown(run("test_connection", {{"new", f}}));
    };
    EXPECT_EQ(with([&](ordered_json& f) { f["password"] = pg_->password; }), "null");
    // The saved password of the same server is used.
    EXPECT_EQ(with([](ordered_json& f) { f["original_name"] = "db1"; }), "null");
    // The user is part of what makes a server the same, so the saved password is not used for
    // another login name, even on the same host and port.
    EXPECT_EQ(with([](ordered_json& f) {
                  f["original_name"] = "db1";
                  f["user"] = "someone_else";
              }),
              "error: The server changed: type the password again.");
    // An original name that is not saved gives the same answer as a changed server, since there is
    // no password to take over.
    EXPECT_EQ(with([](ordered_json& f) { f["original_name"] = "gone"; }),
              "error: The server changed: type the password again.");
    const auto wrong = with([](ordered_json& f) { f["password"] = "not-the-password"; });
    EXPECT_TRUE(wrong.starts_with("error: database error: ")) << wrong;
    EXPECT_EQ(wrong.find("not-the-password"), std::string::npos);
    EXPECT_EQ(with([](ordered_json& f) { f["name"] = " "; }), "error: Give the connection a name.");
    EXPECT_EQ(rows().count("probe"), 0u);
}

TEST_F(SqlConnections, PlaintextIsOfferedForAServerWithoutTls) {
    REQUIRE_PG;
    auto form = pg_form("plain");
    form["password"] = pg_->password;
    form["ssl"] = "require";
    ASSERT_EQ(add(form), "null");
    auto refused = run("connect_database", {{"name", "plain"}});
    ASSERT_FALSE(refused);
    auto failed = row("plain");
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["error"], refused.error());
    // The flag is what lets the window offer an unencrypted connection. It is set because the form
    // demands TLS and this server has none.
    EXPECT_EQ(failed["no_tls"], true);

    EXPECT_EQ(shown(run("allow_plaintext", {{"name", "Plain"}})), "error: Plain is not a connection");
    EXPECT_EQ(shown(run("allow_plaintext", {{"name", "plain"}})), "null");
    auto details = run("connection_details", {{"name", "plain"}});
    // Agreeing changes the stored mode from require to prefer and clears the failed state. It does
    // not connect by itself; that takes the next call.
    EXPECT_EQ((*details)["ssl"], "prefer");
    EXPECT_EQ(row("plain")["state"], "not_connected");
    EXPECT_EQ(shown(run("connect_database", {{"name", "plain"}})), "null");
    EXPECT_EQ(row("plain")["state"], "connected");
}

TEST_F(SqlConnections, FormsCannotReachTheStoresOwnEntries) {
    REQUIRE_PG;
    // Connection passwords and other secrets share one store, where a connection's password lies
    // under its plain name. A form that names another entry as its original could therefore move
    // or delete that entry if the name were not first checked against the saved connections.
    ASSERT_TRUE(state_->secrets->set("github_token", "gh-token"));
    ASSERT_TRUE(state_->secrets->set("ssh.password.h", "ssh-pw"));
    ASSERT_EQ(add(pg_form("first")), "null");  // the store and its key exist now
    const auto store_key = secret("connections.key");
    ASSERT_TRUE(store_key);

    for (const char* own : {"credential", "api_key", "github_token", "anthropic_key"})
        EXPECT_EQ(add(pg_form(own)), "error: That name is used by Trelvin itself; choose another.");
    for (const char* entry : {"connections.key", "github_token", "ssh.password.h"}) {
        // Both ways of renaming are tried: without clear_password the old entry would be moved to
        // the new name, with it the entry would be deleted.
        for (bool clear : {false, true}) {
            auto f = pg_form(std::string("steal") + (clear ? "c" : ""));
            f["original_name"] = entry;
            f["clear_password"] = clear;
            EXPECT_EQ(add(f), "null") << entry;
            EXPECT_EQ(secret(f["name"].get<std::string>()), std::nullopt) << entry;
            // Frees the name, so that the next entry in the outer loop can use "steal" or "stealc"
            // again.
            EXPECT_EQ(shown(run("remove_connection", {{"name", f["name"]}})), "null");
        }
        auto probe = pg_form("probe");
        probe["original_name"] = entry;
        EXPECT_EQ(shown(run("test_connection", {{"new", probe}})),
                  "error: The server changed: type the password again.");
    }
    // Removing a name that is no connection answers without an error, and the checks below show
    // that the secret of that name is still there.
    EXPECT_EQ(shown(run("remove_connection", {{"name", "github_token"}})), "null");
    EXPECT_EQ(secret("github_token"), std::optional<std::string>("gh-token"));
    EXPECT_EQ(secret("ssh.password.h"), std::optional<std::string>("ssh-pw"));
    EXPECT_EQ(secret("connections.key"), store_key);
}

TEST_F(SqlConnections, ReloadKeepsUnchangedConnectionsOpen) {
    REQUIRE_PG;
    for (const char* name : {"A", "B"}) {
        auto f = pg_form(name);
        f["password"] = pg_->password;
        ASSERT_EQ(add(f), "null");
        ASSERT_EQ(shown(run("connect_database", {{"name", name}})), "null");
    }
    // Held across the removal of B, which reloads the whole table. The same pointer and still one
    // attempt mean that A was kept and not quietly connected again.
    auto a = handle("A");
    EXPECT_EQ(shown(run("remove_connection", {{"name", "B"}})), "null");
    EXPECT_EQ(handle("A"), a);
    EXPECT_EQ(row("A")["state"], "connected");
    EXPECT_EQ(a->attempts(), 1u);
    EXPECT_EQ(rows().count("B"), 0u);
    EXPECT_EQ(secret("B"), std::nullopt);

    // Only the TLS mode changed: a fresh handle.
    auto f = pg_form("A");
    f["original_name"] = "A";
    f["ssl"] = "disable";
    ASSERT_EQ(add(f), "null");
    EXPECT_NE(handle("A"), a);
    EXPECT_EQ(row("A")["state"], "not_connected");
}

TEST_F(SqlConnections, ConcurrentEditsLeaveTableConfigurationAndStoreAgreeing) {
    REQUIRE_PG;
    // All calls are sent before any answer is read: 25 additions and 13 removals, of c0, c2 and so
    // on up to c24. A removal may run before its addition, so the test does not ask which names
    // remain, only that all places agree.
    std::vector<int> calls;
    for (int i = 0; i < 25; ++i) {
        auto f = pg_form(fmt::format("c{}", i));
        f["password"] = fmt::format("p{}", i);
        calls.push_back(send("add_connection", {{"new", f}}));
    }
    for (int i = 0; i < 25; i += 2)
        calls.push_back(send("remove_connection", {{"name", fmt::format("c{}", i)}}));
    for (int call : calls) EXPECT_TRUE(answer(call));
    // Settle: one more reload after everything landed.
    ASSERT_EQ(add(pg_form("last")), "null");

    std::set<std::string> listed, table, stored;
    for (const auto& [n, r] : rows()) listed.insert(n);
    trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto held = co_await state_->connections->read();
        for (const auto& [n, c] : *held) table.insert(n);
    }());
    auto in_store = config::load_connections(*state_->secrets);
    ASSERT_TRUE(in_store);
    for (const auto& [n, c] : *in_store) stored.insert(n);
    EXPECT_EQ(listed, stored);
    EXPECT_EQ(table, stored);
    for (int i = 0; i < 25; ++i) {
        const std::string n = fmt::format("c{}", i);
        // Checked for every name in both directions: a stored connection has its password, and a
        // removed one has left none behind.
        EXPECT_EQ(secret(n).has_value(), stored.contains(n)) << n;
    }
}

TEST_F(SqlConnections, ASilentServerTimesOutOnceForEveryoneWaiting) {
    trelvin::testing::SilentListener silent;
    state_->sql->connection_env.handle.open_timeout = std::chrono::seconds(1);
    ASSERT_EQ(add({{"name", "mute"},
                   {"driver", "postgres"},
                   {"host", "127.0.0.1"},
                   {"port", silent.port()},
                   {"database", "d"},
                   {"user", "u"},
                   {"password", "pw"}}),
              "null");
    const int first = send("connect_database", {{"name", "mute"}});
    // Sent while the first call is still waiting. Both get the same time-out, and the single
    // attempt counted below shows that the second joined the first instead of starting its own.
    const int second = send("connect_database", {{"name", "mute"}});
    EXPECT_EQ(shown(answer(first)), "error: timed out after 1s");
    EXPECT_EQ(shown(answer(second)), "error: timed out after 1s");
    EXPECT_EQ(handle("mute")->attempts(), 1u);
    const auto row_now = row("mute");
    EXPECT_EQ(row_now["state"], "failed");
    EXPECT_EQ(row_now["error"], "timed out after 1s");
    EXPECT_GE(silent.accepted(), 1u);
}

TEST_F(SqlConnections, AConnectFinishingAfterTheTimeOutLeavesNoSessionOpen) {
    REQUIRE_PG;
    // A database of its own means that the sessions counted below belong to this test alone. It is
    // declared before the proxy, so the proxy and its links are gone before it is cleaned up.
    db::testing::ScratchDatabase scratch(*pg_);
    HoldingProxy proxy(pg_->port);
    state_->sql->connection_env.handle.open_timeout = std::chrono::seconds(1);
    auto form = pg_form("late", scratch.name());
    form["port"] = proxy.port();
    form["password"] = pg_->password;
    ASSERT_EQ(add(form), "null");
    EXPECT_EQ(shown(run("connect_database", {{"name", "late"}})), "error: timed out after 1s");

    // The server's answer now reaches the abandoned connect, which goes on
    // with it and must then give its session up.
    proxy.release();
    // Both halves are needed. An answer shows that the abandoned connect really went on after the
    // release, and no open link shows that it then let go; the second alone could also come from a
    // client that gave up at once.
    EXPECT_TRUE(trelvin::testing::eventually([&] { return proxy.answers() > 0 && proxy.open() == 0; }))
        << "answers " << proxy.answers() << ", open " << proxy.open();
    EXPECT_EQ(scratch.sessions_settling_at("0"), "0");
    // The late connect must not change the row: it still shows the time-out that the caller was
    // given.
    EXPECT_EQ(row("late")["error"], "timed out after 1s");

    // A loaded machine can take longer than the test's one second for a
    // whole connect through the proxy: only a time-out is tried again.
    std::string reconnected;
    for (int attempt = 0; attempt < 3; ++attempt) {
        reconnected = shown(run("connect_database", {{"name", "late"}}));
        if (reconnected != "error: timed out after 1s") break;
    }
    EXPECT_EQ(reconnected, "null");
    // Exactly one session, so earlier attempts that timed out have left none beside the one in
    // use.
    EXPECT_EQ(scratch.sessions_settling_at("1"), "1");
}

TEST_F(SqlConnections, AServerWithTlsConnectsEncryptedAndOffersNoPlaintext) {
    auto started = trelvin::testing::TlsPostgres::start();
    // No result at all means that the programs are missing, which skips the test. A result holding
    // an error means that the server did not start, and that fails it.
    if (!started)
        GTEST_SKIP() << "no PostgreSQL programs here (scripts/test names them in TRELVIN_TEST_PG_BIN)";
    ASSERT_TRUE(*started) << started->error();
    const auto& tls = (**started)->server();
    auto form = [&](const std::string& name, const std::string& password) {
        ordered_json f = {{"name", name},         {"driver", "postgres"},   {"host", tls.host},
                          {"port", tls.port},     {"database", "postgres"}, {"user", tls.user},
                          {"password", password}, {"ssl", "require"}};
        return f;
    };

    EXPECT_EQ(shown(run("test_connection", {{"new", form("probe", tls.password)}})), "null");
    const auto wrong = shown(run("test_connection", {{"new", form("probe", "not-it")}}));
    EXPECT_TRUE(wrong.starts_with("error: database error: ")) << wrong;
    EXPECT_EQ(wrong.find("not-it"), std::string::npos);

    ASSERT_EQ(add(form("secure", tls.password)), "null");
    ASSERT_EQ(add(form("refused", "not-it")), "null");
    EXPECT_EQ(shown(run("connect_database", {{"name", "secure"}})), "null");
    EXPECT_EQ(
        row("secure").dump(),
        R"({"name":"secure","driver":"postgres","read_only":false,"state":"connected","error":null,"no_tls":false})");
    // Asks the server about the very session that runs the query, so the answer describes this
    // link and not what the form requested.
    auto link = runtime_.block_on(
        handle("secure")->query("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()", 10));
    ASSERT_TRUE(link) << link.error().message();
    EXPECT_EQ(link->rows.at(0).at(0), "true");

    // A failure on a server that has TLS is never the plaintext offer.
    ASSERT_FALSE(run("connect_database", {{"name", "refused"}}));
    const auto failed = row("refused");
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["no_tls"], false);
}

TEST_F(SqlConnections, TestingAFormReachesTheServerThroughAnSshHop) {
    REQUIRE_PG;
    trelvin::testing::SshOnPath path;
    const auto hop = trelvin::testing::use_test_sshd(path);
    if (!hop) GTEST_SKIP() << "no test sshd: run through scripts/test (TRELVIN_TEST_SSH_HOST/PORT/KEY unset)";
    // The form is only tested and never saved. The SSH user and the database password vary on
    // their own, so a failure can be traced to the hop or to the server behind it.
    auto through = [&](const std::string& ssh_user, const std::string& password) {
        auto f = pg_form("far");
        f["password"] = password;
        f["ssh"] = {{"host", hop->host}, {"port", *hop->port}, {"user", ssh_user}};
        return shown(run("test_connection", {{"new", f}}));
    };
    EXPECT_EQ(through(*hop->user, pg_->password), "null");
    const auto wrong = through(*hop->user, "not-it");
    EXPECT_TRUE(wrong.starts_with("error: database error: ")) << wrong;
    EXPECT_EQ(wrong.find("not-it"), std::string::npos);
    // The hop is really taken: an SSH user the server refuses fails there.
    EXPECT_TRUE(through("trelvin-nobody", pg_->password)
                    .starts_with("error: database error: SSH: authentication to trelvin-nobody@" + hop->host +
                                 " failed."));
    // Each test of a form starts its own tunnel, and that process has to end with it. Ending takes
    // a moment, so the check is repeated.
    EXPECT_TRUE(trelvin::testing::eventually([] { return db::tunnel_child_pids().empty(); }));
    EXPECT_TRUE(rows().empty());
}

TEST_F(SqlConnections, AConfigurationThatCannotBeLoadedLeavesTheRunningTableAlone) {
    REQUIRE_PG;
    for (const char* name : {"A", "B"}) {
        auto f = pg_form(name);
        f["password"] = pg_->password;
        ASSERT_EQ(add(f), "null");
    }
    ASSERT_EQ(shown(run("connect_database", {{"name", "A"}})), "null");
    const auto a = handle("A");
    const auto config_file = paths::config_dir() / "config.toml";
    // Replaces the file with an unclosed table header, so every load from here on fails until it
    // is written again.
    std::ofstream(config_file) << "[api\n";

    // Each change is stored, then answered with the load's text; the running
    // list, table and open pools stay as they were.
    const auto added = add(pg_form("C"));
    EXPECT_TRUE(added.starts_with("error: config error: ")) << added;
    // The same text as for the addition, because it is the reload after each change that fails and
    // not the change itself.
    EXPECT_EQ(shown(run("remove_connection", {{"name", "B"}})), added);
    EXPECT_EQ(shown(run("allow_plaintext", {{"name", "A"}})), added);
    // C is stored but not listed, and B is removed from the store but still listed: the running
    // side keeps the last table that loaded.
    EXPECT_EQ((std::set<std::string>{"A", "B"}), [&] {
        std::set<std::string> names;
        for (const auto& [n, r] : rows()) names.insert(n);
        return names;
    }());
    EXPECT_EQ(handle("A"), a);
    EXPECT_EQ(row("A")["state"], "connected");
    auto stored = config::load_connections(*state_->secrets);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("C"));
    EXPECT_FALSE(stored->contains("B"));

    // The next change after a repair catches up with everything stored.
    std::ofstream(config_file) << "";
    // Adding D causes the first load that succeeds again, and that brings in C and drops B as
    // well, although neither is part of this change.
    ASSERT_EQ(add(pg_form("D")), "null");
    EXPECT_EQ((std::set<std::string>{"A", "C", "D"}), [&] {
        std::set<std::string> names;
        for (const auto& [n, r] : rows()) names.insert(n);
        return names;
    }());
    EXPECT_EQ(handle("B"), nullptr);
}

TEST_F(SqlConnections, TheListAnswersWhileConnectsHang) {
    // Held by pointer so that the test can end the server at a moment it chooses, which releases
    // all the waiting connects together.
    auto silent = std::make_unique<trelvin::testing::SilentListener>();
    // Longer than any wait here: every connect stays in flight until the
    // listener goes.
    state_->sql->connection_env.handle.open_timeout = std::chrono::minutes(1);
    constexpr int kHanging = 12;  // more than the blocking pool has threads
    for (int i = 0; i < kHanging; ++i)
        ASSERT_EQ(add({{"name", fmt::format("hang{}", i)},
                       {"driver", "postgres"},
                       {"host", "127.0.0.1"},
                       {"port", silent->port()},
                       {"database", "d"},
                       {"user", "u"}}),
                  "null");
    std::vector<int> connects;
    for (int i = 0; i < kHanging; ++i)
        connects.push_back(send("connect_database", {{"name", fmt::format("hang{}", i)}}));
    // Every connect has to reach the server before the list is asked for. If waiting connects used
    // up the pool's threads, fewer than 12 would arrive.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return silent->accepted() == kHanging; }))
        << silent->accepted() << " connects reached the server";

    auto listed = run("connections", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& r : *listed) EXPECT_EQ(r["state"], "connecting") << r.dump();
    // Reading a saved connection must also work while all of them hang. A failed call would give
    // null and not false, so the comparison covers the failure as well.
    EXPECT_EQ(run("connection_details", {{"name", "hang0"}}).value_or(nullptr)["has_password"], false);

    // The server goes away: every connect ends with its failure.
    silent.reset();
    // Reading every answer shows that no call is left waiting once the server has gone, long
    // before the one-minute limit.
    for (int call : connects) EXPECT_FALSE(answer(call));
}

}  // namespace
