// The glob and search_files tools as the app runs them, as a whole process
// that loads the libraries the app loads: the workspace's file access on a
// runtime built as the app builds its own (async::Runtime's defaults), each
// call awaited from a task the way a tool call is. Timed beside
// `rg --files` and `rg -n` on the same tree. Built with the benchmarks,
// never shipped.
//
//   trelvin-bench-tools glob PATTERN ROOT     every matching file, as the
//                                             glob tool finds them (its
//                                             answer holds the first 500)
//   trelvin-bench-tools search PATTERN ROOT   the search_files answer
//
// With TRELVIN_BENCH_REPORT naming a file, one line is written there once the
// call is answered: "<call ms> <peak RSS KiB before the call> <peak RSS KiB
// after it>", so the call can be told apart from the process's start and
// its loaded libraries.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "calls/call_context.hpp"
#include "tools/files/fs_tools.hpp"
#include "tools/files/local_fs.hpp"

namespace {

using namespace trelvin;

int usage() {
    std::fputs("usage: trelvin-bench-tools glob PATTERN ROOT | search PATTERN ROOT\n", stderr);
    return 2;
}

// Not 1: rg answers 1 when nothing matched, and the two are read alike.
constexpr int kFailed = 3;

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

long peak_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Times the call and writes the report line.
class Report {
public:
    Report() : before_kib_(peak_kib()), start_(std::chrono::steady_clock::now()) {}
    void done() const {
        const char* file = std::getenv("TRELVIN_BENCH_REPORT");
        if (!file) return;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        if (std::FILE* out = std::fopen(file, "w")) {
            std::fprintf(out, "%.3f %ld %ld\n", ms, before_kib_, peak_kib());
            std::fclose(out);
        }
    }

private:
    long before_kib_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string_view what = argv[1];
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    async::Runtime runtime;
    auto fs = std::make_shared<tools::LocalWorkspaceFs>(runtime, argv[3]);
    if (what == "glob") {
        Report report;
        auto paths = runtime.block_on(fs->glob_paths(argv[2]));
        report.done();
        if (!paths) return kFailed;
        for (const std::string& p : *paths) {
            print(p);
            std::fputc('\n', stdout);
        }
        return 0;
    }
    if (what == "search") {
        auto tool = tools::make_search_files_tool(fs);
        Report report;
        auto out = runtime.block_on(tool->call({{"pattern", argv[2]}}, calls::CallContext{}));
        report.done();
        print(out.text);
        return out.is_error ? kFailed : 0;
    }
    return usage();
}
