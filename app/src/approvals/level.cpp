/*
 * Translates between level words, level values and the agents' own mode ids, then uses that to
 * rate a tab and to cap a tab that an agent opens. One constant table serves both directions, so a
 * mode chosen for a level reads back as that level. The rating copies the agent's reported
 * options, reads the tab state and lets the bypass switches win before the mode is looked at.
 * Nothing is stored here, so a result holds for the moment of the call.
 */
#include "approvals/level.hpp"

#include <array>

#include "sessions/hosted_agent.hpp"
#include "sessions/session.hpp"
#include "sessions/tab_state.hpp"
#include "util/text.hpp"

namespace trelvin::app::approvals {
namespace {

// The Agent Client Protocol's page on session modes; Copilot's mode ids are
// this address with the mode as its fragment.
constexpr std::string_view kCopilotModePrefix = "https://agentclientprotocol.com/protocol/session-modes#";
static_assert(kCopilotModePrefix.size() == 55);

struct ModeRow {
    std::string_view agent;
    std::string_view mode;
    ApprovalLevel level;
};

// The agent modes that map to a level; the "claude" and "codex" rows are
// also the modes those agents take for each level.
constexpr std::array<ModeRow, 7> kModes{{
    {"claude", "bypassPermissions", ApprovalLevel::Bypass},
    {"claude", "acceptEdits", ApprovalLevel::Edits},
    {"claude", "default", ApprovalLevel::Ask},
    {"codex", "agent-full-access", ApprovalLevel::Bypass},
    {"codex", "agent", ApprovalLevel::Edits},
    {"codex", "read-only", ApprovalLevel::Ask},
    {"opencode", "plan", ApprovalLevel::Ask},
}};

}  // namespace

std::string_view level_text(ApprovalLevel level) {
    switch (level) {
        case ApprovalLevel::Ask:
            return "ask";
        case ApprovalLevel::Edits:
            return "edits";
        case ApprovalLevel::Bypass:
            return "bypass";
    }
    // Reached with a value outside the enum; the strictest word is the answer.
    return "ask";
}

std::optional<ApprovalLevel> level_from_text(std::string_view text) {
    if (text == "ask") return ApprovalLevel::Ask;
    if (text == "edits") return ApprovalLevel::Edits;
    if (text == "bypass") return ApprovalLevel::Bypass;
    return std::nullopt;
}

std::optional<std::string_view> acp_mode_for_level(std::string_view agent, std::string_view level) {
    const auto wanted = level_from_text(level);
    // The opencode row in the table serves reading a mode back, so that agent gets none here. As
    // an example, codex with `edits` gives `agent`.
    if (!wanted || (agent != "claude" && agent != "codex")) return std::nullopt;
    for (const ModeRow& row : kModes)
        if (row.agent == agent && row.level == *wanted) return row.mode;
    return std::nullopt;
}

std::optional<ApprovalLevel> agent_mode_level(std::string_view agent, std::string_view mode) {
    if (agent == "copilot") {
        if (!mode.starts_with(kCopilotModePrefix)) return std::nullopt;
        const auto fragment = mode.substr(kCopilotModePrefix.size());
        if (fragment == "autopilot") return ApprovalLevel::Bypass;
        if (fragment == "plan") return ApprovalLevel::Ask;
        // Other Copilot modes stay unrated, and tab_approval_level then falls back to the opened
        // level or Ask.
        return std::nullopt;
    }
    for (const ModeRow& row : kModes)
        if (row.agent == agent && row.mode == mode) return row.level;
    return std::nullopt;
}

std::optional<std::string> session_config_value(const std::optional<json::ordered_json>& options,
                                                const sessions::TabState& state, std::string_view id) {
    // Reported options replace the kept choices: once they are present, an id they lack gives none
    // even if a kept value exists.
    if (!options) {
        auto kept = state.hosted_prefs.find(std::string(id));
        if (kept == state.hosted_prefs.end()) return std::nullopt;
        return kept->second;
    }
    if (!options->is_array()) return std::nullopt;
    for (const auto& option : *options) {
        if (!option.is_object()) continue;
        auto found = option.find("id");
        if (found == option.end() || !found->is_string() || found->get_ref<const std::string&>() != id)
            continue;
        auto value = option.find("currentValue");
        if (value != option.end() && value->is_string()) return value->get<std::string>();
        // The first option with this id decides; a missing or non-text value ends the search.
        return std::nullopt;
    }
    return std::nullopt;
}

std::pair<std::optional<std::string>, bool> child_auto_approve(const std::optional<std::string>& requested,
                                                               std::string_view agent, ApprovalLevel opener) {
    const std::string wanted = requested ? std::string(util::trim(*requested)) : std::string();
    if (wanted.empty()) {
        // A bypass opener sets no limit, so the child gets no setting; a lesser opener passes on
        // its own word. Neither counts as lowered, since nothing was asked for.
        if (opener == ApprovalLevel::Bypass) return {std::nullopt, false};
        return {std::string(level_text(opener)), false};
    }
    const bool ask_level = wanted == "ask" || (agent == "claude" && wanted == "default") ||
                           (agent == "codex" && wanted == "read-only");
    if (ask_level) return {wanted, false};
    const bool edit_level = wanted == "edits" || (agent == "claude" && wanted == "acceptEdits") ||
                            (agent == "codex" && wanted == "agent");
    if (edit_level) {
        if (opener == ApprovalLevel::Ask) return {"ask", true};
        return {wanted, false};
    }
    // Whatever is left counts as a request for full access, including unknown words and another
    // agent's mode. With codex, `acceptEdits` under an opener at Edits gives `edits` and true.
    if (opener == ApprovalLevel::Bypass) return {wanted, false};
    return {std::string(level_text(opener)), true};
}

boost::asio::awaitable<std::optional<ApprovalLevel>> tab_approval_level(sessions::Session& tab) {
    std::optional<json::ordered_json> options;
    {
        // The braces drop this guard before the co_await below, so the agent session is not held
        // while the state is awaited.
        auto hosted = tab.hosted.try_read();
        if (!hosted) co_return std::nullopt;
        if (const auto& agent = **hosted) options = agent->config_options;
    }
    auto state = co_await tab.state.read();
    auto mode = session_config_value(options, *state, "mode");
    // An agent that reports no mode runs in the one the app set for it.
    if (!mode && options) mode = session_config_value(std::nullopt, *state, "mode");
    const std::string agent = state->acp_agent.value_or("claude");
    if (state->auto_approve) co_return ApprovalLevel::Bypass;
    if (session_config_value(options, *state, "allow_all") == std::optional<std::string>("on"))
        co_return ApprovalLevel::Bypass;
    std::optional<ApprovalLevel> own;
    if (state->opened_level == "edits" || state->opened_level == "bypass") {
        own = level_from_text(*state->opened_level);
        // claude and codex have a mode for these levels, so their mode alone counts: a claude tab
        // opened at `edits` with no known mode rates Ask. An opencode tab opened at `edits` keeps
        // Edits unless its mode is `plan`.
        if (acp_mode_for_level(agent, *state->opened_level)) own.reset();
    }
    if (auto by_mode = agent_mode_level(agent, mode.value_or(""))) co_return by_mode;
    co_return own.value_or(ApprovalLevel::Ask);
}

}  // namespace trelvin::app::approvals
