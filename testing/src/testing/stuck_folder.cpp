/*
 * Runs the stuck_folder program as a FUSE file system over a folder and waits until the mount
 * shows, or returns a text saying why it cannot. Once the process is started a StuckFolder owns
 * it, so a later early return cleans up through the destructor. let_go() ends the process alone;
 * the destructor also detaches the mount.
 */
#include "testing/stuck_folder.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testing/run_child.hpp"

extern char** environ;

namespace trelvin::testing {

namespace fs = std::filesystem;

namespace {

// The mount shows as a new device on the folder.
bool mounted_over(const fs::path& folder, dev_t before) {
    struct stat st {};
    // A failing stat counts as not mounted yet, so the caller keeps waiting.
    return ::stat(folder.c_str(), &st) == 0 && st.st_dev != before;
}

}  // namespace

std::expected<std::unique_ptr<StuckFolder>, std::string> StuckFolder::mount(const fs::path& folder) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return std::unexpected("no usable /dev/fuse on this machine");
    const fs::path program = bin_path("stuck_folder");
    if (::access(program.c_str(), X_OK) != 0)
        return std::unexpected("stuck_folder was not built (libfuse3-dev is missing)");
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected("cannot make " + folder.string());
    // Must be taken before the program starts: read after the mount, it would already be the new
    // device and the wait below would see no change.
    const dev_t before = st.st_dev;

    // -f keeps the program in the foreground; otherwise it would move to a background process and
    // `pid` would no longer be the one to kill.
    std::vector<std::string> args = {program.string(), "-f", "-o", "max_threads=16", folder.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return std::unexpected("cannot start stuck_folder");
    std::unique_ptr<StuckFolder> out(new StuckFolder(folder, pid));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mounted_over(folder, before)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has already reaped it, so let_go() must not signal a pid the system may have
            // reused.
            out->pid_ = -1;
            return std::unexpected("stuck_folder could not mount (FUSE mounts not permitted here)");
        }
        // Returning destroys `out`, which kills and reaps the process.
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected("stuck_folder did not mount");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

void StuckFolder::let_go() {
    if (pid_ <= 0) return;
    // Killed, not asked: its threads are waiting in the reads it never answers.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Makes a second call, such as the destructor's, return at once.
    pid_ = -1;
}

StuckFolder::~StuckFolder() {
    let_go();
    // The dead mount stays until it is detached.
    (void)::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace trelvin::testing
