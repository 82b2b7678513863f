#pragma once
// Benchmarks against the PostgreSQL server that scripts/test starts
// (TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD), or its MariaDB server: a
// scratch database of the benchmark's own, set up by its statements and
// dropped at exit.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "config/connection.hpp"
#include "db/client.hpp"
#include "db/open_database.hpp"
#include "secrets/backend.hpp"

namespace trelvin::bench {

inline std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

// n times TRELVIN_DB_BENCH_SCALE (default 1), at least 1.
inline std::size_t scaled(std::size_t n) {
    const char* s = std::getenv("TRELVIN_DB_BENCH_SCALE");
    double scale = s ? std::atof(s) : 1.0;
    if (scale <= 0) scale = 1.0;
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * scale));
}

// Resident memory now, in bytes.
inline double rss_bytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

inline async::Runtime& runtime() {
    static async::Runtime rt;
    return rt;
}

// Hands every connection the one password.
class OnePassword final : public secrets::SecretBackend {
public:
    explicit OnePassword(std::string pw) : pw_(std::move(pw)) {}
    Result<std::optional<std::string>> get(std::string_view) override { return pw_; }
    Result<void> set(std::string_view, std::string_view) override { return {}; }
    Result<void> remove(std::string_view) override { return {}; }

private:
    std::string pw_;
};

// The server's "postgres" database (MariaDB: none) and the password, or
// none without the environment (TRELVIN_TEST_MYSQL_* for MariaDB).
struct PgServer {
    config::ConnectionConfig config;
    std::string password;

    static std::optional<PgServer> from_env(sql::Driver driver = sql::Driver::postgres) {
        const bool pg = driver == sql::Driver::postgres;
        auto var = [&](const char* name) {
            return env(fmt::format("TRELVIN_TEST_{}_{}", pg ? "PG" : "MYSQL", name).c_str());
        };
        auto host = var("HOST"), port = var("PORT"), user = var("USER"), password = var("PASSWORD");
        if (!host || !port || !user || !password) return std::nullopt;
        PgServer s;
        s.config.driver = driver;
        s.config.host = *host;
        s.config.port = static_cast<std::uint16_t>(std::stoi(*port));
        s.config.user = *user;
        s.config.database = pg ? "postgres" : "";
        s.password = *password;
        return s;
    }
};

inline constexpr const char* kPgMissing =
    "PostgreSQL is not running here (scripts/test sets TRELVIN_TEST_PG_*)";

class PgScratch {
public:
    // Creates the database `name`, runs `setup` in it and opens it; none
    // without the server's environment. Throws when the server refuses.
    static std::unique_ptr<PgScratch> make(const std::string& name, const std::vector<std::string>& setup,
                                           sql::Driver driver = sql::Driver::postgres) {
        auto server = PgServer::from_env(driver);
        if (!server) return nullptr;
        std::unique_ptr<PgScratch> s(new PgScratch(std::move(*server)));
        s->admin("DROP DATABASE IF EXISTS " + name);
        s->admin("CREATE DATABASE " + name);
        s->config_.database = name;
        for (const auto& sql : setup) s->admin(sql);
        auto secrets = std::make_shared<OnePassword>(s->password_);
        auto opened = runtime().block_on(db::open_connection(runtime(), "bench", s->config_, secrets));
        if (!opened) throw std::runtime_error(opened.error().message());
        s->db_ = *opened;
        return s;
    }

    ~PgScratch() {
        if (db_) runtime().block_on(db_->close());
        db_.reset();
        const auto name = config_.database;
        const bool pg = config_.driver == sql::Driver::postgres;
        config_.database = pg ? "postgres" : "";
        try {
            admin(fmt::format("DROP DATABASE IF EXISTS {}{}", name, pg ? " WITH (FORCE)" : ""));
        } catch (const std::exception&) {
            // Left behind: the next run drops it by name.
        }
    }

    const std::shared_ptr<db::OpenDatabase>& db() const { return db_; }
    const config::ConnectionConfig& config() const { return config_; }
    const std::string& password() const { return password_; }

    // One statement on a connection of its own, outside the pool.
    void admin(const std::string& sql) {
        auto c = db::connect_client(db::client_params(config_, password_, std::chrono::seconds(10)));
        if (!c) throw std::runtime_error(c.error().message());
        auto r = (*c)->command(sql);
        if (!r) throw std::runtime_error(sql + ": " + r.error().message());
    }

private:
    explicit PgScratch(PgServer server)
        : config_(std::move(server.config)), password_(std::move(server.password)) {}

    config::ConnectionConfig config_;
    std::string password_;
    std::shared_ptr<db::OpenDatabase> db_;
};

}  // namespace trelvin::bench
