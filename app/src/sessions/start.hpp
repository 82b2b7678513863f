#pragma once
// Start-up of the session manager: config.toml, the connection table of its
// plain connections, sessions.db, the manager, the audit log, the tabs of
// the previous run with their stored conversations (or one fresh tab), the
// active tab, the tool bridge and the stored discussions, channels and
// reviews. It sends no event and writes no tabs.json: what the restore
// dropped reaches the file with the next save.
//
// Setup waits for it before the window shows, so it never waits on the
// keyring: the encrypted connection store and the warming of the secret
// store come after, in a task of their own (state/keyring_at_start.hpp).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "config/config.hpp"
#include "db/audit_log.hpp"
#include "db/connection.hpp"
#include "error/error.hpp"
#include "events/event_sink.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"

namespace trelvin::app::channels {
class ChannelStore;
}
namespace trelvin::app::discussions {
struct Discussions;
}

namespace trelvin::app::sessions {

// What start-up asks of the parts of the application built beside the
// session manager. The null service stands in until they exist.
class StartServices {
public:
    virtual ~StartServices() = default;
    // The agent new tabs get by default under this configuration.
    virtual std::string default_agent(const config::Config& config) = 0;
    // The approvals and question registries, which reach tabs through the
    // manager.
    virtual void build_registries(const ManagerPtr& manager) = 0;
    // The MCP tool bridge listening on 127.0.0.1: its port, none when there
    // is no bridge, or why it could not listen.
    virtual boost::asio::awaitable<std::expected<std::optional<std::uint16_t>, std::string>>
    start_tool_bridge() = 0;
    // Sub-agents, tab tasks and the other registries, empty.
    virtual void build_empty_parts() = 0;
    // The stored discussions, channels and reviews, from their files.
    virtual void restore_discussions(const std::filesystem::path& file) = 0;
    virtual void restore_channels(const std::filesystem::path& file) = 0;
    virtual void restore_reviews(const std::filesystem::path& file) = 0;
    // The channel store restore_channels loaded; none until it ran.
    virtual std::shared_ptr<channels::ChannelStore> restored_channels() const { return nullptr; }
    // The discussions restore_discussions loaded; none until it ran.
    virtual std::shared_ptr<discussions::Discussions> restored_discussions() const { return nullptr; }
};

// Nothing built beside the manager yet; the application's own start
// services replace one operation after another as their subsystems land.
class NullStartServices : public StartServices {
public:
    // The default when no agent counts as installed.
    std::string default_agent(const config::Config&) override { return "claude"; }
    void build_registries(const ManagerPtr&) override {}
    boost::asio::awaitable<std::expected<std::optional<std::uint16_t>, std::string>> start_tool_bridge()
        override {
        co_return std::nullopt;
    }
    void build_empty_parts() override {}
    void restore_discussions(const std::filesystem::path&) override {}
    void restore_channels(const std::filesystem::path&) override {}
    void restore_reviews(const std::filesystem::path&) override {}
};

// The key of the notice of a config.toml the start could not use.
inline constexpr std::string_view kConfigFaultNotice = "config-fault";

struct StartContext {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    db::ConnectionEnv connection_env;
    std::shared_ptr<TabNeighbours> neighbours;
    std::shared_ptr<StartServices> services;
};

struct StartedSessions {
    std::shared_ptr<const config::Config> config;
    db::ConnectionTable connections;
    ManagerPtr manager;
    std::shared_ptr<db::AuditLog> audit;
    std::optional<std::uint16_t> bridge_port;
    // The host of every stored remote tab, in file order, for the warming of
    // the secret store.
    std::vector<std::string> ssh_hosts;
};

// A config.toml that cannot be used does not fail it: the defaults are in
// force, and the fault is said on stderr and in the window.
boost::asio::awaitable<Result<StartedSessions>> start_sessions_manager(StartContext context);

// The stored conversation of a tab brought back: transcript, messages, the
// title it takes from the tab (unless "New session"), and the time of its
// newest message. Failures leave the tab as it is.
boost::asio::awaitable<void> restore_conversation(SessionsManager& manager, Session& tab,
                                                  std::int64_t store_id);
// Re-creates the stored tabs in file order (ids s1, s2 … for a fresh
// manager), with their conversations and transcripts, and links parents.
// Gives the id of the last tab stored as active, if any.
boost::asio::awaitable<std::optional<std::string>> restore_rail(SessionsManager& manager,
                                                                const std::vector<TabSnapshot>& stored,
                                                                const std::string& default_agent);

}  // namespace trelvin::app::sessions
