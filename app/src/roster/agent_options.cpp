/*
 * Answers what options an agent offers, from a per-agent entry while that is fresh and otherwise
 * by starting the agent, keeping its options and closing it. The entry's lock is held across the
 * whole probe, so calls for the same agent queue up and the later ones can use the stored answer.
 */
#include "roster/agent_options.hpp"

#include <memory>
#include <utility>

#include "roster/hr_desk/agent_session.hpp"
#include "roster/hr_desk/host.hpp"
#include "sessions/command_helpers.hpp"

namespace trelvin::app::roster {

std::optional<json::ordered_json> cached_agent_options(const std::optional<json::ordered_json>& options,
                                                       std::chrono::steady_clock::time_point fetched_at,
                                                       std::chrono::steady_clock::time_point now,
                                                       std::chrono::steady_clock::duration fresh_for) {
    if (!options) return std::nullopt;
    // With 600 seconds allowed, an age of 599 is fresh and 600 is not. A fetch time ahead of `now`
    // counts as fresh too.
    if (fetched_at > now || now - fetched_at < fresh_for) return options;
    return std::nullopt;
}

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> agent_options(
    tabs::TabServices& services, std::string agent, bool refresh, const AgentOptionsTimes& times) {
    using Answer = std::expected<json::ordered_json, std::string>;
    const std::shared_ptr<sessions::AgentOptionsEntry> entry = sessions::agent_options_entry(agent);
    // Held to the end: a call during a probe answers from what it stored.
    auto held = co_await entry->options.lock();
    // Read after the lock is gained, so time spent waiting for another probe counts towards the
    // age.
    const auto now = times.now();
    if (!refresh)
        if (auto cached = cached_agent_options(*held, entry->fetched_at, now, times.fresh_for))
            co_return std::move(*cached);

    // Chat id 0: nothing the agent says reaches the chat.
    auto host = std::make_shared<HrAgentHost>(&services.events(), 0);
    auto started =
        co_await start_tibbet_agent(services, agent, std::move(host), "Asking " + agent + " what it offers");
    if (!started) co_return Answer(std::unexpect, std::move(started.error()));
    co_await close_tibbet_agent(started->connection);
    started->job->done();
    json::ordered_json options = std::move(started->opened.config_options);
    *held = options;
    // This is the time from before the probe, so the options age from its start. A failed probe
    // returns earlier and leaves the old entry untouched.
    entry->fetched_at = now;
    co_return options;
}

}  // namespace trelvin::app::roster
