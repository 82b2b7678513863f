#include "state/mcp_host.hpp"

#include <utility>

namespace trelvin::app::state {
namespace {

class StateMcpHost final : public bridge::McpSettingsHost {
public:
    explicit StateMcpHost(const std::shared_ptr<AppState>& state)
        : runtime_(state->runtime),
          config_(state->config),
          connections_(state->mcp_connections),
          secrets_(state->secrets) {}

    std::shared_ptr<const config::Config> config() override { return config_->latest(); }

    // The file is read on the blocking pool; a broken file leaves the
    // configuration in force as it was.
    boost::asio::awaitable<std::expected<void, std::string>> reload_config() override {
        auto result = co_await config_->reload(*runtime_, secrets_);
        co_return result;
    }
    std::shared_ptr<mcp::McpConnections> connections() override { return connections_; }
    std::shared_ptr<secrets::SecretBackend> secrets() override { return secrets_; }
    async::Runtime& runtime() override { return *runtime_; }

private:
    async::Runtime* runtime_;
    std::shared_ptr<ConfigInForce> config_;
    std::shared_ptr<mcp::McpConnections> connections_;
    std::shared_ptr<secrets::SecretStore> secrets_;
};

}  // namespace

std::shared_ptr<bridge::McpSettingsHost> mcp_settings_host(const std::shared_ptr<AppState>& state) {
    return std::make_shared<StateMcpHost>(state);
}

}  // namespace trelvin::app::state
