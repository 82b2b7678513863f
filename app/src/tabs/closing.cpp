/*
 * Closes one tab or a whole group, then brings the rest of the application in line with the tabs
 * that remain. close_session and close_space both settle the archive choice, gather the CloseParts
 * and close their tabs, and then run finish_tab_close once. That last step clears channel entries,
 * makes a new tab if none is left, remembers the active folder, trims checks and tasks and saves
 * the rail. Its result, the active id and the tab list, becomes the answer of both commands.
 */
#include "tabs/closing.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "archive/store.hpp"
#include "channels/closed_tabs.hpp"
#include "channels/lifecycle.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/rail.hpp"
#include "tabs/agent_list.hpp"
#include "tabs/create_agent.hpp"
#include "util/clock.hpp"
#include "workspace/remembered.hpp"

namespace trelvin::app::tabs {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNewTitle = "New session";
// The group of the replacement tab when no folder is remembered or the folder yields no name.
constexpr std::string_view kDefaultGroup = "main";

// The archive choice: the argument, else the window's "closeChoice" setting.
bool archive_wanted(TabServices& services, std::optional<bool> archive) {
    // A given argument wins even when it is false; the settings are loaded only when there is
    // none.
    if (archive) return *archive;
    return archive::close_choice_of(services.close_neighbours()->load_ui_settings()) ==
           archive::CloseChoice::Archive;
}

// Built outside the coroutine: g++ 12 mishandles init-captures inside one.
auto drop_job(std::shared_ptr<channels::ChannelStore> store, std::vector<std::string> ids,
              std::vector<std::string> names) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
    // The job owns all it uses, so it can run on another thread without touching the coroutine's
    // locals. The time is fixed when the job is built, in whole seconds.
    return [store = std::move(store), ids = std::move(ids), names = std::move(names), now] {
        return channels::drop_tab_from_channels(*store, ids, names, now);
    };
}

// Waiting entries whose tab is gone become skipped messages, so none waits
// for an answer that cannot come. The manager tab answers like any other.
boost::asio::awaitable<void> drop_closed_tabs_from_channels(TabServices& services) {
    auto store = services.channel_store();
    if (!store) co_return;
    sessions::SessionsManager& manager = services.manager();
    // What is gathered is the tabs still open, not the closed ones, so this must run after the
    // close. The manager tab is added separately; left out, its own entries would be treated as
    // those of a closed tab.
    std::vector<sessions::SessionPtr> open = co_await sessions::list_sessions(manager);
    if (auto boss = co_await sessions::manager_tab(manager)) open.push_back(std::move(boss));
    std::vector<std::string> ids;
    std::vector<std::string> names;
    for (const sessions::SessionPtr& tab : open) {
        ids.push_back(tab->id);
        auto state = co_await tab->state.read();
        // A tab without an agent name is known by its id alone.
        if (!state->agent_name.empty()) names.push_back(state->agent_name);
    }
    auto job = drop_job(store, std::move(ids), std::move(names));
    // The channel work runs through run_blocking so that it does not hold up the coroutine's
    // thread.
    auto dropped = co_await manager.runtime().run_blocking(std::move(job));
    if (!dropped) {
        // A failure is only logged: the tabs are already closed, and the rest of the tidying must
        // still run.
        std::fprintf(stderr, "warning: channels: %s\n", dropped.error().c_str());
        co_return;
    }
    for (const channels::Channel& channel : *dropped) channels::emit_channel(services.events(), channel);
    if (const auto phones = services.phone_notices()) phones->notify_phones_changed();
}

}  // namespace

sessions::CloseParts close_parts(TabServices& services) {
    sessions::CloseParts parts;
    // Without an app host, hosted_agents and jobs keep their defaults.
    if (const auto& app = services.hosts().app) {
        parts.hosted_agents = app->hosted_agents;
        parts.jobs = app->jobs;
    }
    parts.neighbours = services.close_neighbours();
    // Both callbacks hold `services` by reference, so it must outlive the parts.
    parts.close_bridge_tab = [&services](const std::string& tab) { services.close_bridge_tab(tab); };
    parts.end_tab_workflow = [&services](const std::string& tab) { services.close_tab_workflow(tab); };
    return parts;
}

// The payload is whatever id is passed in; finish_tab_close passes the tab now active, not the one
// that closed.
void emit_session_gone(events::EventSink& events, const std::string& tab) {
    events.emit(std::string(sessions::kSessionEvent), json::ordered_json(tab));
}

