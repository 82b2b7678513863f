// notes_read of a 50 MB note beside `cat` of the same file: the read, the
// UTF-8 check and the copy into the answer, against the bare copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "async/runtime.hpp"
#include "notes/note_files.hpp"

namespace {

namespace fs = std::filesystem;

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
        const std::string line = "A line of a long note, with some words in it: ünïcödé too.\n";
        for (std::size_t n = 0; n < (50u << 20); n += line.size()) out << line;
        return dir;
    }()};
    return folder.dir;
}

void BM_NotesRead(benchmark::State& state) {
    trelvin::async::Runtime rt(1);
    const std::string folder = vault().string();
    for (auto _ : state) {
        auto text = rt.block_on(trelvin::app::notes::read_note(rt, folder, "big.md"));
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(vault() / "big.md")));
}
BENCHMARK(BM_NotesRead)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
