#pragma once
// What creating tabs and starting their agents reach of the rest of the
// application: the session manager, events, the configuration in force, and
// the parts built beside this one (the agent host, the tool bridge, the
// database copies, the task list, the workflow engine, cross review). The
// application state implements it; until a part exists its default here
// stands in (no MCP servers, no bridge, no copies), and new_acp_host has
// none, so every implementation names the host it builds.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/agent_process.hpp"
#include "acp/host.hpp"
#include "calls/background_job.hpp"
#include "config/config.hpp"
#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "sessions/agent_sign_in.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/manager.hpp"
#include "ssh/askpass_channel.hpp"

namespace trelvin::app::tabs {

// What a tab's agent host is built from, besides the application.
struct HostParts {
    std::string tab_id;
    // The agent's display name.
    std::string agent_label;
    // The tab's working folder.
    std::optional<std::filesystem::path> folder;
    std::shared_ptr<sessions::ReplyBuffer> reply;
    std::shared_ptr<sessions::CallSet> calls;
    // True while session/load runs: the host drops the conversation the
    // agent replays then.
    std::shared_ptr<std::atomic<bool>> replaying;
};

class TabServices {
public:
    TabServices(sessions::ManagerPtr manager, std::shared_ptr<events::EventSink> events)
        : manager_(std::move(manager)), events_(std::move(events)) {}
    virtual ~TabServices() = default;

    sessions::SessionsManager& manager() const { return *manager_; }
    events::EventSink& events() const { return *events_; }
    // Sends "background" for each step of a job.
    calls::BackgroundReporter background_reporter() const;

    // A snapshot of the configuration in force.
    virtual boost::asio::awaitable<std::shared_ptr<const config::Config>> config() = 0;
    virtual std::shared_ptr<acp::AcpHost> new_acp_host(const HostParts& parts) = 0;

    // The SSH password saved for the host (blocks on the keyring).
    virtual std::optional<std::string> ssh_password(std::string_view) { return std::nullopt; }
    // Serves saved SSH passwords to ssh; none when it cannot start.
    virtual std::shared_ptr<ssh::AskpassServer> askpass_server() { return nullptr; }
    // The configured MCP servers in the form agents take them.
    virtual std::vector<json::ordered_json> acp_mcp_servers(const config::McpConfig&) { return {}; }
    // The tool bridge's entry for the tab, while the bridge runs.
    virtual std::optional<json::ordered_json> tool_bridge_entry(std::string_view) { return std::nullopt; }
    // Starts the database copies of a new worktree; returns at once.
    virtual void spawn_db_copy_job(const std::filesystem::path&, const std::string&) {}
    virtual void note_cross_review_tab(std::string_view) {}
    // The tab's items leave the task list ("task-event").
    virtual boost::asio::awaitable<void> clear_tasks(std::string) { co_return; }
    // A workflow run hosted in the tab ends ("tab closed").
    virtual boost::asio::awaitable<void> end_tab_workflow(std::string) { co_return; }

    // How agents are spawned (tests shorten the waits).
    acp::SpawnOptions spawn_options{};

private:
    sessions::ManagerPtr manager_;
    std::shared_ptr<events::EventSink> events_;
};

inline constexpr std::string_view kBackgroundEvent = "background";

}  // namespace trelvin::app::tabs