boost::asio::awaitable<std::pair<std::string, std::vector<sessions::TabInfo>>> finish_tab_close(
    TabServices& services) {
    sessions::SessionsManager& manager = services.manager();
    // Comes before a replacement tab is made, so the open tabs are counted as the close left them.
    co_await drop_closed_tabs_from_channels(services);
    if ((co_await sessions::list_sessions(manager)).empty()) {
        // A folder that has gone since it was remembered is no folder.
        std::optional<fs::path> folder = workspace::load_workspace();
        std::error_code ec;
        if (folder && !fs::is_directory(*folder, ec)) folder.reset();
        // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
        std::string group(kDefaultGroup);
        if (folder)
            if (auto name = sessions::folder_name(*folder)) group = std::move(*name);
        std::string title(kNewTitle);
        auto tab =
            co_await sessions::add_tab(manager, std::move(group), folder, std::nullopt, std::move(title));
        // Awaited before the write guard is taken, so the new tab's state is not locked while the
        // agent is looked up.
        std::string key = co_await default_agent(services);
        {
            auto state = co_await tab->state.write();
            state->acp_agent = std::move(key);
        }
        (void)co_await sessions::set_active_tab(manager, tab->id);
    }
    // The remembered folder follows the active tab, and a tab without a folder clears it. The
    // state guard ends before the saving starts.
    if (auto active = co_await sessions::active_session(manager)) {
        std::optional<fs::path> folder;
        {
            auto state = co_await active->state.read();
            folder = state->space;
        }
        (void)(folder ? workspace::save_workspace(*folder) : workspace::clear_workspace());
    }
    // Read only now, so that a replacement tab is in the list and can be the active one.
    std::string active_id = co_await sessions::active_tab_id(manager);
    auto infos = co_await sessions::list_tab_infos(manager);
    emit_session_gone(services.events(), active_id);

    std::set<std::string> open_ids;
    for (const auto& info : infos) open_ids.insert(info.id);
    // Checks and tasks are kept by the ids still open; those of other tabs go. The task host may
    // be absent, and then only the checks are trimmed.
    services.retain_checks_for_tabs(std::vector<std::string>(open_ids.begin(), open_ids.end()));
    if (const auto& tasks = services.hosts().tasks) {
        tasks->retain_tab_tasks(open_ids);
        tasks->emit_task_event();
    }
    // Last, so the saved rail already has any replacement tab and the new active one.
    co_await sessions::save_rail(manager);
    co_return std::pair{std::move(active_id), std::move(infos)};
}

boost::asio::awaitable<json::ordered_json> close_session(TabServices& services, std::string session,
                                                         std::optional<bool> archive,
                                                         std::optional<bool> drop_copy) {
    const bool keep = archive_wanted(services, archive);
    std::optional<fs::path> folder;
    // The folder is noted before the close, since afterwards the session can no longer be looked
    // up. An absent drop_copy counts as false, and then no copies are dropped.
    if (drop_copy.value_or(false)) {
        if (auto tab = co_await sessions::find_session(services.manager(), session)) {
            auto state = co_await tab->state.read();
            folder = state->space;
        }
    }
    const auto parts = close_parts(services);
    (void)co_await sessions::close_tab(services.manager(), session, keep, parts);
    if (folder) {
        // Copies go only after the tab has closed and no longer works in them. Failures do not
        // undo the close; they are gathered into one event, a message for each copy.
        const auto failed = co_await services.drop_session_copies(*folder);
        if (!failed.empty()) {
            json::ordered_json messages = json::ordered_json::array();
            for (const auto& [name, error] : failed)
                messages.push_back("Couldn't drop " + name + ": " + error +
                                   ". It's kept with the archive and will be retried.");
            services.events().emit(std::string(kCopyDropFailedEvent), messages);
        }
    }
    auto [active, infos] = co_await finish_tab_close(services);
    co_return write_agent_list(active, infos);
}

boost::asio::awaitable<json::ordered_json> close_space(TabServices& services, std::string group,
                                                       std::optional<bool> archive) {
    const bool keep = archive_wanted(services, archive);
    // The ids are collected first, as closing changes the set of tabs being walked.
    std::vector<std::string> ids;
    for (const auto& tab : co_await sessions::list_sessions(services.manager())) {
        auto state = co_await tab->state.read();
        if (state->group == group) ids.push_back(tab->id);
    }
    const auto parts = close_parts(services);
    for (const auto& id : ids) (void)co_await sessions::close_tab(services.manager(), id, keep, parts);
    // Once for the whole group: run after each close, it would repeat the saving and events for
    // every tab. A group without tabs closes nothing but still gets the current list as its
    // answer.
    auto [active, infos] = co_await finish_tab_close(services);
    co_return write_agent_list(active, infos);
}

}  // namespace trelvin::app::tabs
