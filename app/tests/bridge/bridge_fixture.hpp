/*
 * Stands in for the application behind the bridge, so that a test decides which tabs, folders and
 * connections a call finds. The bridge asks TestApp through the BridgeApp interface, while the
 * test changes the same state through the plain setters, and one mutex guards the folder map, the
 * connection table and the configuration between them. For the tools of a tab it registers a
 * WhoAmI, which turns the tab id in the call's context into the answer. A test opens its tabs and
 * sets its configuration before the calls that depend on them.
 */
#pragma once
// A tool bridge on a real loopback port, over the real tool set, for an
// application whose tabs and connections the test sets. The one tool the
// application adds, `whoami`, answers the tab its call arrived for.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/runtime.hpp"
#include "bridge/tool_bridge.hpp"
#include "bridge/toolset.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::bridge::testing {

class WhoAmI final : public tools::AgentTool {
public:
    std::string name() const override { return "whoami"; }
    std::string description() const override { return "The calling tab."; }
    json::ordered_json input_schema() const override { return {{"type", "object"}}; }
    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json, calls::CallContext context) override {
        tools::ToolOutput out = tools::text_result(context.tab_id);
        // A call without a tab still gets an answer, an empty text marked as an error, so a lost
        // tab id cannot pass for a result.
        if (context.tab_id.empty()) out.is_error = true;
        co_return out;
    }
};

class TestApp final : public BridgeApp {
public:
    TestApp(async::Runtime& rt, std::filesystem::path data) : rt_(rt), data_(std::move(data)) {}

    bool started() const override { return started_; }
    boost::asio::awaitable<std::optional<std::filesystem::path>> tab_folder(std::string tab_id) override {
        // folder_of takes and releases the lock itself. The mutex is not recursive, so locking
        // here as well would deadlock.
        co_return folder_of(tab_id);
    }
    boost::asio::awaitable<db::ConnectionTable> connections() override {
        std::lock_guard lock(mutex_);
        // The return value is made before the lock is released, and the coroutine does not suspend
        // in between, so the lock is dropped on the thread that took it.
        co_return table_;
    }
    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        std::lock_guard lock(mutex_);
        co_return config_;
    }
    std::optional<std::filesystem::path> folder_of(const std::string& tab_id) {
        std::lock_guard lock(mutex_);
        auto it = folders_.find(tab_id);
        // Gives nullopt for an unknown tab and also for a tab opened without a folder; callers
        // cannot tell the two apart.
        if (it == folders_.end()) return std::nullopt;
        return it->second;
    }
    std::filesystem::path copies_path() override { return data_ / "db-copies.json"; }
    async::Runtime& runtime() override { return rt_; }
    db::ConnectionEnv connection_env() override { return env_; }
    std::shared_ptr<db::ApprovalGate> approval_gate() override { return std::make_shared<db::DenyAllGate>(); }
    tools::ToolContext tool_context() override { return {}; }
    void add_tab_tools(tools::ToolRegistry& registry, const std::optional<Caller>&,
                       const std::optional<std::filesystem::path>&) override {
        registry.register_tool(std::make_shared<WhoAmI>());
    }

    void set_started(bool started) { started_ = started; }
    void open_tab(const std::string& id, std::optional<std::filesystem::path> folder) {
        std::lock_guard lock(mutex_);
        folders_[id] = std::move(folder);
    }
    void close_tab(const std::string& id) {
        std::lock_guard lock(mutex_);
        folders_.erase(id);
    }
    // The configuration and a connection table built from it.
    void set_config(config::Config config, db::ConnectionEnv env) {
        std::lock_guard lock(mutex_);
        env_ = env;
        // Reads config.connections, so it has to come before the move of config below.
        table_ = db::build_connection_table(rt_, config.connections, env);
        config_ = std::make_shared<const config::Config>(std::move(config));
    }

private:
    // Held by reference: the runtime must outlive this object.
    async::Runtime& rt_;
    std::filesystem::path data_;
    bool started_ = true;
    std::mutex mutex_;
    std::map<std::string, std::optional<std::filesystem::path>> folders_;
    db::ConnectionTable table_;
    db::ConnectionEnv env_;
    // Starts as a default configuration, so config() hands out a non-null pointer even when
    // set_config was never called.
    std::shared_ptr<const config::Config> config_ = std::make_shared<const config::Config>();
};

}  // namespace trelvin::app::bridge::testing
