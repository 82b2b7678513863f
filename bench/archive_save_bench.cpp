// Saving an archive of 1,000 closed tabs (what every close, restore and
// deletion does): the whole archive.json serialised and replaced through a
// temporary file at 0600, against `jq . archive.json > out` rewriting the
// same file (vs_jq, goal at most 1x; skipped without /usr/bin/jq). Both
// outputs are read back and compared before anything is timed.
// Counters: median_ms, file_bytes, vs_jq.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/store.hpp"
#include "json/reader.hpp"
#include "process/output.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;
using app::archive::ArchiveEntry;
using trelvin::bench::median;

// Everything here depends on n alone, so two calls with the same n give equal entries. The folder
// path contains n and serves as id, path and tab space, which keeps the 1,000 ids distinct.
ArchiveEntry sample_entry(int n) {
    ArchiveEntry e;
    const std::string folder = fmt::format("/home/ada/.local/share/trelvin/worktrees/shop/agent-{}", n);
    e.id = folder;
    // Mixes both kinds: n = 0, 4, 8 and so on are checkouts, so 1,000 entries hold 250 checkouts
    // and 750 worktrees.
    e.archive_kind = n % 4 == 0 ? app::archive::ArchiveKind::Checkout : app::archive::ArchiveKind::Worktree;
    e.path = folder;
    e.repo = "/home/ada/src/shop";
    e.branch = fmt::format("trelvin/fix-checkout-{}", n);
    e.base = "main";
    // Closing times rise by 60,000 per entry, so entry 2 holds 1,700,000,120,000 and no two are
    // equal.
    e.closed = 1'700'000'000'000 + static_cast<std::uint64_t>(n) * 60'000;
    e.tab.title = fmt::format("Fix the checkout total rounding, part {}", n);
    e.tab.group = "shop";
    e.tab.space = folder;
    e.tab.auto_branch = e.branch;
    e.tab.acp_agent = "claude";
    e.tab.hosted_prefs = {{"model", "sonnet"}, {"mode", "default"}};
    e.tab.acp_session = fmt::format("5f0c2a1e-{:04}-4c1b-9a77-2f1d8e3b6c{:02}", n, n % 100);
    e.tab.store_id = n;
    e.tab.touched = e.closed;
    e.tab.agent_name = fmt::format("agent-{}", n);
    e.tab.spend = {.day = "2025-03-04",
                   .tokens = 123'456u + static_cast<std::uint64_t>(n),
                   .usd = 1.25 + n,
                   .lifted = false};
    return e;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the median of five runs in seconds, counting the start of the shell and of jq as well as
// the rewrite. A result of 0 means that a run failed or hit the 60 s limit, so the caller must
// read it as "no measurement". Both paths stand between single quotes in the shell command and
// must not contain one themselves.
double jq_seconds(const fs::path& file, const fs::path& out) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto ran = process::output(process::Command{.program = "/bin/sh",
                                                    .args = {"-c", fmt::format("/usr/bin/jq . '{}' > '{}'",
                                                                               file.string(), out.string())},
                                                    .env = {}},
                                   {.timeout = 60s});
        if (!ran || !ran->status.success()) return 0;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

void BM_SaveArchiveOf1000Entries(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / fmt::format("trelvin-archive-bench-{}", getpid());
    fs::create_directories(folder);
    const fs::path file = folder / "archive.json";
    std::vector<ArchiveEntry> entries;
    for (int n = 0; n < 1000; ++n) entries.push_back(sample_entry(n));

    // This first save is not timed. It gives jq its input, and it means that the timed saves find
    // an existing file to replace.
    app::archive::save_archive(file, entries);
    if (app::archive::load_archive(file)->entries != entries) {
        state.SkipWithError("the saved archive does not read back the same");
        fs::remove_all(folder);
        return;
    }
    double jq = 0;
    if (fs::exists("/usr/bin/jq")) {
        const fs::path out = folder / "jq.json";
        jq = jq_seconds(file, out);
        // Compared as parsed values, because jq lays out its output in its own way and the bytes
        // may differ. The file holds the rewrite of the fifth run.
        if (jq > 0 && json::read(slurp(out)) != json::read(slurp(file))) {
            state.SkipWithError("jq's rewrite differs from the saved archive");
            fs::remove_all(folder);
            return;
        }
    }

    std::vector<double> times;
    for (auto _ : state) {
        // Kept per iteration by hand, because the counters need a median and the library reports a
        // mean by default.
        const auto start = std::chrono::steady_clock::now();
        app::archive::save_archive(file, entries);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["median_ms"] = median(times) * 1000;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
    // Left out when jq is absent or failed, which also avoids dividing by 0. A save of 4 ms
    // against 8 ms for jq gives 0.5.
    if (jq > 0) state.counters["vs_jq"] = median(times) / jq;
    fs::remove_all(folder);
}
BENCHMARK(BM_SaveArchiveOf1000Entries)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
