#include "commands/discussion_bodies.hpp"

#include <utility>

#include "discussions/commands.hpp"
#include "ipc/person.hpp"

namespace trelvin::desktop {

namespace discussions = app::discussions;

// The list is taken under the discussions lock, which a save holds across
// its write: never waited on by the main thread, so the row is async.
boost::asio::awaitable<CommandResult> discussions_list(DiscussionsState state) {
    co_return co_await discussions::discussions_list(*state->discussions);
}

boost::asio::awaitable<CommandResult> discussion_say(CallingWindow window, DiscussionsState state,
                                                     std::string id, std::string text) {
    CO_TRY_VOID(require_person(window));
    auto refused = co_await discussions::person_says_in_discussion(
        app::state::tab_tools_context(*state.value), std::move(id), std::move(text));
    if (refused) co_return std::unexpected(std::move(*refused));
    co_return nullptr;
}

boost::asio::awaitable<CommandResult> discussion_stop(CallingWindow window, DiscussionsState state,
                                                      std::string id) {
    CO_TRY_VOID(require_person(window));
    auto refused =
        co_await discussions::stop_discussion(app::state::tab_tools_context(*state.value), std::move(id));
    if (refused) co_return std::unexpected(std::move(*refused));
    co_return nullptr;
}

boost::asio::awaitable<CommandResult> discussions_resume(DiscussionsState state) {
    co_await discussions::discussions_resume(app::state::tab_tools_context(*state.value));
    co_return nullptr;
}

}  // namespace trelvin::desktop
