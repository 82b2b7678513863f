/*
 * Runs the update check on a timer and installs what it finds. agent_update_task sleeps and calls
 * agent_update_cycle forever; the cycle takes the last check time from the saved record, so a
 * restart does not bring a check forward. Services are held by reference and must outlive the
 * task.
 */
#include "roster/update_checker.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <string>

#include "agents/builtin_agents.hpp"
#include "roster/install.hpp"
#include "roster/update_status.hpp"

namespace trelvin::app::roster {

namespace {

bool installed_unattended(std::string_view key) {
    const agents::BuiltinAgent* builtin = agents::builtin_agent(key);
    // Only a built-in from npm with the scripted package is held back; a key that is not built in
    // passes.
    return !(builtin && !builtin->binary && builtin->package == kScriptedPackage);
}

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration wait) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<void> agent_update_cycle(RosterServices& services, std::uint64_t now) {
    const Checked before = load_update_check();
    // A check time in the future counts as none passed.
    const std::uint64_t passed = now > before.checked_at ? now - before.checked_at : 0;
    // A gap of 86,399,999 ms ends the cycle and 86,400,000 goes on. With no check recorded the
    // time is 0, so the whole clock value counts as passed.
    if (passed < kCheckEveryMs) co_return;
    auto checked = co_await check_agent_updates(services);
    if (!checked) co_return;
    if (services.events) agents_updated(*services.events);
    // Read again because the choice may have changed while the check was waiting.
    if (!load_update_check().auto_update) co_return;

    const AgentUpdateStatus status = co_await agent_update_status(services);
    for (const AgentVersion& row : status.agents) {
        if (!row.update || !installed_unattended(row.key)) continue;
        // Installs run one after another, and a failed one does not stop the rest.
        auto installed = co_await update_agent_adapter(services, row.key, *row.update);
        if (!installed) {
            const std::string line = "agent update: " + row.key + ": " + installed.error() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }
}

boost::asio::awaitable<void> agent_update_task(RosterServices& services, UpdateCheckerTimings timings) {
    co_await sleep_for(timings.first_wait);
    for (;;) {
        co_await agent_update_cycle(services, timings.clock());
        // The interval starts when a cycle ends: after five minutes of installs, the next cycle
        // starts 65 minutes after the last one began.
        co_await sleep_for(timings.interval);
    }
}

}  // namespace trelvin::app::roster
