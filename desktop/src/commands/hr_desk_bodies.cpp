/*
 * Passes the HR desk chat and the agent options on to the roster and turns its typed answers into
 * command results, an error staying an error.
 */
#include "commands/hr_desk_bodies.hpp"

#include <utility>

#include "roster/agent_options.hpp"
#include "roster/hr_desk/chat.hpp"

namespace trelvin::desktop {

namespace roster = app::roster;

boost::asio::awaitable<CommandResult> hr_chat(const AppHandle&, HrDeskState state, roster::HrAsk ask) {
    // Qualified on purpose: the unqualified name is this very function. The shutdown handle goes
    // along with the turn.
    auto turn = co_await roster::hr_chat(*state->tabs, *state->hr_desk, std::move(ask), state->shutdown);
    if (!turn) co_return CommandResult(std::unexpect, std::move(turn.error()));
    co_return json::ordered_json(nullptr);
}

boost::asio::awaitable<CommandResult> agent_options(const AppHandle&, HrDeskState state, std::string agent,
                                                    std::optional<bool> refresh) {
    // A missing refresh counts as false, so a page must ask for a fresh look explicitly.
    auto options = co_await roster::agent_options(*state->tabs, std::move(agent), refresh.value_or(false));
    if (!options) co_return CommandResult(std::unexpect, std::move(options.error()));
    co_return std::move(*options);
}

}  // namespace trelvin::desktop
