// The query hot path as a whole process, timed the way psql and the mariadb
// client are: started, one read of the first 500 rows, its output written,
// ended. Built with the benchmarks, never shipped.
//
//   trelvin-bench-query query DATABASE SQL            PostgreSQL
//   trelvin-bench-query-mariadb query DATABASE SQL    MariaDB
//
// The server comes from TRELVIN_TEST_PG_* or TRELVIN_TEST_MYSQL_* (HOST,
// PORT, USER, PASSWORD), as scripts/test and scripts/bench set them.
// A program of its own per engine, linking that engine's driver alone: the
// listing and search code, the other engines' client libraries and ICU
// would otherwise be loaded and relocated at every start.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "db/client.hpp"
#ifdef TRELVIN_BENCH_MARIADB
#include "db/drivers/mysql.hpp"
#else
#include "db/drivers/pg.hpp"
#endif

namespace {

using namespace trelvin;

constexpr std::uint64_t kRowLimit = 500;
constexpr std::chrono::seconds kConnectTimeout{10};
// Not 1: the peers' runs are read alike, and rg's 1 means "no match".
constexpr int kFailed = 3;

int fail(std::string_view text) {
    std::fprintf(stderr, "error: %.*s\n", static_cast<int>(text.size()), text.data());
    return kFailed;
}

#ifdef TRELVIN_BENCH_MARIADB
constexpr sql::Driver kDriver = sql::Driver::mysql;
constexpr std::string_view kEnv = "TRELVIN_TEST_MYSQL_";
constexpr const char* kMissing = "MariaDB is not running here (scripts/test sets TRELVIN_TEST_MYSQL_*)";
const auto connect = db::connect_mysql;
#else
constexpr sql::Driver kDriver = sql::Driver::postgres;
constexpr std::string_view kEnv = "TRELVIN_TEST_PG_";
constexpr const char* kMissing = "PostgreSQL is not running here (scripts/test sets TRELVIN_TEST_PG_*)";
const auto connect = db::connect_postgres;
#endif

std::optional<std::string> env(std::string_view name) {
    const char* v = std::getenv((std::string(kEnv) + std::string(name)).c_str());
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

// The parameters client_params gives for a server on 127.0.0.1, set here
// so that its host rules (and ICU with them) stay out of the process.
std::optional<db::ClientParams> params_from_env(const char* database) {
    auto host = env("HOST"), port = env("PORT"), user = env("USER"), password = env("PASSWORD");
    if (!host || !port || !user || !password) return std::nullopt;
    db::ClientParams p;
    p.driver = kDriver;
    p.host = *host;
    p.port = static_cast<std::uint16_t>(std::stoi(*port));
    p.user = *user;
    p.password = *password;
    p.database = database;
    p.ssl = config::SslMode::Prefer;
    p.connect_timeout = kConnectTimeout;
    return p;
}

// One connection and the read a pooled one makes (a read-only transaction,
// the statement time-out, the rows up to the limit), so that the pool's
// runtime stays out of the process.
int query(const char* database, const char* sql) {
    auto params = params_from_env(database);
    if (!params) return fail(kMissing);
    auto conn = connect(*params);
    if (!conn) return fail(conn.error().message());
    auto read = db::read_result(**conn, sql, kRowLimit);
    if (!read) return fail(read.error().message());
    const sql::QueryResult& rows = *read;
    std::string out;
    for (const auto& row : rows.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += '|';
            out += row[c];
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "query") return query(argv[2], argv[3]);
    std::fputs("usage: trelvin-bench-query query DATABASE SQL\n", stderr);
    return 2;
}
