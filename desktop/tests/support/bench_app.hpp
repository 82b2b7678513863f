#pragma once
// The application for a benchmark of the real window: a private X server,
// a home of its own, the application started in it and loaded, and ended
// with the benchmark; plus the quantiles the page's timings are read with.
#include <benchmark/benchmark.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/app_under_test.hpp"
#include "support/x_server.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"

namespace trelvin::testing {

struct BenchApp {
    std::unique_ptr<XServer> x;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<AppUnderTest> app;

    ~BenchApp() {
        if (app) {
            (void)app->request({{"op", "exit"}, {"code", 0}});
            app->wait(std::chrono::seconds(10));
        }
    }
};

// The app's config naming the fake agent "fake", which plays the home's
// scenario.txt.
inline void write_fake_agent_config(const TestHome& home) {
    std::filesystem::create_directories(home.config() / "trelvin");
    std::ofstream(home.config() / "trelvin" / "config.toml")
        << "[acp.fake]\ncommand = \"" << bin_path("fake_agent").string() << "\"\nargs = [\"--scenario\", \""
        << (home.root() / "scenario.txt").string() << "\"]\n";
}

// Null, with the benchmark skipped and the reason given, when the app
// cannot run here. `prepare` fills the home before the app starts.
inline std::unique_ptr<BenchApp> start_bench_app(benchmark::State& state,
                                                 const std::function<void(const TestHome&)>& prepare = {},
                                                 AppOptions options = {}) {
#if !TRELVIN_TEST_HOOKS
    state.SkipWithError("needs a build configured with -DTRELVIN_TEST_HOOKS=ON");
    return nullptr;
#endif
    auto r = std::make_unique<BenchApp>();
    auto x = XServer::start();
    if (!x) {
        state.SkipWithError(x.error().c_str());
        return nullptr;
    }
    r->x = std::move(*x);
    r->home = std::make_unique<TestHome>();
    if (prepare) prepare(*r->home);
    auto app = AppUnderTest::start(r->x->display(), r->home->root(), std::move(options));
    if (!app || !(*app)->wait_loaded()) {
        state.SkipWithError("the application did not start");
        return nullptr;
    }
    r->app = std::move(*app);
    return r;
}

// The value at quantile q of `values` (sorted here).
inline double quantile(std::vector<double>& values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    return values[at];
}

// A page statement that waits, a frame at a time and at most `frames`
// frames, for `test` (a page expression) to hold.
inline std::string until_frames(const std::string& test, int frames = 3000) {
    return "for (let i = 0; i < " + std::to_string(frames) + " && !(" + test +
           "); i++) await new Promise(r => requestAnimationFrame(r));";
}

inline std::vector<double> numbers(const nlohmann::ordered_json& array) {
    std::vector<double> out;
    if (array.is_array())
        for (const auto& v : array) out.push_back(v.get<double>());
    return out;
}

struct ProcessBelow {
    pid_t pid;
    std::string name;
    double cpu_ms;  // user and system time so far
};

// The processes below `root` (itself included) whose command name starts
// with `prefix`: the app under a profiler, its web engine's page processes.
inline std::vector<ProcessBelow> processes_below(pid_t root, std::string_view prefix = {}) {
    struct Proc {
        pid_t parent;
        std::string name;
        double cpu_ms;
    };
    std::map<pid_t, Proc> procs;
    const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // "pid (comm) state ppid ... utime stime", the name in parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (fields.size() < 13 && rest >> field) fields.push_back(field);
        if (fields.size() < 13) continue;
        procs[std::stoi(pid_text)] = {std::stoi(fields[1]), line.substr(open + 1, close - open - 1),
                                      (std::stod(fields[11]) + std::stod(fields[12])) * tick_ms};
    }
    std::vector<ProcessBelow> found;
    for (const auto& [pid, proc] : procs) {
        if (!proc.name.starts_with(prefix)) continue;
        for (pid_t at = pid; at > 1;) {
            if (at == root) {
                found.push_back({pid, proc.name, proc.cpu_ms});
                break;
            }
            auto up = procs.find(at);
            if (up == procs.end()) break;
            at = up->second.parent;
        }
    }
    return found;
}

}  // namespace trelvin::testing
