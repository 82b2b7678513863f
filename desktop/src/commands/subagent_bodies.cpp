/*
 * Answers the sub-agent and task-list commands by passing the managed registries to the session
 * functions that build the answers; only stopping a sub-agent waits for other work.
 */
#include "commands/subagent_bodies.hpp"

#include "sessions/subagent_commands.hpp"
#include "tabs/stop_subagent.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> subagents(SubagentsState registry) {
    co_return app::sessions::subagents_answer(*registry);
}

boost::asio::awaitable<CommandResult> clear_subagents(SubagentsState registry) {
    co_return app::sessions::clear_subagents_answer(*registry);
}

boost::asio::awaitable<CommandResult> stop_subagent(Managed<app::tabs::TabServices> services,
                                                    std::string id) {
    // Stopping goes through the tab services, not the registry. The outcome carries no data, so
    // success is answered with null.
    auto done = co_await app::tabs::stop_subagent(*services, std::move(id));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> subagent_transcript(std::string id) {
    co_return app::sessions::subagent_transcript_answer(id);
}

boost::asio::awaitable<CommandResult> tasks(TasksState tasks) {
    co_return app::sessions::tasks_answer(*tasks);
}

}  // namespace trelvin::desktop
