#pragma once
// What a turn costs: its token usage added to the tab's spend for the day
// (pausing the tab at its cap) and its row in the turns table.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acp/session.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/session.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kDefaultAgent = "claude";

struct UsageEntry {
    std::optional<std::string> model;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t total() const { return input + output + cache_read + cache_write; }
};

// The prompt result's usage; copilot reports cache tokens inside its input,
// so they are taken out of it there.
std::vector<UsageEntry> usage_entries(const std::vector<acp::ModelUsage>& usage, std::string_view agent);

// Cost and savings of entries at list price; each none when no entry has a
// price row (savings: a row with cache factors).
struct TurnPrice {
    std::optional<double> cost;
    std::optional<double> saved_read, saved_write, saved_usd;
};
TurnPrice price_entries(const std::vector<UsageEntry>& entries, const std::string& fallback_model);

// The entry with the greatest total (the later on a tie) names the model.
std::string main_model(const std::vector<UsageEntry>& entries, const std::string& fallback);

// Adds the usage to today's spend; when that reaches the cap, tells the
// window and, for a scheduled run's tab, cancels the agent's work.
boost::asio::awaitable<void> count_spend(TabServices& services, const sessions::SessionPtr& tab,
                                         const std::vector<UsageEntry>& entries,
                                         const std::optional<sessions::HostedAgent>& agent);

// One row of turns (none for an incognito tab); a failure is a warning line.
struct TurnRecord {
    std::vector<UsageEntry> entries;
    std::int64_t started_ms = 0;
    std::int32_t tools = 0;
    bool ok = true;
};
boost::asio::awaitable<void> record_turn(TabServices& services, sessions::Session& tab, TurnRecord record);

}  // namespace trelvin::app::tabs
