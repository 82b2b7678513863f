#pragma once
// A folder on a file system that stops answering: the stuck_folder program
// mounted there (FUSE), holding "ok.txt", read at once, and "stuck.txt" and
// "stuck2.txt", whose reads wait until the folder is let go. Tests of what
// a hung network share does to the app use it.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace trelvin::testing {

class StuckFolder {
public:
    // Mounts it at `folder` (made if missing). The error says why it cannot
    // be had here (no /dev/fuse, no program, mounting not permitted): tests
    // skip with it.
    static std::expected<std::unique_ptr<StuckFolder>, std::string> mount(
        const std::filesystem::path& folder);
    ~StuckFolder();
    StuckFolder(const StuckFolder&) = delete;
    StuckFolder& operator=(const StuckFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    // Ends the program: every read still waiting fails, and the folder
    // answers nothing more.
    void let_go();

private:
    StuckFolder(std::filesystem::path folder, pid_t pid) : folder_(std::move(folder)), pid_(pid) {}

    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace trelvin::testing
