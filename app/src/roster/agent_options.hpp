#pragma once
// What an agent offers for a session (its model, its mode …), as the
// configOptions of its session/new answer: learnt by starting the agent once
// in Tibbet's folder, opening a throw-away session and closing it again, and
// kept per agent for ten minutes.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::roster {

struct AgentOptionsTimes {
    std::chrono::steady_clock::duration fresh_for = std::chrono::seconds(600);
    // The monotonic clock; tests move it.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

// The stored options when they are fresh at `now`: fewer than `fresh_for`
// since they were fetched, or fetched "after" now.
std::optional<json::ordered_json> cached_agent_options(const std::optional<json::ordered_json>& options,
                                                       std::chrono::steady_clock::time_point fetched_at,
                                                       std::chrono::steady_clock::time_point now,
                                                       std::chrono::steady_clock::duration fresh_for);

// The agent's options (null when it sent none), from memory while fresh
// unless `refresh`; or the text of why the probe failed (nothing stored
// then). Calls for one agent run one after another.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> agent_options(
    tabs::TabServices& services, std::string agent, bool refresh, const AgentOptionsTimes& times = {});

}  // namespace trelvin::app::roster
