#pragma once
// The real PostgreSQL and MariaDB servers that scripts/test starts, read
// from the environment, and a scratch database of a unique name per test,
// dropped again at its end. Tests skip when the servers are absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "async/runtime.hpp"
#include "config/connection.hpp"
#include "db/client.hpp"
#include "db/connection_url.hpp"
#include "db/open_database.hpp"

namespace trelvin::db::testing {

struct Server {
    sql::Driver driver;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
};

inline std::optional<Server> server_from_env(sql::Driver driver, const char* prefix) {
    auto var = [&](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv((std::string(prefix) + name).c_str());
        return v && *v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto host = var("HOST"), port = var("PORT"), user = var("USER"), password = var("PASSWORD");
    if (!host || !port || !user || !password) return std::nullopt;
    return Server{driver, *host, static_cast<std::uint16_t>(std::stoi(*port)), *user, *password};
}

inline std::optional<Server> pg_server() {
    return server_from_env(sql::Driver::postgres, "TRELVIN_TEST_PG_");
}
inline std::optional<Server> mysql_server() {
    return server_from_env(sql::Driver::mysql, "TRELVIN_TEST_MYSQL_");
}

#define TRELVIN_REQUIRE_SERVER(var, getter, what)                \
    auto var = getter();                                         \
    if (!var)                                                    \
    GTEST_SKIP() << what                                         \
        " is not running here (scripts/test starts it and sets " \
        "TRELVIN_TEST_*_HOST/PORT/USER/PASSWORD)"

inline config::ConnectionConfig server_config(const Server& s, std::string database) {
    config::ConnectionConfig c;
    c.driver = s.driver;
    c.host = s.host;
    c.port = s.port;
    c.user = s.user;
    c.database = std::move(database);
    return c;
}

// The secret store of a test: passwords by connection name.
class MapSecrets final : public secrets::SecretBackend {
public:
    explicit MapSecrets(std::map<std::string, std::string> entries) : entries_(std::move(entries)) {}
    Result<std::optional<std::string>> get(std::string_view key) override {
        auto it = entries_.find(std::string(key));
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    Result<void> set(std::string_view, std::string_view) override { return {}; }
    Result<void> remove(std::string_view) override { return {}; }

private:
    std::map<std::string, std::string> entries_;
};

inline std::string unique_name(const char* stem) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    return std::string(stem) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(rd() % 100000);
}

// A database of its own on the server, dropped when the object goes.
class ScratchDatabase {
public:
    explicit ScratchDatabase(Server server) : server_(std::move(server)), name_(unique_name("trelvin_t")) {
        admin("CREATE DATABASE " + name_);
    }
    ~ScratchDatabase() {
        admin(server_.driver == sql::Driver::postgres ? "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"
                                                      : "DROP DATABASE IF EXISTS " + name_);
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& name() const { return name_; }
    const Server& server() const { return server_; }
    // The database as a stored connection (no password: that is a secret).
    config::ConnectionConfig config() const { return server_config(server_, name_); }

    // A direct connection to the scratch database, for setting up and
    // checking tables beside the code under test.
    std::unique_ptr<ClientConnection> connect() const {
        auto c = connect_client(client_params(config(), server_.password, std::chrono::seconds(10)));
        EXPECT_TRUE(c) << (c ? "" : c.error().message());
        return c ? std::move(*c) : nullptr;
    }
    void exec(const std::string& sql) const {
        auto c = connect();
        if (!c) return;
        auto r = c->command(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
    // The rows of a query, rendered.
    sql::QueryResult rows(const std::string& sql) const {
        auto c = connect();
        if (!c) return {};
        auto r = c->fetch(sql, kAllRows);
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
        return r ? rows_to_result(std::move(*r), kAllRows - 1) : sql::QueryResult{};
    }

    // The rows of a query run from outside the scratch database, so that
    // it does not count itself among the database's sessions.
    sql::QueryResult admin_rows(const std::string& sql) const {
        auto c = admin_connect();
        if (!c) return {};
        auto r = c->fetch(sql, kAllRows);
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
        return r ? rows_to_result(std::move(*r), kAllRows - 1) : sql::QueryResult{};
    }

    // The first value of `sql` (on the server's admin database), asked
    // again (bounded) until it is `want`; the last seen.
    std::string admin_rows_settling_at(const std::string& sql, const std::string& want) const {
        std::string seen;
        for (int i = 0; i < 200; ++i) {
            auto r = admin_rows(sql);
            seen = r.rows.empty() ? "" : r.rows[0][0];
            if (seen == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return seen;
    }

    // Sessions of this program on the scratch database, waited for to
    // reach `want` (a closed session leaves the server's list shortly
    // after).
    std::string sessions_settling_at(const std::string& want) const {
        std::string sql =
            server_.driver == sql::Driver::postgres
                ? "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Trelvin' AND datname = '" +
                      name_ + "'"
                : "SELECT count(*) FROM information_schema.PROCESSLIST WHERE DB = '" + name_ + "'";
        return admin_rows_settling_at(sql, want);
    }

private:
    std::unique_ptr<ClientConnection> admin_connect() const {
        auto c = connect_client(
            client_params(server_config(server_, server_.driver == sql::Driver::postgres ? "postgres" : ""),
                          server_.password, std::chrono::seconds(10)));
        EXPECT_TRUE(c) << (c ? "" : c.error().message());
        return c ? std::move(*c) : nullptr;
    }

    void admin(const std::string& sql) const {
        auto c = admin_connect();
        ASSERT_TRUE(c);
        auto r = c->command(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }

    Server server_;
    std::string name_;
};

// Fixture base for tests against one server: a scratch database there,
// stored as the connection "app" whose password is in the test's secrets.
class ScratchServerTest : public ::testing::Test {
protected:
    // Called from SetUp once the server is known to be running.
    void use_server(Server server) {
        server_ = std::move(server);
        scratch_.emplace(*server_);
        secrets_ =
            std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"app", server_->password}});
    }

    std::shared_ptr<OpenDatabase> open() {
        auto db = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_));
        EXPECT_TRUE(db) << (db ? "" : db.error().message());
        return db ? *db : nullptr;
    }

    Result<sql::QueryResult> query(Database& db, std::string sql, std::uint64_t limit = 100) {
        return rt_.block_on(db.query(std::move(sql), limit));
    }

    std::optional<Server> server_;
    std::optional<ScratchDatabase> scratch_;
    std::shared_ptr<MapSecrets> secrets_;
    async::Runtime rt_;
};

}  // namespace trelvin::db::testing
