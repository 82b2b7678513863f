#include "discussions/open_tab.hpp"

#include <fmt/format.h>

#include "sessions/hosted_agent.hpp"
#include "sessions/manager.hpp"
#include "tabs/create_agent.hpp"
#include "tabs/hosted_options.hpp"
#include "tabs/start_agent.hpp"
#include "tabs/tab_preparation.hpp"
#include "tabs/turn.hpp"
#include "util/text.hpp"

namespace trelvin::app::discussions {

void link_opened_tab(sessions::TabState& state, const std::string& model,
                     const std::optional<std::string>& parent, const std::optional<std::string>& reviews) {
    const auto trimmed = util::trim(model);
    if (!trimmed.empty()) state.hosted_prefs["model"] = std::string(trimmed);
    state.parent_proven = parent.has_value();
    state.parent = parent;
    // A reviewer asks before every change, whatever the creation chose.
    if (reviews) state.auto_approve = false;
    state.reviews = reviews;
}

std::string reviewer_brief(const std::string& branch, const std::optional<std::string>& base) {
    const std::string read = base ? fmt::format("`git diff {}` and `git status`", *base)
                                  : std::string("`git status` and `git log`");
    return fmt::format(
        "You are reviewing another agent's work on branch `{}`, in this folder. Do not edit, commit or run "
        "anything that writes. Read the change ({}), then report: bugs with file:line, risky or untested "
        "paths, "
        "and a one-line verdict \u2014 ship, fix first, or rethink.\n\n",
        branch, read);
}

std::string child_turn_report(std::string_view agent_name, std::string_view title, std::string_view body,
                              bool failed) {
    return fmt::format("[Report from {} (\u201c{}\u201d) \u00b7 its turn {}]\n\n{}", agent_name, title,
                       failed ? "failed" : "ended", body);
}

boost::asio::awaitable<std::expected<OpenedTabOutcome, std::string>> start_tab_turn(
    tabs::TabServices& services, TabOpenRequest request) {
    auto& manager = services.manager();
    tabs::CreateAgentArgs args;
    args.group = request.group;
    args.space = request.folder;
    args.acp_agent = request.provider;
    args.branch = request.branch;
    args.auto_branch = request.new_branch;
    auto created = co_await tabs::create_agent(services, std::move(args));
    if (!created) co_return std::unexpected(created.error());
    const std::string id = created->id;
    co_await sessions::rename_tab(manager, id, request.title);
    auto tab = co_await sessions::find_session(manager, id);
    if (!tab) co_return OpenedTabOutcome{*created, std::nullopt, std::nullopt};
    {
        auto state = co_await tab->state.write();
        link_opened_tab(*state, request.model, request.parent, request.reviews);
    }
    co_await tabs::set_agent_mode(*tab, std::nullopt, request.level);

    OpenedTabOutcome outcome;
    auto started = co_await tabs::start_hosted_agent(services, tab);
    if (!started) {
        tab->transcript.note(sessions::TranscriptRole::Error,
                             std::string(tabs::kCouldNotStart) + started.error());
        co_await sessions::set_tab_status(*tab, sessions::TabStatus::Failed);
        outcome.start_failure = started.error();
    } else if (!util::trim(request.model).empty()) {
        outcome.model_note = tabs::model_notice(started->config_options, util::trim(request.model));
    }
    const auto fresh = co_await sessions::tab_info(manager, *tab);
    services.events().emit("session-event", sessions::tab_info_json(fresh));
    outcome.info = co_await sessions::tab_info(manager, *tab);
    co_return outcome;
}

}  // namespace trelvin::app::discussions
