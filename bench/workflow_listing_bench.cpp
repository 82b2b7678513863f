// Listing workflows:
// - 100 definitions in the repository's folder and 100 in the personal one
//   (a temporary HOME): goal under 50 ms a listing, and at most 1x the time
//   of Python's tomllib loading the same 200 files, timed inside one
//   /usr/bin/python3 process (vs_tomllib; skipped without that program);
// - a 1 GB (sparse) x.toml beside them: goal under 1 MB more peak memory
//   (rss_growth_kb).
// Counters: median_ms of one listing, workflows, vs_tomllib, rss_growth_kb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/output.hpp"
#include "support/timing.hpp"
#include "workflows/listing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace std::chrono_literals;

// Four steps, of which the second (s = 1) is a check with a command and a timeout and the others
// are agent steps, so both kinds are parsed in each file.
std::string definition(int i) {
    std::string out =
        fmt::format("name = \"Workflow {}\"\ndescription = \"Build, test, ship\"\nicon = \"rocket\"\n", i);
    for (int s = 0; s < 4; ++s)
        out += fmt::format(
            "\n[[step]]\nid = \"step-{}\"\nkind = \"{}\"\ntitle = \"Step {}\"\ninstructions = \"Read the "
            "diff and "
            "fix what fails.\"\n{}",
            s, s == 1 ? "check" : "agent", s, s == 1 ? "check = \"make test\"\ntimeout = \"5m\"\n" : "");
    return out;
}

// Builds the two folders on construction and removes them on destruction. HOME is pointed at the
// temporary home, so the workflows of whoever runs the benchmark don't enter the count.
struct Fixture {
    fs::path root = fs::temp_directory_path() / fmt::format("trelvin-wf-list-bench-{}", getpid());
    // Initialised from root, so it must stay declared after it: members are set up in the order of
    // declaration.
    fs::path repo = root / "repo";
    Fixture() {
        fs::create_directories(repo / ".trelvin" / "workflows");
        fs::create_directories(root / "home" / ".config" / "trelvin" / "workflows");
        ::setenv("HOME", (root / "home").c_str(), 1);
        // The files differ in name by prefix, and the workflows by number: 0 to 99 in the
        // repository, 100 to 199 in the home folder. No two share a name that could hide one of
        // them.
        for (int i = 0; i < 100; ++i) {
            std::ofstream(repo / ".trelvin" / "workflows" / fmt::format("repo-{}.toml", i)) << definition(i);
            std::ofstream(root / "home" / ".config" / "trelvin" / "workflows" /
                          fmt::format("mine-{}.toml", i))
                << definition(100 + i);
        }
    }
    ~Fixture() {
        // The overload with an error code doesn't throw; an exception leaving a destructor would
        // end the process.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

using trelvin::bench::median;

// The script takes the time itself, so starting Python isn't counted. It loads all files once to
// warm up, then repeats for at least ten passes and about a second, at most 500 passes, and prints
// the median in seconds. Any failure gives 0.
double tomllib_seconds(const Fixture& f) {
    constexpr const char* kScript = R"(import sys, time, tomllib, glob
files = glob.glob(sys.argv[1] + "/*.toml") + glob.glob(sys.argv[2] + "/*.toml")
def once():
    for name in files:
        with open(name, "rb") as fh:
            tomllib.load(fh)
once()
times = []
end = time.perf_counter() + 1.0
while (len(times) < 10 or time.perf_counter() < end) and len(times) < 500:
    t = time.perf_counter()
    once()
    times.append(time.perf_counter() - t)
times.sort()
print(times[len(times) // 2])
)";
    auto ran = process::output(
        process::Command{.program = "/usr/bin/python3",
                         .args = {"-c", kScript, (f.repo / ".trelvin" / "workflows").string(),
                                  (f.root / "home" / ".config" / "trelvin" / "workflows").string()},
                         .env = {}},
        {.timeout = 60s});
    if (!ran || !ran->status.success()) return 0;
    // stod throws when the output doesn't start with a number, and that too becomes "no figure".
    try {
        return std::stod(ran->out.text());
    } catch (...) {
        return 0;
    }
}

// The highest resident size the process has had so far, which Linux gives in kilobytes. It never
// goes down again.
long peak_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_List200Workflows(benchmark::State& state) {
    Fixture f;
    std::vector<double> times;
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto list = app::workflows::list_workflows(f.repo);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        listed = list.size();
        benchmark::DoNotOptimize(list);
    }
    // A listing that lost files would look fast, so the count of the last pass has to be exact.
    if (listed != 200) state.SkipWithError(fmt::format("listed {}", listed).c_str());
    state.counters["median_ms"] = median(times) * 1000;
    state.counters["workflows"] = static_cast<double>(listed);
    // Runs after the loop, so the Python process isn't in the benchmark's own time.
    const double python = tomllib_seconds(f);
    // Both are medians in seconds, so 0.5 would mean half of Python's time. Without a Python
    // figure the counter is left out, which also avoids dividing by 0.
    if (python > 0) state.counters["vs_tomllib"] = median(times) / python;
}
BENCHMARK(BM_List200Workflows)->Unit(benchmark::kMillisecond);

void BM_ListBeside1GBFile(benchmark::State& state) {
    Fixture f;
    const fs::path big = f.repo / ".trelvin" / "workflows" / "x.toml";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 1 << 30 bytes. ftruncate only sets the length, so the file takes up almost no disk space and
    // reads as zeros.
    if (fd < 0 || ::ftruncate(fd, 1ll << 30) != 0) state.SkipWithError("no 1 GB file");
    if (fd >= 0) ::close(fd);
    // Peak memory is what grows: a read of the whole file would lift it by 1 GB.
    const long before = peak_rss_kb();
    for (auto _ : state) benchmark::DoNotOptimize(app::workflows::list_workflows(f.repo));
    // The peak never falls, so this counts only growth beyond what the process had reached before
    // the loop; 0 means that no listing went above it.
    state.counters["rss_growth_kb"] = static_cast<double>(peak_rss_kb() - before);
}
BENCHMARK(BM_ListBeside1GBFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
