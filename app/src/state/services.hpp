#pragma once
// What setup and its background tasks ask of the subsystems built beside
// the session manager, one small interface each. Until a subsystem exists
// its null service stands in; the executable names every one of them in one
// place (desktop/src/startup/services.cpp), so a subsystem that lands
// replaces exactly one line there.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "config/config.hpp"
#include "json/value.hpp"
#include "sessions/host_neighbours.hpp"
#include "sessions/neighbours.hpp"
#include "sessions/start.hpp"
#include "tabs/saved_chats.hpp"

namespace trelvin::app::state {

// Channels: the work files left in the channel-files folder. Blocking.
class ChannelFiles {
public:
    virtual ~ChannelFiles() = default;
    virtual void clean_up_channel_files() = 0;
};

class NullChannelFiles final : public ChannelFiles {
public:
    void clean_up_channel_files() override {}
};

// Relay clients and paired phones: what they hear of the UI events, the
// front-end's manager state, and the relay link.
class RemoteClients {
public:
    virtual ~RemoteClients() = default;
    // Runs on the emitting thread: quick, never blocking.
    virtual void forward_to_remote_clients(const std::string& event, const json::ordered_json& payload) = 0;
    virtual void on_manager_state(const json::ordered_json& payload) = 0;
    virtual bool relay_enabled() = 0;
    // Switches the relay on for this run; failures are the relay's own.
    virtual void set_relay_on() = 0;
};

class NullRemoteClients final : public RemoteClients {
public:
    void forward_to_remote_clients(const std::string&, const json::ordered_json&) override {}
    void on_manager_state(const json::ordered_json&) override {}
    bool relay_enabled() override { return false; }
    void set_relay_on() override {}
};

// The app-control tool: the front-end's answers to its requests.
class AppControl {
public:
    virtual ~AppControl() = default;
    virtual void on_app_invoke_result(const json::ordered_json& payload) = 0;
};

class NullAppControl final : public AppControl {
public:
    void on_app_invoke_result(const json::ordered_json&) override {}
};

// Schedules: the runs a previous process left going, and the scheduler.
class Schedules {
public:
    virtual ~Schedules() = default;
    // Blocking, under the jobs-file lock; before the scheduler starts, so it
    // never sees a run of the previous process still going.
    virtual void repair_leftover_runs() = 0;
    virtual boost::asio::awaitable<void> scheduler_loop() = 0;
};

class NullSchedules final : public Schedules {
public:
    void repair_leftover_runs() override {}
    boost::asio::awaitable<void> scheduler_loop() override { co_return; }
};

// Workflow runs a previous process left going. Blocking, under the
// workflow-state lock.
class WorkflowRuns {
public:
    virtual ~WorkflowRuns() = default;
    virtual void mark_interrupted_runs() = 0;
};

class NullWorkflowRuns final : public WorkflowRuns {
public:
    void mark_interrupted_runs() override {}
};

// A long-lived or one-off task a subsystem runs from start; the null one
// ends at once. Used for the sign-in watcher, the settings-sync loop, the
// skill catalogue refresh and the agent-update checks.
class StartTask {
public:
    virtual ~StartTask() = default;
    virtual boost::asio::awaitable<void> run() = 0;
};

class NullStartTask final : public StartTask {
public:
    boost::asio::awaitable<void> run() override { co_return; }
};

// Every service setup reaches, one member per subsystem.
struct AppServices {
    // Approvals and questions registries, the tool bridge, sub-agents,
    // discussions, channels and reviews as the session manager's start
    // builds them.
    std::shared_ptr<sessions::StartServices> start;
    // The archive's names, the spend caps, the approval levels.
    std::shared_ptr<sessions::TabNeighbours> neighbours;
    // What a tab's agent host reaches besides the approval flow: the
    // channels, unprompted answers and shell deny rules.
    std::shared_ptr<sessions::HostNeighbours> host_neighbours;
    std::shared_ptr<ChannelFiles> channels;
    std::shared_ptr<RemoteClients> remote;
    std::shared_ptr<AppControl> app_control;
    std::shared_ptr<StartTask> sign_in_watcher;
    std::shared_ptr<StartTask> settings_sync;
    std::shared_ptr<StartTask> skill_catalog;
    std::shared_ptr<Schedules> schedules;
    std::shared_ptr<WorkflowRuns> workflow_runs;
    std::shared_ptr<StartTask> agent_updates;
    // Reviews kept for stored conversations and the archive, as the saved
    // conversations reach them.
    std::shared_ptr<tabs::SavedChatParts> saved_chats;
};

}  // namespace trelvin::app::state
