/*
 * Carries out the four things an agent can do to one open tab: make it active, retitle it, rename
 * its agent or close it. Each action first turns the typed agent name into an id and a name
 * through tab_by_agent_name, then works by that id. A failed lookup, a missing name or a close
 * refused for ownership returns a failed Answer before anything has changed. Both renames finish
 * with announce_tab_change, while focusing emits an app command instead.
 */
#include "app_control/tab_actions.hpp"

#include <fmt/format.h>

#include <utility>

#include "sessions/manager.hpp"
#include "tabs/closing.hpp"
#include "tabs/tab_settings.hpp"

namespace trelvin::app::app_control {

namespace {

// Built outside the coroutine: g++ 12 mishandles braced temporaries in one.
json::ordered_json focus_command(const std::string& tab) {
    json::ordered_json payload = json::ordered_json::object();
    payload["command"] = "agent.focus";
    payload["tab"] = tab;
    return payload;
}

}  // namespace

boost::asio::awaitable<Answer> focus_tab(const Input& input, Call& call) {
    auto tab = co_await tab_by_agent_name(call, input.tab);
    if (!tab) co_return fail(std::move(tab.error()));
    // The active tab is set before the event goes out, so a listener reacting to it finds the
    // switch already made.
    co_await sessions::set_active_tab(*call.services->sessions, tab->id);
    call.services->events->emit(std::string(kAppCommandEvent), focus_command(tab->id));
    co_return succeed(fmt::format("Focused {}.", tab->agent_name));
}

boost::asio::awaitable<Answer> rename_tab(const Input& input, Call& call) {
    auto tab = co_await tab_by_agent_name(call, input.tab);
    if (!tab) co_return fail(std::move(tab.error()));
    auto title = required_field(input.name, "name", call.action);
    if (!title) co_return fail(std::move(title.error()));
    // A tab closed meanwhile changes nothing; the sentence stands.
    (void)co_await tabs::rename_session(*call.services->tabs, tab->id, *title);
    co_await announce_tab_change(*call.services, tab->id);
    co_return succeed(fmt::format("{} is now titled \u201c{}\u201d.", tab->agent_name, *title));
}

boost::asio::awaitable<Answer> rename_agent(const Input& input, Call& call) {
    auto tab = co_await tab_by_agent_name(call, input.tab);
    if (!tab) co_return fail(std::move(tab.error()));
    auto name = required_field(input.name, "name", call.action);
    if (!name) co_return fail(std::move(name.error()));
    // Unlike the retitling above, a failure here is reported: its own text becomes the answer, and
    // nothing is announced.
    auto renamed = co_await tabs::rename_tab_agent(*call.services->tabs, tab->id, *name);
    if (!renamed) co_return fail(std::move(renamed.error()));
    co_await announce_tab_change(*call.services, tab->id);
    // tab->agent_name was copied before the rename, so it still holds the old name: renaming
    // agent-12 to scout answers "agent-12 is now called scout."
    co_return succeed(fmt::format("{} is now called {}.", tab->agent_name, *name));
}

boost::asio::awaitable<Answer> close_tab(const Input& input, Call& call) {
    auto tab = co_await tab_by_agent_name(call, input.tab);
    if (!tab) co_return fail(std::move(tab.error()));
    // Another tab's work is not the agent's to end.
    auto found = co_await sessions::find_session(*call.services->sessions, tab->id);
    // NamedTab carries only strings, so the session was looked up again by id; the check needs it
    // beside the calling tab's id.
    if (!co_await sessions::own_or_proven_child(found, call.context.tab_id))
        co_return fail(fmt::format("{} is not your tab nor one you opened; closing it is the person's to do.",
                                   tab->agent_name));
    // No archive flag: the close takes the person's own closing choice.
    co_await tabs::close_session(*call.services->tabs, tab->id, std::nullopt, std::nullopt);
    co_return succeed(fmt::format("Closed {}.", tab->agent_name));
}

}  // namespace trelvin::app::app_control
