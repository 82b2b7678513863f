// From exec of the executable to the page's DOMContentLoaded, on a private X
// server (goal: under 1 s, and at most 1.1x a bare WebKitGTK window loading
// the same page, trelvin-bare-window, started in turn with it in one run:
// x_bare is the ratio of the medians). The page's own navigation timing
// gives the moment in wall-clock time, so polling the control socket adds
// nothing. TRELVIN_BENCH_OTHER_APP names another build of trelvin to time
// in the same turns (other_ms, x_other_bare), started through /bin/sh.
// load_min and load_max: the machine's one-minute load over the pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/output.hpp"
#include "support/app_under_test.hpp"
#include "support/session_bus.hpp"
#include "support/x_server.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"

namespace {

using trelvin::testing::AppOptions;
using trelvin::testing::AppUnderTest;
using trelvin::testing::SessionBus;
using trelvin::testing::XServer;

double now_epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The one-minute load average, as uptime prints it.
double load_now() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

double median(std::vector<double> xs) {
    std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(xs.size() / 2), xs.end());
    return xs[xs.size() / 2];
}

// Exec to DOMContentLoaded of the application (through `wrapper` when not
// empty), or none when it did not load.
std::optional<double> time_app(const std::string& display, const std::filesystem::path& home,
                               std::vector<std::string> wrapper) {
    auto bus = SessionBus::start();
    if (!bus) return std::nullopt;
    AppOptions options;
    options.bus_address = (*bus)->address();
    options.wrapper = std::move(wrapper);
    const double exec_at = now_epoch_ms();
    auto app = AppUnderTest::start(display, home, options);
    if (!app) return std::nullopt;
    auto loaded = (*app)->wait_loaded();
    auto dcl = (*app)->eval(
        "const n = performance.getEntriesByType('navigation')[0];"
        "return performance.timeOrigin + n.domContentLoadedEventStart");
    (void)(*app)->request({{"op", "exit"}, {"code", 0}});
    (*app)->wait(std::chrono::seconds(10));
    if (!loaded || !dcl || !dcl->is_number()) return std::nullopt;
    return dcl->get<double>() - exec_at;
}

// The same for the bare window, in the application's surroundings.
std::optional<double> time_bare(const std::string& display) {
    auto bus = SessionBus::start();
    if (!bus) return std::nullopt;
    trelvin::process::Command cmd;
    cmd.program = trelvin::testing::bin_path("trelvin-bare-window").string();
    cmd.args = {TRELVIN_UI_DIST};
    cmd.env = trelvin::process::Environment::current()
                  .set("DISPLAY", display)
                  .set("DBUS_SESSION_BUS_ADDRESS", (*bus)->address())
                  .set("NO_AT_BRIDGE", "1")
                  .remove("WAYLAND_DISPLAY")
                  .remove("GDK_BACKEND");
    const double exec_at = now_epoch_ms();
    auto out = trelvin::process::output(cmd);
    if (!out || !out->status.success() || out->out.bytes.empty()) return std::nullopt;
    return std::atof(out->out.bytes.c_str()) - exec_at;
}

void BM_ExecToDomContentLoaded(benchmark::State& state) {
#if !TRELVIN_TEST_HOOKS
    state.SkipWithError("needs a build configured with -DTRELVIN_TEST_HOOKS=ON");
    return;
#endif
    auto x = XServer::start();
    if (!x) {
        state.SkipWithError(x.error().c_str());
        return;
    }
    const char* other = std::getenv("TRELVIN_BENCH_OTHER_APP");
    trelvin::testing::TestHome home;
    std::vector<double> ours, bare, others, loads;
    for (auto _ : state) {
        loads.push_back(load_now());
        auto a = time_app((*x)->display(), home.root(), {});
        auto b = time_bare((*x)->display());
        std::optional<double> o;
        if (other) o = time_app((*x)->display(), home.root(), {"/bin/sh", "-c", "exec \"$0\"", other});
        if (!a || !b || (other && !o)) {
            state.SkipWithError(!b ? "the bare window did not report its DOMContentLoaded"
                                   : "the page did not report its DOMContentLoaded");
            return;
        }
        ours.push_back(*a);
        bare.push_back(*b);
        if (o) others.push_back(*o);
        state.SetIterationTime(*a / 1000.0);
    }
    state.counters["bare_ms"] = median(bare);
    state.counters["x_bare"] = median(ours) / median(bare);
    state.counters["load_min"] = *std::min_element(loads.begin(), loads.end());
    state.counters["load_max"] = *std::max_element(loads.begin(), loads.end());
    if (!others.empty()) {
        state.counters["other_ms"] = median(others);
        state.counters["x_other_bare"] = median(others) / median(bare);
    }
}
BENCHMARK(BM_ExecToDomContentLoaded)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
