/*
 * Resolves a calling tab to its folder and reviewer role, then turns both into a tool registry
 * that AppToolsets::tab_toolset hands back by value. State kept between requests is of two kinds:
 * open handles on database copies, guarded by an async mutex in OpenCopyHandles, and parsed files,
 * cached against a FileStamp under a plain mutex. A removal calls take, closes what it got, and
 * calls unmark at the end; in between, get_or_make gives nothing and the tab sees no connection of
 * that name.
 */
#include "bridge/toolset.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "agents/agent_defs.hpp"
#include "db/copies/names.hpp"

namespace trelvin::app::bridge {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Bounds policy_cache_, which has one entry for each folder path asked about. Reaching it drops
// the whole map, which costs one fresh read per folder still in use.
constexpr std::size_t kMaxCachedPolicies = 256;
// What a reviewer tab is not offered: the tools that write files, run
// commands or write to databases, and those that open tabs, discussions or
// workflows, instruct the app or decide for another tab. Its message_tab
// reaches only the tab it reviews.
constexpr std::string_view kReviewerRefused[] = {
    "answer_approval", "app_control",      "create_workflow", "edit_file", "end_discussion",
    "open_tabs",       "run_command",      "run_query",       "say",       "start_discussion",
    "start_workflow",  "unstick_workflow", "workflow_step",   "write_file"};

// Compares whole path parts, so a shared text prefix is not enough: "/w/ab" does not lie within
// "/w/a", while "/w/a/b" and "/w/a" itself do. The test is on the text alone; links are not
// resolved.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto a = inner.lexically_normal();
    auto b = outer.lexically_normal();
    // Both ends are passed because either path may be the shorter one; the walk stops at the first
    // differing part or at the end of either.
    auto [end_b, end_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    // "a/b/" normalises with an empty last part; it matches anything below.
    return end_b == b.end() || (std::next(end_b) == b.end() && end_b->empty());
}

}  // namespace

std::expected<sql::Policy, std::string> effective_db_policy(const sql::Policy& configured,
                                                            const std::optional<fs::path>& folder) {
    // Without a folder this stays a default policy, and the merge below still runs against it.
    sql::Policy own;
    if (folder) {
        auto read = sql::load_policy(*folder);
        if (!read) return std::unexpected(read.error());
        own = std::move(*read);
    }
    // A policy file that cannot be loaded has already returned its error above, so the configured
    // policy is never used alone in its place.
    return sql::merge_policies(configured, own);
}

// The lookup and make run under one lock, so two requests for the same copy cannot both open a
// handle. The caller gets a copy of the stored handle, which stays in the map until take. Since
// make runs with the lock held, it must not call back into this class.
asio::awaitable<std::optional<db::Connection>> OpenCopyHandles::get_or_make(
    const std::string& copy_id, std::function<db::Connection()> make) {
    auto guard = co_await mutex_.lock();
    if (removing_.contains(copy_id)) co_return std::nullopt;
    auto it = handles_.find(copy_id);
    if (it == handles_.end()) it = handles_.emplace(copy_id, make()).first;
    co_return it->second;
}

asio::awaitable<std::optional<db::Connection>> OpenCopyHandles::take(const std::string& copy_id) {
    auto guard = co_await mutex_.lock();
    // Counted even when no handle is open, since a request could otherwise open one during the
    // removal. Each take therefore needs one unmark, also when it returned none.
    ++removing_[copy_id];
    auto it = handles_.find(copy_id);
    if (it == handles_.end()) co_return std::nullopt;
    // Moved out first, because the erase destroys the map's element.
    db::Connection taken = std::move(it->second);
    handles_.erase(it);
    co_return taken;
}

// With two removals of one copy under way the count is 2; the first unmark leaves 1 and the copy
// stays refused, the second erases the entry. An unmark without a mark does nothing.
asio::awaitable<void> OpenCopyHandles::unmark(const std::string& copy_id) {
    auto guard = co_await mutex_.lock();
    auto it = removing_.find(copy_id);
    if (it != removing_.end() && --it->second == 0) removing_.erase(it);
}

// On any error the stamp is the default one, with exists false. Two such stamps compare equal, so
// the result for an absent file is cached as well, until the file appears.
AppToolsets::FileStamp AppToolsets::stamp_of(const fs::path& path) {
    std::error_code ec;
    FileStamp stamp;
    auto time = fs::last_write_time(path, ec);
    if (ec) return stamp;
    auto size = fs::file_size(path, ec);
    if (ec) return stamp;
    return FileStamp{time, size, true};
}

