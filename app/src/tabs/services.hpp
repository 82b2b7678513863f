#pragma once
// What creating tabs and starting their agents reach of the rest of the
// application: the session manager, events, the configuration in force, what
// each tab's agent host is built from, and the parts built beside this one
// (the tool bridge, the database copies, the workflow engine, cross review,
// the saved SSH passwords). The application state implements
// it; until a part exists its default here stands in (no MCP servers, no
// bridge, no copies, no password).
#include <boost/asio/awaitable.hpp>

#include <atomic>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acp/agent_process.hpp"
#include "archive/checkpoints.hpp"
#include "calls/background_job.hpp"
#include "channels/store.hpp"
#include "config/config.hpp"
#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "phone/notices.hpp"
#include "sessions/acp_host.hpp"
#include "sessions/agent_sign_in.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/manager.hpp"
#include "ssh/askpass_channel.hpp"
#include "tabs/turn_end.hpp"

namespace trelvin::app::tabs {

class ChannelTurns;

// What every tab's agent host shares.
struct HostWiring {
    std::shared_ptr<const sessions::HostApp> app;
    // The approvals registry that decides held tool calls.
    std::shared_ptr<sessions::PermissionGate> approvals;
    std::shared_ptr<sessions::TabTasks> tasks;
    std::shared_ptr<sessions::Subagents> subagents;
};

// The waits of a turn; tests shorten them.
struct TurnTimings {
    // How long a prompt waits to be admitted into a busy tab.
    std::chrono::steady_clock::duration admission_wait = std::chrono::seconds(600);
    // After a stop: how long the agent has to answer its prompt before the
    // turn ends as stopped without it.
    std::chrono::steady_clock::duration stop_grace = std::chrono::seconds(5);
};

class TabServices {
public:
    TabServices(sessions::ManagerPtr manager, std::shared_ptr<events::EventSink> events, HostWiring hosts)
        : manager_(std::move(manager)), events_(std::move(events)), hosts_(std::move(hosts)) {}
    virtual ~TabServices() = default;

    sessions::SessionsManager& manager() const { return *manager_; }
    events::EventSink& events() const { return *events_; }
    const HostWiring& hosts() const { return hosts_; }
    // Sends "background" for each step of a job.
    calls::BackgroundReporter background_reporter() const;

    // A snapshot of the configuration in force.
    virtual boost::asio::awaitable<std::shared_ptr<const config::Config>> config() = 0;

    // True once the app has begun to end: no agent may start after that, as
    // nothing would close it.
    virtual bool app_ending() const { return false; }

    // Reads config.toml again and puts it in force; why not, as a sentence.
    virtual boost::asio::awaitable<std::expected<void, std::string>> reload_config() {
        co_return std::unexpected(std::string("The configuration cannot be read again here."));
    }

    // The SSH password saved for the host.
    virtual boost::asio::awaitable<std::optional<std::string>> ssh_password(std::string) {
        co_return std::nullopt;
    }
    // Serves saved SSH passwords to ssh; none when it cannot start.
    virtual std::shared_ptr<ssh::AskpassServer> askpass_server() { return nullptr; }
    // The MCP servers a local agent gets in session/new and session/load:
    // the configured servers, then the tool bridge with the tab's token when
    // tools are shared. HTTP entries only go to an agent that announced it
    // takes them.
    virtual boost::asio::awaitable<std::vector<json::ordered_json>> agent_mcp_servers(
        std::shared_ptr<const config::Config>, std::string, bool) {
        co_return std::vector<json::ordered_json>{};
    }
    // Starts the database copies of a new worktree; returns at once.
    virtual void spawn_db_copy_job(const std::filesystem::path&, const std::string&) {}
    virtual void note_cross_review_tab(std::string_view) {}
    // The checks of tabs no longer open stop and are forgotten.
    virtual void retain_checks_for_tabs(std::span<const std::string>) {}
    // A workflow run hosted in the tab ends ("tab closed").
    virtual boost::asio::awaitable<void> end_tab_workflow(std::string) { co_return; }
    // The run of a tab being closed ends ("tab closed") and is forgotten.
    virtual void close_tab_workflow(const std::string&) {}
    // A closed tab's tool-bridge token stops working at once.
    virtual void close_bridge_tab(const std::string&) {}
    // The archive and the window's settings, as closing a tab reaches them.
    virtual std::shared_ptr<sessions::CloseNeighbours> close_neighbours() {
        return std::make_shared<sessions::NullCloseNeighbours>();
    }
    // Push and change notices for the paired phones.
    virtual std::shared_ptr<phone::PhoneNotices> phone_notices() {
        return std::make_shared<phone::NullPhoneNotices>();
    }
    // Drops the database copies made inside the folder; each copy that
    // failed to drop as (name, error text).
    virtual boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> drop_session_copies(
        std::filesystem::path) {
        co_return std::vector<std::pair<std::string, std::string>>{};
    }
    // Where a turn records the checkpoint of its tab's folder; none: no
    // checkpoints.
    virtual std::shared_ptr<archive::CheckpointStore> checkpoints() { return nullptr; }
    // Starts the work that follows an ended turn (discussion floor, channel
    // answers, reviews, checks) and returns at once: the turn never waits
    // for it. Given the turn's reply and its prompt.
    virtual void start_turn_follow_ups(TurnEnd, sessions::SessionPtr, std::string, std::string) {}
    // The channels whose names and waiting entries follow renames and
    // closed tabs; none: there are no channels to follow.
    virtual std::shared_ptr<channels::ChannelStore> channel_store() { return nullptr; }
    // The channels a prompt's header ties a turn to; none: a header binds
    // nothing.
    virtual std::shared_ptr<ChannelTurns> channel_turns() { return nullptr; }
    // A turn began on `prompt`; the discussion whose floor prompt it is
    // learns its turn was taken.
    virtual boost::asio::awaitable<void> prompt_taken(sessions::SessionPtr, std::string) { co_return; }
    // Starts, without waiting, what the tab's discussion does at the end of
    // a turn that did not speak (the failure's text when it failed).
    virtual void start_discussion_floor(sessions::SessionPtr, std::optional<std::string>) {}

    // Agent starts under way; the app's end waits for them, so none closes
    // an agent after the runtime has stopped.
    std::atomic<std::size_t> starting_agents{0};

    // How agents are spawned (tests shorten the waits).
    acp::SpawnOptions spawn_options{};
    TurnTimings turn_timings{};
    // How long a sign-in by method may take before it is given up.
    std::chrono::steady_clock::duration sign_in_limit = std::chrono::minutes(10);

private:
    sessions::ManagerPtr manager_;
    std::shared_ptr<events::EventSink> events_;
    HostWiring hosts_;
};

inline constexpr std::string_view kBackgroundEvent = "background";

}  // namespace trelvin::app::tabs
