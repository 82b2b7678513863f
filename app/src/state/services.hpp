#pragma once
// What setup and its background tasks ask of the subsystems built beside
// the session manager, one small interface each. Until a subsystem exists
// its null service stands in; the executable names every one of them in one
// place (desktop/src/startup/services.cpp), so a subsystem that lands
// replaces exactly one line there.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_control/control.hpp"
#include "archive/store.hpp"
#include "channels/clean_up.hpp"
#include "channels/uploads.hpp"
#include "config/config.hpp"
#include "events/desktop_notices.hpp"
#include "json/value.hpp"
#include "phone/notices.hpp"
#include "phone/relay_phones.hpp"
#include "review/store.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/host_neighbours.hpp"
#include "sessions/neighbours.hpp"
#include "sessions/session.hpp"
#include "sessions/start.hpp"
#include "tabs/saved_chats.hpp"
#include "tabs/turn_end.hpp"
#include "workflows/stored_runs.hpp"

namespace trelvin::app::state {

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

using AppControl = app_control::AppControl;
using NullAppControl = app_control::NullAppControl;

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

using WorkflowRuns = workflows::WorkflowRuns;
using NullWorkflowRuns = workflows::NullWorkflowRuns;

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

// The work that follows each ended turn of a tab: the discussion floor, the
// channel answer, a queued review, cross review and checks. Told how the
// turn ended, the tab and the turn's reply text; started as a task of its
// own, which the turn never waits for.
class TurnFollowUps {
public:
    virtual ~TurnFollowUps() = default;
    virtual boost::asio::awaitable<void> after_turn(tabs::TurnEnd end, sessions::SessionPtr tab,
                                                    std::string reply) = 0;
};

class NullTurnFollowUps final : public TurnFollowUps {
public:
    boost::asio::awaitable<void> after_turn(tabs::TurnEnd, sessions::SessionPtr, std::string) override {
        co_return;
    }
};

using DesktopNotices = events::DesktopNotices;
using NullDesktopNotices = events::NullDesktopNotices;

// Every service setup reaches, one member per subsystem. Each starts as its
// null service, so a member added here never leaves a part of the state
// without one; the desktop sets them all in one place.
struct AppServices {
    // Approvals and questions registries, the tool bridge, sub-agents,
    // discussions, channels and reviews as the session manager's start
    // builds them.
    std::shared_ptr<sessions::StartServices> start = std::make_shared<sessions::NullStartServices>();
    // The archive's names, the spend caps, the approval levels.
    std::shared_ptr<sessions::TabNeighbours> neighbours = std::make_shared<sessions::NullTabNeighbours>();
    std::shared_ptr<channels::ChannelFiles> channels = std::make_shared<channels::NullChannelFiles>();
    // The staged channel uploads; the clean-up above works on the same one.
    std::shared_ptr<channels::StagedUploads> staged_uploads = std::make_shared<channels::StagedUploads>();
    std::shared_ptr<RemoteClients> remote = std::make_shared<NullRemoteClients>();
    std::shared_ptr<AppControl> app_control = std::make_shared<NullAppControl>();
    std::shared_ptr<StartTask> sign_in_watcher = std::make_shared<NullStartTask>();
    std::shared_ptr<StartTask> settings_sync = std::make_shared<NullStartTask>();
    std::shared_ptr<StartTask> skill_catalog = std::make_shared<NullStartTask>();
    std::shared_ptr<Schedules> schedules = std::make_shared<NullSchedules>();
    std::shared_ptr<WorkflowRuns> workflow_runs = std::make_shared<NullWorkflowRuns>();
    std::shared_ptr<StartTask> agent_updates = std::make_shared<NullStartTask>();
    // Reviews kept for stored conversations and the archive, as the saved
    // conversations reach them.
    std::shared_ptr<tabs::SavedChatParts> saved_chats = std::make_shared<tabs::NoSavedChatParts>();
    // Every review; the start fills it from reviews.json.
    std::shared_ptr<review::ReviewStore> reviews = std::make_shared<review::ReviewStore>();
    std::shared_ptr<TurnFollowUps> turn_follow_ups = std::make_shared<NullTurnFollowUps>();
    // Push notices and change notices for the paired phones.
    std::shared_ptr<phone::PhoneNotices> phone = std::make_shared<phone::NullPhoneNotices>();
    // The archive of closed tabs; this one lives in memory only.
    std::shared_ptr<archive::TabArchive> archive = std::make_shared<archive::TabArchive>();
    // What the relay's handlers ask of the phone side.
    std::shared_ptr<phone::RelayPhones> relay_phones = std::make_shared<phone::NullRelayPhones>();
    // The archive and the window's settings as closing a tab reaches them.
    std::shared_ptr<sessions::CloseNeighbours> close_neighbours =
        std::make_shared<sessions::NullCloseNeighbours>();
    std::shared_ptr<DesktopNotices> notices = std::make_shared<NullDesktopNotices>();
};

}  // namespace trelvin::app::state
