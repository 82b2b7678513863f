// One settings export over a home with 100 personal workflows, 100 jobs and
// 100 stored connections, a config.toml with ten agents and ten MCP servers
// and the six copied sections, after a first export has learnt the skill
// folders' sources. Nothing outside does this, so the goal is absolute:
// under 500 ms. Counters: median_ms of one export, bytes of its text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "config/connection_store.hpp"
#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "settings_backup/export.hpp"
#include "support/timing.hpp"
#include "testing/memory_secret_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

fs::path make_home(secrets::SecretStore& store) {
    // The process id spelt in letters: a long run mixing letters and digits
    // looks like a key to the secret test, and its connections would stay out.
    std::string tag = std::to_string(getpid());
    for (char& c : tag) c = static_cast<char>('a' + (c - '0'));
    const fs::path home = fs::temp_directory_path() / ("trelvin-settings-export-bench-" + tag);
    fs::remove_all(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    const fs::path config = paths::config_dir();
    std::string toml =
        "tools = [\"read\", \"grep\"]\n[shell]\nread_only = true\nallow = [\"ls\", "
        "\"cat\"]\n[policy]\nmax_rows = "
        "100\n[budget]\nmessage_tokens = 4000\n[agents]\nallow = [\"a0\"]\n[style]\nterse = "
        "true\n[mcp]\nshare_"
        "tools = true\n";
    for (int i = 0; i < 10; ++i) {
        toml += fmt::format("[acp.a{}]\ncommand = \"npx\"\nargs = [\"-y\", \"@example/agent-{}\"]\n", i, i);
        toml += fmt::format("[mcp.servers.s{}]\ncommand = \"mcp-{}\"\nargs = [\"--root\", \"{}/srv\"]\n", i,
                            i, home.string());
    }
    write_file(config / "config.toml", toml);
    write_file(config / "keybindings.json", R"({"ctrl+k":"palette"})");
    for (int i = 0; i < 100; ++i)
        write_file(
            config / "workflows" / fmt::format("flow-{}.toml", i),
            fmt::format("name = \"Flow {}\"\n\n[[step]]\nid = \"a\"\ntitle = \"Build\"\ninstructions = "
                        "\"Build {}/src/app-{} and run the tests.\"\n",
                        i, home.string(), i));
    std::vector<app::schedules::Job> jobs;
    for (int i = 0; i < 100; ++i) {
        app::schedules::Job j;
        j.id = fmt::format("j{}", i);
        j.name = fmt::format("Nightly {}", i);
        j.space = "work";
        j.folder = home / fmt::format("repo-{}", i);
        j.agent = "a0";
        j.prompt = "run the tests and say what broke";
        j.schedule = {app::schedules::ScheduleKind::Daily, 0, "09:00"};
        j.on = true;
        j.deleted = i % 10 == 0;
        jobs.push_back(std::move(j));
    }
    (void)app::schedules::write_jobs_file(app::schedules::jobs_file(), jobs);
    config::ConnectionMap connections;
    for (int i = 0; i < 100; ++i) {
        config::ConnectionConfig c;
        c.driver = i % 2 ? sql::Driver::sqlite : sql::Driver::postgres;
        c.database = i % 2 ? (home / fmt::format("db-{}.sqlite", i)).string() : fmt::format("shop{}", i);
        if (!(i % 2)) c.host = fmt::format("db{}.example.test", i);
        c.user = "ann";
        connections[fmt::format("c{:03}", i)] = std::move(c);
    }
    (void)config::write_connections(store, connections);
    return home;
}

void BM_ExportOf100Workflows100Jobs100Connections(benchmark::State& state) {
    auto store = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
    const fs::path home = make_home(*store);
    async::Runtime runtime{2, 2};
    app::settings_backup::BackupServices services{.runtime = &runtime, .secrets = store, .current_caps = {}};
    auto run = [&] {
        return boost::asio::co_spawn(
                   runtime.make_strand(),
                   app::settings_backup::settings_export(services, json::ordered_json::object()),
                   boost::asio::use_future)
            .get();
    };
    const auto first = run();
    if (!first) {
        state.SkipWithError(first.error().c_str());
    } else {
        const auto doc = json::ordered_json::parse(*first);
        if (doc["workflows"].size() != 100 || doc["schedules"].size() != 90 ||
            doc["connections"].size() != 100)
            state.SkipWithError(fmt::format("unexpected export: {} workflows, {} schedules, {} connections",
                                            doc["workflows"].size(), doc["schedules"].size(),
                                            doc["connections"].size())
                                    .c_str());
    }
    std::vector<double> times;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto text = run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["median_ms"] = bench::median(times) * 1e3;
    state.counters["bytes"] = static_cast<double>(bytes);
    runtime.stop();
    fs::remove_all(home);
}
BENCHMARK(BM_ExportOf100Workflows100Jobs100Connections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
