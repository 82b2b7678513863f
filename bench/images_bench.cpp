// An image of 25 MiB (the largest that is shown) read as a data URL, as
// read_chat_image answers it, beside `base64` of the same file (warm cache):
// report the ratio of the two times. Goal: the read holds at most 3 times
// the file at its peak (the bytes and their encoding, built in place), as
// the counter peak_x_file shows, measured as the peak resident size of a
// child that makes one data URL beyond that of a child that makes none.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/images.hpp"
#include "process/output.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

constexpr std::size_t kImageBytes = 25u << 20;

const fs::path& image() {
    static const fs::path path = [] {
        const char* tmp = std::getenv("TMPDIR");
        const fs::path p = fs::path(tmp && *tmp ? tmp : "/tmp") / "trelvin-images-bench.png";
        if (!fs::exists(p) || fs::file_size(p) != kImageBytes) {
            // In small pieces: a large block freed here would stay resident
            // and hide the read's own allocations from the peak.
            std::ofstream out(p, std::ios::binary);
            std::string piece(1u << 20, '\0');
            for (std::size_t at = 0; at < kImageBytes; at += piece.size()) {
                for (std::size_t i = 0; i < piece.size(); ++i)
                    piece[i] = static_cast<char>(((at + i) * 2654435761u) >> 13);
                out << piece;
            }
        }
        return p;
    }();
    return path;
}

// The peak resident size, in bytes, of a child that runs `work`.
template <typename F>
double child_peak(F work) {
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void BM_ImageDataUrl(benchmark::State& state) {
    const std::string path = image().string();
    // Before the timed reads, whose freed memory the children would inherit.
    const double idle = child_peak([] {});
    const double busy = child_peak([&] {
        auto url = app::files::read_chat_image("main", path);
        benchmark::DoNotOptimize(url->get_ref<const std::string&>().size());
    });
    for (auto _ : state) {
        auto url = app::files::read_chat_image("main", path);
        benchmark::DoNotOptimize(url->get_ref<const std::string&>().size());
    }
    state.counters["peak_x_file"] = (busy - idle) / static_cast<double>(kImageBytes);
}

void BM_Base64Program(benchmark::State& state) {
    const std::string path = image().string();
    for (auto _ : state) {
        process::Command cmd;
        cmd.program = "base64";
        cmd.args = {"-w0", path};
        cmd.env = process::Environment::current();
        cmd.stderr_io = process::Stdio::null();
        process::RunOptions options;
        options.max_output_bytes = 64 << 20;
        auto out = process::output(std::move(cmd), options);
        benchmark::DoNotOptimize(out ? out->out.bytes.size() : 0);
    }
}

BENCHMARK(BM_ImageDataUrl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64Program)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
