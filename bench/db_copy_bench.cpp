// A PostgreSQL dump copy (pg_dump piped into pg_restore) of a large
// database, with the growth of this process's resident memory while the
// copy runs. Goal: 1 GB copied with growth under 20 MB, since the dump
// flows through a pipe between the two programs and never through us.
//
// PostgreSQL comes from TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD; without
// them the benchmark skips. TRELVIN_COPY_BENCH_MB sets the size of the
// source table in MB (default 64, about a minute with the fill; 1024 for
// the goal). scripts/bench starts no servers; to run with one:
//
//   dbus-run-session -- bash -c '. scripts/lib/services.sh;
//     svc_root=$(mktemp -d /tmp/trelvin-svc.XXXXXX); chmod 755 $svc_root;
//     trap stop_services EXIT; start_postgres;
//     TRELVIN_COPY_BENCH_MB=1024 build/bin/db_copy_bench'
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "async/runtime.hpp"
#include "db/client.hpp"
#include "db/copies/copy.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

std::size_t size_mb() {
    auto v = env("TRELVIN_COPY_BENCH_MB");
    long mb = v ? std::atol(v->c_str()) : 64;
    return mb > 0 ? static_cast<std::size_t>(mb) : 64;
}

double rss_bytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void admin(const config::ConnectionConfig& c, const std::string& password, const std::string& sql) {
    auto conn = db::connect_client(db::client_params(c, password, std::chrono::seconds(10)));
    if (!conn) throw std::runtime_error(conn.error().message());
    auto r = (*conn)->command(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().message());
}

// A source database of its own filled to about the asked size, dropped at
// the end with whatever copy is left of it.
struct Source {
    config::ConnectionConfig config;
    std::string password;
    config::ConnectionConfig server;
    fs::path folder;

    Source(config::ConnectionConfig server_config, std::string pw)
        : password(std::move(pw)), server(std::move(server_config)) {
        config = server;
        config.database = fmt::format("trelvin_copy_bench_{}", ::getpid());
        admin(server, password, "DROP DATABASE IF EXISTS " + config.database + " WITH (FORCE)");
        admin(server, password, "CREATE DATABASE " + config.database);
        // Rows of about 1000 bytes of hex digits that compress only by half.
        const std::size_t rows = size_mb() * 1024 * 1024 / 1000;
        admin(
            config, password,
            fmt::format("CREATE TABLE big AS SELECT g AS id, (SELECT string_agg(md5((g * 31 + i)::text), '') "
                        "FROM generate_series(1, 30) i) AS body FROM generate_series(1, {}) g",
                        rows));
        folder = fs::temp_directory_path() / fmt::format("trelvin-copy-bench-{}", ::getpid());
        fs::create_directories(folder / "wt");
    }
    ~Source() {
        try {
            admin(server, password, "DROP DATABASE IF EXISTS " + config.database + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_PostgresDumpCopy(benchmark::State& state) {
    auto host = env("TRELVIN_TEST_PG_HOST"), port = env("TRELVIN_TEST_PG_PORT"),
         user = env("TRELVIN_TEST_PG_USER"), password = env("TRELVIN_TEST_PG_PASSWORD");
    if (!host || !port || !user || !password) {
        state.SkipWithError("PostgreSQL is not running here (scripts/test sets TRELVIN_TEST_PG_*)");
        return;
    }
    config::ConnectionConfig server;
    server.driver = sql::Driver::postgres;
    server.host = *host;
    server.port = static_cast<std::uint16_t>(std::stoi(*port));
    server.user = *user;
    server.database = "postgres";
    std::optional<Source> source;
    try {
        source.emplace(server, *password);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    async::Runtime rt;
    const auto copies = source->folder / "db-copies.json";
    db::CopyRequest r;
    r.connection = "bench";
    r.config = source->config;
    r.password = *password;
    r.space = source->folder.string();
    r.worktree = source->folder / "wt";
    r.agent = "bench";
    r.dump = true;

    double growth = 0;
    for (auto _ : state) {
        auto entry = db::prepare_copy_entry(copies, r);
        const double before = rss_bytes();
        std::atomic<double> peak = before;
        std::atomic<bool> done = false;
        {
            std::jthread sampler([&] {
                while (!done) {
                    double now = rss_bytes();
                    if (now > peak) peak = now;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            entry = rt.block_on(db::make_copy(rt, entry, copies, r));
            done = true;
        }
        growth = std::max(growth, peak - before);
        if (entry.state != db::CopyState::Ready) {
            state.SkipWithError(entry.error.value_or("the copy did not become ready").c_str());
            break;
        }
        state.PauseTiming();
        auto dropped = rt.block_on(db::drop_copy(rt, copies, entry.id, r.config, r.password));
        state.ResumeTiming();
        if (dropped) {
            state.SkipWithError(dropped->c_str());
            break;
        }
    }
    state.counters["source_MB"] = static_cast<double>(size_mb());
    state.counters["rss_growth_MB"] = growth / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_mb() * 1024 * 1024));
}
BENCHMARK(BM_PostgresDumpCopy)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
