// notes_read of a 50 MB note as a window's call takes it: through the
// command table to the answer's JSON body the shell hands to the page,
// beside `cat` of the same file. Goal: within 1.5 times `cat`, with less
// extra memory than twice the note (the counter "extra_per_note", the rise
// of the peak resident size over one call as a share of the note).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/transport.hpp"
#include "state/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;

// The note's folder, removed when the program ends.
struct Vault {
    fs::path dir;
    ~Vault() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& vault() {
    static const Vault folder{[] {
        fs::path dir = fs::temp_directory_path() / ("trelvin-notes-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream out(dir / "big.md", std::ios::binary);
        const std::string line = "A line of a long note, with some words in it: \"ünïcödé\" too.\n";
        for (std::size_t n = 0; n < (50u << 20); n += line.size()) out << line;
        return dir;
    }()};
    return folder.dir;
}

// The peak resident size in bytes; writing 5 to clear_refs starts it again
// from the present size.
std::size_t peak_resident() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            std::size_t kb = 0;
            status >> kb;
            return kb << 10;
        }
    return 0;
}
std::size_t resident_now() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            std::size_t kb = 0;
            status >> kb;
            return kb << 10;
        }
    return 0;
}
void restart_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_NotesRead(benchmark::State& state) {
    async::Runtime rt(2, 1);
    desktop::AppHandle app(rt);
    auto app_state = std::make_shared<app::state::AppState>();
    app_state->runtime = &rt;
    app.state().manage(app_state);
    const std::string args = json::ordered_json{{"vault", vault().string()}, {"path", "big.md"}}.dump();
    const auto note_size = static_cast<double>(fs::file_size(vault() / "big.md"));
    double extra = 0;
    for (auto _ : state) {
        restart_peak();
        const std::size_t before = resident_now();
        std::promise<desktop::IpcHttpAnswer> answered;
        desktop::Invocation call;
        call.command = "notes_read";
        call.body.bytes = args;
        call.window = call.webview = "notes";
        // The shell's responder: the body made where the answer comes, then
        // handed on.
        call.responder = desktop::Responder([&answered](desktop::CommandResult result) {
            answered.set_value(desktop::ipc_http_answer(std::move(result)));
        });
        if (!desktop::dispatch_command(desktop::command_table(), app, call)) state.SkipWithError("no row");
        auto answer = answered.get_future().get();
        if (answer.status != 200) state.SkipWithError(answer.body.c_str());
        benchmark::DoNotOptimize(answer);
        extra = std::max(extra, static_cast<double>(peak_resident() - before) / note_size);
    }
    state.counters["extra_per_note"] = extra;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(vault() / "big.md")));
}
BENCHMARK(BM_NotesRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cat(benchmark::State& state) {
    const std::string file = (vault() / "big.md").string();
    for (auto _ : state) {
        int sink[2];
        if (::pipe(sink) != 0) state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sink[1], 1);
        posix_spawn_file_actions_addclose(&actions, sink[0]);
        char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(file.c_str()), nullptr};
        pid_t pid = 0;
        ::posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(sink[1]);
        static char buffer[1 << 16];
        while (::read(sink[0], buffer, sizeof buffer) > 0) {
        }
        ::close(sink[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
}
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
