#pragma once
// What the agent version checks, the update status and installs reach of the
// rest of the application: the configuration in force, the events to the
// front-end, and where the two registries are asked, with the limits every
// request there keeps (a stalled request would otherwise hold the daily
// check for good).
#include <memory>
#include <string>

#include "agents/registry.hpp"
#include "agents/versions.hpp"
#include "async/runtime.hpp"
#include "calls/background_job.hpp"
#include "events/event_sink.hpp"
#include "sessions/config_in_force.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::roster {

struct RosterServices {
    std::shared_ptr<sessions::ConfigInForce> config;
    std::shared_ptr<events::EventSink> events;
    // Ends with a slash; "<package>/latest" is appended.
    std::string npm_base = agents::npm_registry_url();
    // The ACP registry's address and the limits of every request of a check:
    // connect within 30 s, at least 1 KB/s over any 60 s.
    agents::RegistryOptions requests{};
    // Installs: file work and registry downloads run on it, jobs are shown
    // through the reporter, a configured agent's new block is written
    // through the tabs (which put config.toml in force again).
    async::Runtime* runtime = nullptr;
    calls::BackgroundReporter background{};
    std::shared_ptr<tabs::TabServices> tabs{};
};

}  // namespace trelvin::app::roster
