// app_control's `clone` of a 50,000-file repository, through the tool on the
// state the running application assembles, as a ratio to a person's plain
// `git clone` of the same address. The address is GitHub's; a private
// HOME's .gitconfig serves it from a local bare repository
// (url.insteadOf), so both clones run offline and read the same objects.
// Goal: at most 1.1x (time_ratio). One run each, after one warm-up clone
// that fills the page cache; both clones must hold the same commit and the
// same files (same_answer, always 1). Counters: ours_ms, clone_ms, files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app_control/tool.hpp"
#include "async/runtime.hpp"
#include "paths/paths.hpp"
#include "process/output.hpp"
#include "state/app_end.hpp"
#include "support/app_state.hpp"
#include "support/git_scratch.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::seconds_of;
using json::ordered_json;

constexpr int kFiles = 50'000;
constexpr const char* kAddress = "https://github.com/acme/big.git";

// The trimmed output of git -C dir args...; a failure ends the run.
std::string git_out(const fs::path& dir, std::vector<std::string> args) {
    process::Command cmd{
        .program = "git", .args = {"-C", dir.string()}, .env = process::Environment::current()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    auto out = process::output(std::move(cmd));
    if (!out || !out->status.success())
        throw std::runtime_error("git failed in " + dir.string() + ": " + (out ? out->err.text() : ""));
    std::string text = out->out.text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The commit checked out and the number of regular files beside .git.
struct Checkout {
    std::string head;
    long files = 0;
    bool operator==(const Checkout&) const = default;
};

Checkout checkout_of(const fs::path& folder) {
    Checkout seen;
    seen.head = git_out(folder, {"rev-parse", "HEAD"});
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        seen.files += it->is_regular_file();
    }
    return seen;
}

class Scratch {
public:
    Scratch() {
        std::string base = (fs::temp_directory_path() / "trelvin-clone-bench-XXXXXX").string();
        if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        root = base;
        bench::scratch_git_env(root);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("GIT_CONFIG_GLOBAL");
        const fs::path served = root / "served";
        fs::create_directories(served / "acme");
        bench::big_repo_with_origin(root / "source", served / "acme" / "big.git", kFiles);
        // A clone checks out what the served HEAD names.
        bench::git(served / "acme" / "big.git", {"symbolic-ref", "HEAD", "refs/heads/main"});
        std::ofstream(root / ".gitconfig")
            << fmt::format("[url \"{}/\"]\n\tinsteadOf = https://github.com/\n", served.string());
        for (const char* dir : {"ours", "plain", "warm"}) fs::create_directories(root / dir);
        fs::create_directories(paths::config_dir());
        fs::create_directories(paths::data_dir());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

void measure(benchmark::State& state, const Scratch& scratch, async::Runtime& rt, tools::AgentTool& tool) {
    const ordered_json input = {
        {"action", "clone"}, {"repo", "acme/big"}, {"folder", (scratch.root / "ours").string()}};
    // The warm-up reads every object once, so neither clone pays for the disk.
    git_out(scratch.root / "warm", {"clone", "-q", "--", kAddress, "big"});
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        ours = seconds_of([&] {
            const auto out = rt.block_on(tool.call(input, calls::CallContext{}));
            if (out.is_error) throw std::runtime_error(out.text);
        });
        theirs = seconds_of([&] { git_out(scratch.root / "plain", {"clone", "-q", "--", kAddress, "big"}); });
    }
    const Checkout mine = checkout_of(scratch.root / "ours" / "big");
    const Checkout plain = checkout_of(scratch.root / "plain" / "big");
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["clone_ms"] = theirs * 1e3;
    state.counters["time_ratio"] = ours / theirs;
    state.counters["files"] = static_cast<double>(plain.files);
    state.counters["same_answer"] = mine == plain && plain.files == kFiles ? 1 : 0;
}

void BM_CloneAgainstGitClone(benchmark::State& state) {
    Scratch scratch;
    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    auto tool = app::app_control::make_app_control_tool(app_state->app_control);
    // A failure is reported, and the scratch folder still removed.
    try {
        measure(state, scratch, rt, *tool);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    rt.block_on(app::state::end_app(*app_state));
}
BENCHMARK(BM_CloneAgainstGitClone)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
