#pragma once
// One check command run through the person's login shell in a folder: its
// own process group (ended as a whole however the run ends), standard input
// at its end, both outputs in one pipe of which the newest 64000 bytes are
// kept, and a one-line summary whose words callers rely on: " could not "
// right after the command means it did not start or did not run.
#include "process/starter.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::app::review {

inline constexpr std::size_t kCheckOutputBytes = 64000;
inline constexpr std::string_view kTrimmedMarker = "\u2026 earlier output trimmed \u2026\n";

struct CheckOutcome {
    std::string summary{};
    bool passed = false;
    // The end of what the command wrote, both streams as written; empty when
    // it never started.
    std::string output{};
    bool operator==(const CheckOutcome&) const = default;
};

struct CheckRunOptions {
    // The shell the command runs in; none: the person's login shell.
    std::optional<std::string> shell{};
    // How long output still held open by a process that left the group (a
    // daemon) is read after the command ended.
    std::chrono::milliseconds drain_after_exit{2000};
    // Starts the command (confined); a plain start when empty.
    process::Starter starter{};
};

// "<command> timed out after <whole minutes> min".
std::string timed_out_summary(std::string_view command, std::chrono::milliseconds limit);

// Never fails: every failure is worded in the summary. When the awaiting
// task gives up on it, the command's group is killed and no outcome is given.
boost::asio::awaitable<CheckOutcome> run_check_command(std::filesystem::path folder, std::string command,
                                                       std::chrono::milliseconds limit,
                                                       CheckRunOptions options = {});

}  // namespace trelvin::app::review
