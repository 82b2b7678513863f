// From exec of the executable to the page's DOMContentLoaded, on a private X
// server (goal: under 1 s). The page's own navigation timing gives the
// moment in wall-clock time, so polling the control socket adds nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "support/app_under_test.hpp"
#include "support/x_server.hpp"
#include "testing/test_home.hpp"

namespace {

using trelvin::testing::AppUnderTest;
using trelvin::testing::XServer;

double now_epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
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
    trelvin::testing::TestHome home;
    for (auto _ : state) {
        const double exec_at = now_epoch_ms();
        auto app = AppUnderTest::start((*x)->display(), home.root());
        if (!app) {
            state.SkipWithError(app.error().c_str());
            return;
        }
        auto loaded = (*app)->wait_loaded();
        auto dcl = (*app)->eval(
            "const n = performance.getEntriesByType('navigation')[0];"
            "return performance.timeOrigin + n.domContentLoadedEventStart");
        if (!loaded || !dcl || !dcl->is_number()) {
            state.SkipWithError("the page did not report its DOMContentLoaded");
            return;
        }
        state.SetIterationTime((dcl->get<double>() - exec_at) / 1000.0);
        (void)(*app)->request({{"op", "exit"}, {"code", 0}});
        (*app)->wait(std::chrono::seconds(10));
    }
}
BENCHMARK(BM_ExecToDomContentLoaded)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
