#pragma once
// The tabs one agent has opened, directly or through the tabs it opened:
// how many are open at once, how deep the openings go, and stopping them
// all. An agent that opens tabs in a loop is stopped at a bound with a
// question to the person.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/level.hpp"
#include "approvals/questions.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::discussions {

// Tabs one family may have open without the person's yes, by the opener's
// level: ask, then edits or bypass.
inline constexpr std::size_t kOpenBoundAsk = 4;
inline constexpr std::size_t kOpenBoundAbove = 8;
// A tab this many openings below a person's tab opens no tabs of its own.
inline constexpr std::size_t kMaxOpenDepth = 3;

// Sent with the ids of the tabs stopped together, so the window holds their
// queued messages (a child's report would start its opener's turn again).
inline constexpr std::string_view kTabsStoppedEvent = "tabs-stopped";

inline constexpr std::string_view kOpenThem = "Open them";
inline constexpr std::string_view kDontOpen = "Don't open them";

std::size_t open_bound(approvals::ApprovalLevel level);

// Whether the caller may open `wanted` more tabs: at once within the
// bound; past it (or after the person stopped its family) only once the
// person says yes through `questions`, which none or an unattended tab
// cannot ask. The refusal as a sentence for the agent.
boost::asio::awaitable<std::expected<void, std::string>> may_open_tabs(
    tabs::TabServices& services, std::shared_ptr<approvals::Questions> questions, std::string caller,
    std::size_t wanted);

// Asks the person, on behalf of the calling tab's agent, to let one thing
// happen: true only when they choose `yes`. False when nobody can answer
// (no questions, an unattended tab, a caller that is no open tab), nobody
// did in time, or the caller's turn was stopped.
boost::asio::awaitable<bool> person_lets(std::shared_ptr<approvals::Questions> questions,
                                         tabs::TabServices& services, std::string caller,
                                         std::string question, std::string yes, std::string no);

// Stops the turns of the tab and of every open tab below it, marks them
// stopped for open_tabs and sends "tabs-stopped"; the ids, the tab first.
// None when no such tab is open.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> stop_tab_family(
    tabs::TabServices& services, std::string tab);

}  // namespace trelvin::app::discussions
