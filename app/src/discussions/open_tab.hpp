#pragma once
// Opening one tab for another agent: created, titled, linked to its opener,
// given its mode and started, one tab at a time. The first prompt is not
// sent here: the window sends it once the tab is announced.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "sessions/session.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::discussions {

struct TabOpenRequest {
    std::optional<std::string> group;
    std::optional<std::string> folder;
    // The seed the tab's own branch is named from, when it gets one.
    std::optional<std::string> branch;
    std::optional<std::string> parent;
    std::optional<std::string> reviews;
    std::string provider;
    std::string model;
    std::string title;
    std::optional<std::string> level;
    bool new_branch = false;
};

// A created tab: its record, and why its agent did not start or a note that
// the model asked for was not available.
struct OpenedTabOutcome {
    sessions::TabInfo info;
    std::optional<std::string> start_failure;
    std::optional<std::string> model_note;
};

// The creation's failure text when no tab was made.
boost::asio::awaitable<std::expected<OpenedTabOutcome, std::string>> start_tab_turn(
    tabs::TabServices& services, TabOpenRequest request);

// On a tab whose state the caller holds locked.
void link_opened_tab(sessions::TabState& state, const std::string& model,
                     const std::optional<std::string>& parent, const std::optional<std::string>& reviews);

std::string reviewer_brief(const std::string& branch, const std::optional<std::string>& base);

// What an opener is told when a tab it opened ends its turn: a line the
// system writes, a blank line, then the child's last answer (or why its turn
// failed). The child's own text never stands on the first line, where
// channel headers are read.
std::string child_turn_report(std::string_view agent_name, std::string_view title, std::string_view body,
                              bool failed);

}  // namespace trelvin::app::discussions
