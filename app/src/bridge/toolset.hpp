#pragma once
// The calling tab's tool set, built afresh for each bridge request: the core
// tools over a private copy of the connection table in which the tab's ready
// database copies stand in for their sources, under the effective statement
// policy of the tab's folder; the application's own tab tools; then the
// configuration's `tools` list narrows it. The copies file and the folder's
// policy file are read again only when their modification time changes.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/mutex.hpp"
#include "bridge/handler.hpp"
#include "config/config.hpp"
#include "db/connection.hpp"
#include "db/copies/records.hpp"
#include "db/runner.hpp"
#include "sql/policy.hpp"
#include "tools/tool_sets.hpp"

namespace trelvin::async {
class Runtime;
}

namespace trelvin::app::bridge {

// What the tool set needs of the running application. The application
// state implements it; until that state is managed, started() is false.
class BridgeApp {
public:
    virtual ~BridgeApp() = default;
    virtual bool started() const = 0;
    // The folder of the open tab with this id; none for a closed tab or a tab
    // without a folder.
    virtual boost::asio::awaitable<std::optional<std::filesystem::path>> tab_folder(std::string tab_id) = 0;
    // Whether the open tab with this id reviews another tab's work: it is
    // offered nothing that writes files, runs commands or writes to databases.
    virtual boost::asio::awaitable<bool> tab_is_reviewer(std::string) { co_return false; }
    // A copy of the live connection table and a reference to the live
    // configuration, each taken under its lock and released at once.
    virtual boost::asio::awaitable<db::ConnectionTable> connections() = 0;
    virtual boost::asio::awaitable<std::shared_ptr<const config::Config>> config() = 0;
    // db-copies.json in the data folder.
    virtual std::filesystem::path copies_path() = 0;
    virtual async::Runtime& runtime() = 0;
    virtual db::ConnectionEnv connection_env() = 0;
    // The gate writes of run_query wait at, and the rest of the core tools' parts.
    virtual std::shared_ptr<db::ApprovalGate> approval_gate() = 0;
    virtual tools::ToolContext tool_context() = 0;
    // The application's tools for a tab: tab, application-control and
    // workflow tools always; review and CAD tools with a folder.
    virtual void add_tab_tools(tools::ToolRegistry& registry, const std::optional<Caller>& caller,
                               const std::optional<std::filesystem::path>& folder) = 0;
    virtual boost::asio::awaitable<void> after_tool_call(const std::optional<Caller>&, const std::string&,
                                                         tools::ToolOutput&) {
        co_return;
    }
};

// The configured policy combined with the folder's .trelvin/policy.toml into
// the stricter of the two; the policy file's error text when it is broken.
std::expected<sql::Policy, std::string> effective_db_policy(
    const sql::Policy& configured, const std::optional<std::filesystem::path>& folder);

// Handles opened on database copies for the bridge, by copy id; one per copy,
// reused by every later request until the copy is removed. A copy being
// removed is marked first, and no handle is opened on a marked copy: a tab's
// tools cannot reopen it between its close and its drop.
class OpenCopyHandles {
public:
    // The handle of `entry`, made with `make` when there is none yet; none
    // while the copy is marked as being removed.
    boost::asio::awaitable<std::optional<db::Connection>> get_or_make(const std::string& copy_id,
                                                                      std::function<db::Connection()> make);
    // Marks the copy and takes its handle out, for its pool to be closed.
    boost::asio::awaitable<std::optional<db::Connection>> take(const std::string& copy_id);
    // The removal is over (dropped or refused): the mark goes.
    boost::asio::awaitable<void> unmark(const std::string& copy_id);

private:
    async::Mutex mutex_;  // "open copy handles"; held for the whole copy loop of one request
    std::map<std::string, db::Connection> handles_;
    std::map<std::string, std::size_t> removing_;  // copy id to removals under way
    friend class AppToolsets;
};

class AppToolsets final : public TabToolsets {
public:
    explicit AppToolsets(std::shared_ptr<BridgeApp> app,
                         std::shared_ptr<OpenCopyHandles> handles = std::make_shared<OpenCopyHandles>())
        : app_(std::move(app)), copy_handles_(std::move(handles)) {}

    boost::asio::awaitable<std::expected<tools::ToolRegistry, acp::RequestFailure>> tab_toolset(
        std::optional<Caller> caller) override;
    boost::asio::awaitable<void> after_tool_call(const std::optional<Caller>& caller, const std::string& tool,
                                                 tools::ToolOutput& output) override {
        co_await app_->after_tool_call(caller, tool, output);
    }

    OpenCopyHandles& copy_handles() { return *copy_handles_; }

private:
    struct FileStamp {
        std::filesystem::file_time_type time{};
        std::uintmax_t size = 0;
        bool exists = false;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stamp_of(const std::filesystem::path& path);
    std::vector<db::CopyEntry> copies();
    std::expected<sql::Policy, std::string> folder_policy(const std::filesystem::path& folder);

    std::shared_ptr<BridgeApp> app_;
    std::shared_ptr<OpenCopyHandles> copy_handles_;
    std::mutex cache_mutex_;  // "toolset cache"; held for a lookup or a store, never across a read
    std::optional<std::pair<FileStamp, std::vector<db::CopyEntry>>> copies_cache_;
    std::map<std::filesystem::path, std::pair<FileStamp, std::expected<sql::Policy, std::string>>>
        policy_cache_;
};

}  // namespace trelvin::app::bridge
