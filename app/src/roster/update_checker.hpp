#pragma once
// The daily update check in the background: a minute after start and then
// hourly it looks whether a day has passed since the last check recorded in
// updates.json; if so it checks, tells the window, and with automatic
// updates on installs each offered update in turn.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

#include "roster/services.hpp"
#include "roster/update_check.hpp"

namespace trelvin::app::roster {

// The npm package whose program comes from an install script: never
// installed without the person asking.
inline constexpr std::string_view kScriptedPackage = "opencode-ai";

struct UpdateCheckerTimings {
    std::chrono::steady_clock::duration first_wait = std::chrono::seconds(60);
    std::chrono::steady_clock::duration interval = std::chrono::seconds(3600);
    // Milliseconds since the epoch; 0 before it.
    std::function<std::uint64_t()> clock = [] { return now_ms(); };
};

inline constexpr std::uint64_t kCheckEveryMs = 86'400'000;

// One cycle: a check when due, "agent-updates" with null after it, then the
// automatic installs (failures written to standard error as
// "agent update: {key}: {error}").
boost::asio::awaitable<void> agent_update_cycle(RosterServices& services, std::uint64_t now);

// The first wait, then cycles forever with the interval between them.
boost::asio::awaitable<void> agent_update_task(RosterServices& services, UpdateCheckerTimings timings = {});

}  // namespace trelvin::app::roster
