#pragma once
// The MCP settings commands' host over a private home: config.toml read
// from disk on reload, secrets in memory.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "async/runtime.hpp"
#include "bridge/mcp_settings.hpp"
#include "config/config.hpp"
#include "testing/memory_secret_backend.hpp"

namespace trelvin::app::bridge {

class TestMcpSettingsHost final : public McpSettingsHost {
public:
    // `close_grace` shortens the wait for a server to close, where tests close many.
    explicit TestMcpSettingsHost(async::Runtime& rt,
                                 std::optional<std::chrono::milliseconds> close_grace = std::nullopt)
        : rt_(rt), close_grace_(close_grace) {}
    std::shared_ptr<const config::Config> config() override {
        std::lock_guard lock(mutex_);
        return config_;
    }
    boost::asio::awaitable<std::expected<void, std::string>> reload_config() override {
        auto loaded = config::load_config_file();
        if (!loaded) co_return std::unexpected(loaded.error().message());
        std::lock_guard lock(mutex_);
        config_ = std::make_shared<const config::Config>(std::move(*loaded));
        co_return std::expected<void, std::string>{};
    }
    std::shared_ptr<mcp::McpConnections> connections() override { return connections_; }
    std::shared_ptr<secrets::SecretBackend> secrets() override { return store; }
    async::Runtime& runtime() override { return rt_; }
    mcp::McpTimings mcp_timings() override {
        mcp::McpTimings t;
        if (close_grace_) t.close_grace = *close_grace_;
        return t;
    }

    std::shared_ptr<secrets::MemoryBackend> store = std::make_shared<secrets::MemoryBackend>();

private:
    async::Runtime& rt_;
    std::optional<std::chrono::milliseconds> close_grace_;
    std::mutex mutex_;
    std::shared_ptr<const config::Config> config_ = std::make_shared<const config::Config>();
    std::shared_ptr<mcp::McpConnections> connections_ = std::make_shared<mcp::McpConnections>();
};

}  // namespace trelvin::app::bridge
