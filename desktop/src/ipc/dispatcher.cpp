#include "ipc/dispatcher.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app_control/call.hpp"
#include "app_control/call_reach.hpp"
#include "ipc/person.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

namespace {

// The row, once the agent's call is judged to reach only its own tab and
// the tabs it opened.
boost::asio::awaitable<void> run_within_reach(const CommandRow* row, Invocation call, AppHandle app) {
    auto state = app.state().get<app::state::AppState>();
    std::optional<std::string> refused;
    if (!state || !state->app_control) {
        refused = std::string(kNotAWindowsCall);
    } else {
        auto args = json::ordered_json::parse(call.body.bytes, nullptr, false);
        app::app_control::Call judged{state->app_control, *call.agent, *state->app_control->settings, "call"};
        refused = co_await app::app_control::reach_refusal(judged, call.command, args);
    }
    if (refused) {
        call.responder.respond(std::unexpected(std::move(*refused)));
        co_return;
    }
    co_await row->async_entry(row, std::move(call), std::move(app));
}

}  // namespace

bool dispatch_command(const CommandTable& table, const AppHandle& app, Invocation& call) {
    const CommandRow* row = table.find(call.command);
    if (row == nullptr) return false;
    run_command(*row, app, call);
    return true;
}

void run_command(const CommandRow& row, const AppHandle& app, Invocation& call) {
    // On every road that is not the person at this window, what is the
    // person's alone is refused before the row reads a thing.
    if (call.agent && app::app_control::is_refused_command(row.name)) {
        call.responder.respond(std::unexpected(not_an_agents(row.name)));
        return;
    }
    if (call.agent && row.kind == CommandKind::Async && row.built &&
        app::app_control::reach_checked_everywhere(row.name)) {
        app.runtime().spawn(run_within_reach(&row, std::move(call), app));
        return;
    }
    if (row.kind == CommandKind::Sync)
        row.sync_entry(row, call, app);
    else
        app.runtime().spawn(row.async_entry(&row, std::move(call), app));
}

}  // namespace trelvin::desktop
