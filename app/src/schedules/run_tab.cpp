/*
 * Opens the tab of a run and readies it in a fixed order: create it, give the focus back, set
 * title, allow list, tag and mode, emit the events, save the rail, and write the entry last. A
 * refused creation or a tab that is gone after the rename ends this early with an error text and
 * leaves the entry untouched.
 */
#include "schedules/run_tab.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "schedules/run_entries.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "tabs/closing.hpp"
#include "tabs/create_agent.hpp"
#include "tabs/tab_preparation.hpp"
#include "util/text.hpp"

namespace trelvin::app::schedules {

namespace {

// Only whitespace counts as not set; other text comes back untrimmed, so " a " keeps its spaces.
std::optional<std::string> unless_blank(const std::string& text) {
    if (util::trim(text).empty()) return std::nullopt;
    return text;
}

tabs::CreateAgentArgs run_tab_args(const Job& job, std::string branch) {
    tabs::CreateAgentArgs args;
    args.group = unless_blank(job.space);
    args.space = job.folder.string();
    args.auto_branch = true;
    args.acp_agent = unless_blank(job.agent);
    args.branch = std::move(branch);
    return args;
}

// Built outside the coroutine: g++ 12 mishandles init-captures inside one.
auto tab_opened_job(events::EventSink* events, std::string job_id, std::string run_id, std::string name) {
    return [events, job_id = std::move(job_id), run_id = std::move(run_id),
            name = std::move(name)]() mutable { record_tab_opened(events, job_id, run_id, std::move(name)); };
}

}  // namespace

// Without a colon between hour and minute, unlike the title, because git takes none in a branch
// name.
std::string run_branch_name(std::string_view job_name, const util::LocalDateTime& when) {
    return fmt::format("{}-{:02}{:02}-{:02}{:02}", job_name, when.month, when.day, when.time.hour,
                       when.time.minute);
}

std::string run_tab_title(std::string_view job_name, const util::LocalDateTime& when) {
    return fmt::format("{} · {}:{:02}", job_name, when.time.hour, when.time.minute);
}

boost::asio::awaitable<std::expected<sessions::SessionPtr, std::string>> open_run_tab(
    ScheduleServices& services, Job job, std::string run_id, util::LocalDateTime when) {
    using Out = std::expected<sessions::SessionPtr, std::string>;
    sessions::SessionsManager& manager = *services.sessions;
    // Asked before create_agent, since afterwards the new tab may be the active one.
    const std::string persons_tab = co_await sessions::active_tab_id(manager);
    // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
    tabs::CreateAgentArgs args = run_tab_args(job, run_branch_name(job.name, when));
    auto created = co_await tabs::create_agent(*services.tabs, std::move(args));
    // The person's tab comes back before anything else is looked at, also
    // after a refusal; with none active the new tab stays so.
    if (!persons_tab.empty()) (void)co_await sessions::set_active_tab(manager, persons_tab);
    if (!created) co_return Out(std::unexpect, std::move(created.error()));
    const std::string id = created->id;

    std::string title = run_tab_title(job.name, when);
    (void)co_await sessions::rename_tab(manager, id, std::move(title));
    // The tab can be closed while this coroutine is suspended, so it is looked up again by id
    // instead of being taken for granted after the creation.
    sessions::SessionPtr tab = co_await sessions::find_session(manager, id);
    if (!tab) co_return Out(std::unexpect, std::string(kRunTabClosedEarly));
    {
        // The block ends the write guard, so it is not held across the awaits that follow.
        auto state = co_await tab->state.write();
        state->unattended_allow = job.allow;
        // archive_run_tab compares this tag before it closes a tab: without it the run's tab would
        // stay open. run_id is copied here because it is moved into the record below.
        state->scheduled_run = sessions::ScheduledRunTag{job.id, run_id};
    }
    // A blank model is handed on as none, while the mode is set for every run.
    std::optional<std::string> model = unless_blank(job.model);
    std::optional<std::string> mode = std::string(kRunTabMode);
    co_await tabs::set_agent_mode(*tab, std::move(model), std::move(mode));

    // Without an event sink nothing is emitted here, and the record below gets a null sink.
    if (services.events) {
        co_await sessions::emit_session_event(manager, *services.events, *tab);
        // The tab active now: the person's again, or the new one.
        const std::string active = co_await sessions::active_tab_id(manager);
        tabs::emit_session_gone(*services.events, active);
    }
    co_await sessions::save_rail(manager);

    // The name the tab is found by from now on, unique among the open tabs.
    std::string agent_name;
    {
        auto state = co_await tab->state.read();
        agent_name = state->agent_name;
    }
    // The name was copied out under the read guard, which has ended by now, so the disk write does
    // not hold the tab's state.
    auto record = tab_opened_job(services.events.get(), job.id, std::move(run_id), std::move(agent_name));
    co_await services.runtime->run_blocking(std::move(record));
    co_return Out(std::move(tab));
}

}  // namespace trelvin::app::schedules