// Returns a copy of the list, so callers may move entries out of it without touching the cache.
std::vector<db::CopyEntry> AppToolsets::copies() {
    fs::path path = app_->copies_path();
    // Taken before the read: if the file changes in between, the newer content is stored under the
    // older stamp, and the next call sees a difference and reads again. The other order could keep
    // old content under a new stamp.
    FileStamp stamp = stamp_of(path);
    {
        std::lock_guard lock(cache_mutex_);
        if (copies_cache_ && copies_cache_->first == stamp) return copies_cache_->second;
    }
    auto entries = db::load_copies(path);
    std::lock_guard lock(cache_mutex_);
    copies_cache_.emplace(stamp, entries);
    return entries;
}

// Caches failures too: a broken policy file gives the same error text on later calls, without a
// new read, until its stamp changes.
std::expected<sql::Policy, std::string> AppToolsets::folder_policy(const fs::path& folder) {
    FileStamp stamp = stamp_of(folder / ".trelvin" / "policy.toml");
    {
        std::lock_guard lock(cache_mutex_);
        if (auto it = policy_cache_.find(folder); it != policy_cache_.end() && it->second.first == stamp)
            return it->second.second;
    }
    auto read = sql::load_policy(folder);
    std::lock_guard lock(cache_mutex_);
    if (policy_cache_.size() >= kMaxCachedPolicies) policy_cache_.clear();
    policy_cache_.insert_or_assign(folder, std::make_pair(stamp, read));
    return read;
}

// The steps build on each other: connections are settled before the registry is built over them,
// and names are filtered after the tab's own tools have been added, so that the filters see those
// too. Without a caller there is no folder and no reviewer role, and the copy and folder policy
// steps are skipped.
asio::awaitable<std::expected<tools::ToolRegistry, acp::RequestFailure>> AppToolsets::tab_toolset(
    std::optional<Caller> caller) {
    auto failed = [](std::string text) {
        return std::unexpected(acp::RequestFailure{acp::rpc_error::kInternalError, std::move(text)});
    };
    if (!app_->started()) co_return failed("Trelvin is still starting");

    std::optional<fs::path> folder;
    bool reviewer = false;
    if (caller) {
        folder = co_await app_->tab_folder(caller->tab_id);
        reviewer = co_await app_->tab_is_reviewer(caller->tab_id);
    }
    // Erasing and replacing entries below changes this request's table, not the application's.
    auto table = std::make_shared<db::ConnectionTable>(co_await app_->connections());

    if (folder) {
        std::vector<db::CopyEntry> mine;
        for (auto& entry : copies())
            if (lies_within(entry.worktree, *folder)) mine.push_back(std::move(entry));
        if (!mine.empty()) {
            auto config = co_await app_->config();
            for (const auto& entry : mine) {
                // A skipped copy leaves the source connection in the table; the other states first
                // take it out. If several entries name one source, the last that is not skipped
                // decides, since it erases what an earlier one put there.
                if (entry.state == db::CopyState::Skipped) continue;
                // While a copy is made, blocked or failed the tab has no
                // connection of that name: never the source by mistake.
                table->erase(entry.source);
                auto source = config->connections.find(entry.source);
                // The copy's settings are derived from the source's, so a source gone from the
                // configuration leaves the tab without that connection, even when the copy is
                // ready.
                if (source == config->connections.end() || entry.state != db::CopyState::Ready) continue;
                // Reached under the source's name, the handle carries the
                // copy's own: list_connections shows it, and the approvals
                // and the audit log see a write on the copy, not the source.
                // The copy opens with the source's password.
                auto handle = co_await copy_handles_->get_or_make(entry.id, [&] {
                    return db::new_connection_handle(
                        app_->runtime(), db::copy_connection_name(entry), entry.source,
                        db::copy_connection_config(entry, source->second), app_->connection_env());
                });
                // Being removed: left out like a copy in the making.
                if (handle) table->insert_or_assign(entry.source, std::move(*handle));
            }
        }
    }

    auto config = co_await app_->config();
    sql::Policy own;
    if (folder) {
        // An unreadable policy fails the whole request instead of offering tools under a looser
        // policy.
        auto read = folder_policy(*folder);
        if (!read) co_return failed(read.error());
        own = std::move(*read);
    }
    tools::ToolContext context = app_->tool_context();
    context.policy = sql::merge_policies(config->policy, own);

    tools::ToolRegistry registry = tools::build_tool_registry(table, app_->approval_gate(), false, context);
    app_->add_tab_tools(registry, caller, folder);
    if (reviewer) {
        std::vector<std::string> names = registry.names();
        std::erase_if(names, [](const std::string& name) {
            return std::find(std::begin(kReviewerRefused), std::end(kReviewerRefused), name) !=
                   std::end(kReviewerRefused);
        });
        registry.retain_tools(names);
    }
    // An absent list leaves the registry as it is; a present one is applied even when empty. It
    // runs after the reviewer filter, on what that filter left.
    if (config->tools) {
        std::vector<std::string> names;
        for (const auto& name : *config->tools) names.push_back(agents::map_agent_tool_name(name));
        registry.retain_tools(names);
    }
    co_return registry;
}

}  // namespace trelvin::app::bridge
