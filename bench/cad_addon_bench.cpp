// The CAD add-on against the tools a person would use instead: installing
// its four files from a loopback HTTPS release server against one curl
// fetching the same four files over one connection, trusting the same
// certificates, and reading a 100 MiB
// STL for the window (up to the IPC answer's body) against cat. Both sides
// run in the same iteration on the same input; the answers are compared
// first. Counters: the medians and the median of the pairs' ratios.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "cad/addon.hpp"
#include "cad/model_read.hpp"
#include "ipc/call.hpp"
#include "ipc/transport.hpp"
#include "process/output.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "support/cad_release.hpp"
#include "support/timing.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// Created on first use and shared by both benchmarks, so starting the runtime is not part of a
// timed section.
async::Runtime& runtime() {
    static async::Runtime rt;
    return rt;
}

// Returns what the program wrote to its standard output, or an empty string if it could not be
// run. The exit status is not looked at; the callers compare the results instead.
std::string captured(const std::string& program, std::vector<std::string> args) {
    process::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.env = process::Environment::current();
    cmd.stderr_io = process::Stdio::null();
    process::RunOptions options;
    // 256 MiB, well above the 100 MiB that cat sends back.
    options.max_output_bytes = std::size_t{256} << 20;
    auto out = process::output(std::move(cmd), options);
    return out ? std::move(out->out.bytes) : std::string();
}

void BM_InstallVsCurl(benchmark::State& state) {
    auto files = trelvin::testing::cad_release_files();
    if (!files) return state.SkipWithError("the CAD add-on's release files are missing: run scripts/setup");
    trelvin::testing::TestHome home;
    trelvin::testing::CadReleaseServer server(*files);
    ::setenv(std::string(app::cad::kCadAddonUrlVariable).c_str(), server.address().c_str(), 1);
    app::cad::CadServices services{&runtime(), nullptr, nullptr};
    const fs::path fetched = home.root() / "curl";
    // curl trusts what our client trusts: the system's roots and the test CA.
    const fs::path trusted = home.root() / "trusted.pem";
    trelvin::testing::spit(trusted, trelvin::testing::slurp("/etc/ssl/certs/ca-certificates.crt") +
                                        trelvin::testing::slurp(server.ca_file_path()));
    // With --fail an HTTP error page is not saved as if it were the file.
    std::vector<std::string> curl_args{"-sS", "--fail", "--cacert", trusted.string()};
    for (const auto& entry : app::cad::CAD_ADDON_FILES) {
        // curl pairs the outputs with the URLs in order, so one process fetches the whole set and
        // can reuse its connection.
        curl_args.push_back("-o");
        curl_args.push_back((fetched / std::string(entry.name)).string());
        curl_args.push_back(server.address() + "/addons/cad/1/" + std::string(entry.name));
    }
    std::vector<double> ours, curl, ratio;
    for (auto _ : state) {
        (void)app::cad::cad_addon_remove();
        // Both sides start from nothing in each iteration, and this clearing happens outside the
        // timed sections.
        fs::remove_all(fetched);
        fs::create_directories(fetched);
        const double us = bench::seconds_of([&] {
            auto done = runtime().block_on(app::cad::cad_addon_install(services));
            // Returning from the lambda does not leave the benchmark. After a failed install the
            // comparison below still runs.
            if (!done) state.SkipWithError(done.error().c_str());
        });
        const double them = bench::seconds_of([&] { captured("curl", curl_args); });
        // Both copies are checked against the bytes the server was given, after the two times are
        // taken.
        for (const auto& entry : app::cad::CAD_ADDON_FILES) {
            const std::string name(entry.name);
            if (trelvin::testing::slurp(fetched / name) != files->at(name) ||
                trelvin::testing::slurp(app::cad::cad_addon_version_dir() / name) != files->at(name))
                return state.SkipWithError("the installed files differ from curl's");
        }
        // The benchmark's own time is our side alone; curl's shows up only in the counters.
        state.SetIterationTime(us);
        ours.push_back(us);
        curl.push_back(them);
        ratio.push_back(us / them);
    }
    ::unsetenv(std::string(app::cad::kCadAddonUrlVariable).c_str());
    state.counters["ours_ms"] = bench::median(ours) * 1000;
    state.counters["curl_ms"] = bench::median(curl) * 1000;
    // The median of the ratios, not the ratio of the medians, so a slow moment that hits both
    // halves of a pair mostly cancels out. With ours 10, 30, 20 and curl 10, 10, 40 the ratios are
    // 1, 3 and 0.5, which gives 1, while the medians would give 20 / 10 = 2.
    state.counters["vs_curl"] = bench::median(ratio);
}

void BM_ReadModelVsCat(benchmark::State& state) {
    trelvin::testing::TestHome home;
    const fs::path stl = home.root() / "big.stl";
    {
        std::ofstream out(stl, std::ios::binary);
        std::string block(1 << 20, '\0');
        // Cycles through the 251 values 0 to 250 (0, 131, 11, 142 and so on), so bytes that are
        // shifted by a few places show up in the comparison.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
        // 100 blocks of 1,048,576 bytes make 104,857,600.
        for (int i = 0; i < 100; ++i) out << block;
    }
    auto manager = app::sessions::new_sessions_manager(runtime(), std::nullopt,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());
    app::cad::CadServices services{&runtime(), nullptr, manager};
    std::vector<double> ours, cat, ratio;
    for (auto _ : state) {
        desktop::IpcHttpAnswer answer;
        // Covers the read and the building of the HTTP answer. The bytes are moved into the answer
        // rather than copied, as the buffer is not needed afterwards.
        const double us = bench::seconds_of([&] {
            auto bytes = runtime().block_on(app::cad::cad_read_model(services, stl.string()));
            // This leaves the lambda only. The answer then stays empty, differs from cat's output
            // and ends the benchmark below.
            if (!bytes) return state.SkipWithError(bytes.error().c_str());
            answer = desktop::ipc_http_answer(
                desktop::CommandResult(desktop::raw_bytes_answer(std::move(*bytes))));
        });
        // Declared outside the lambda because the comparison needs it after the timing.
        std::string by_cat;
        const double them = bench::seconds_of([&] { by_cat = captured("cat", {stl.string()}); });
        if (answer.body != by_cat || answer.content_type != "application/octet-stream")
            return state.SkipWithError("the answer differs from cat's output");
        state.SetIterationTime(us);
        ours.push_back(us);
        cat.push_back(them);
        ratio.push_back(us / them);
    }
    state.counters["ours_ms"] = bench::median(ours) * 1000;
    state.counters["cat_ms"] = bench::median(cat) * 1000;
    state.counters["vs_cat"] = bench::median(ratio);
}

// Manual time makes the library use the value passed to SetIterationTime, so the setup and the
// peer's run do not count. The 15 iterations give 15 pairs for the medians.
BENCHMARK(BM_InstallVsCurl)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadModelVsCat)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
