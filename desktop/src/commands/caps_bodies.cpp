/*
 * Passes the spend-cap calls on to the tabs layer: the reading answers directly, while the two
 * changes are awaited and reduced by null_or_error to a bare success or the failure.
 */
#include "commands/caps_bodies.hpp"

#include <utility>

#include "tabs/spend_caps.hpp"

namespace trelvin::desktop {

namespace tabs = app::tabs;

// Not a coroutine, so the answer is ready on return and nothing here can suspend.
CommandResult spend_caps(TabsState services) { return tabs::spend_caps(*services); }

boost::asio::awaitable<CommandResult> set_spend_caps(const AppHandle&, TabsState services,
                                                     app::sessions::Caps caps) {
    auto done = co_await tabs::set_spend_caps(*services, std::move(caps));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> lift_spend_cap(const AppHandle&, TabsState services,
                                                     std::string session) {
    auto done = co_await tabs::lift_spend_cap(*services, std::move(session));
    co_return null_or_error(done);
}

}  // namespace trelvin::desktop
