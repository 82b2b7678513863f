/*
 * Creates, finds, renames and marks the open tabs held by SessionsManager. Lookups copy shared
 * handles out of the rail under its lock, let that lock go, and only then read a tab's own state,
 * so a slow reader of one tab does not hold up the rail. A new tab's name is reserved before the
 * tab joins the rail and released after, which is what keeps names unique while several tabs are
 * built at once. Lookups that find nothing give a null handle, which callers must test.
 */
#include "sessions/manager.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "session/queries_async.hpp"
#include "sessions/agent_names.hpp"
#include "util/ascii.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace trelvin::app::sessions {

SessionsManager::SessionsManager(async::Runtime& runtime, std::optional<session::SessionStore> store,
                                 std::shared_ptr<TabNeighbours> neighbours)
    : store(std::move(store)), runtime_(&runtime), neighbours_(std::move(neighbours)) {}

// Statuses come in rail order, each read under its own tab's lock in turn, so the list is not a
// snapshot of one moment. The manager tab is not included.
boost::asio::awaitable<std::vector<TabStatus>> SessionsManager::tab_statuses() {
    std::vector<TabStatus> out;
    for (const SessionPtr& tab : co_await list_sessions(*this)) {
        auto state = co_await tab->state.read();
        out.push_back(state->status);
    }
    co_return out;
}

ManagerPtr new_sessions_manager(async::Runtime& runtime, std::optional<session::SessionStore> store,
                                std::shared_ptr<TabNeighbours> neighbours) {
    return std::make_shared<SessionsManager>(runtime, std::move(store), std::move(neighbours));
}

std::uint64_t now_ms() {
    const std::int64_t ms = util::now_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::string> folder_name(const std::filesystem::path& folder) {
    // The last component, passing over trailing slashes and "." as a path's
    // components do; ".." and the root are not names.
    std::filesystem::path last;
    // "/srv/proj/." yields "/", "srv", "proj" and ".", and leaves "proj" in last. A ".." is kept
    // as last, so that "/srv/.." is turned down below and not labelled "srv".
    for (const std::filesystem::path& part : folder)
        if (!part.empty() && part != ".") last = part;
    if (last.empty() || last == ".." || last == folder.root_directory()) return std::nullopt;
    return util::from_utf8_lossy(last.string());
}

std::string folder_label(const std::optional<std::filesystem::path>& folder) {
    if (folder)
        if (auto name = folder_name(*folder)) return *name;
    return "\u2014";
}

void reserve_agent_name(SessionsManager& manager, std::string_view name) {
    std::lock_guard lock(manager.pending_mutex);
    manager.pending_names.insert(util::ascii_lower(name));
}

void release_agent_name(SessionsManager& manager, std::string_view name) {
    std::lock_guard lock(manager.pending_mutex);
    manager.pending_names.erase(util::ascii_lower(name));
    // Counted even when the name was not reserved; the most that costs is one more pass in
    // add_tab.
    ++manager.pending_releases;
}

namespace {

// The lower-cased names of the archive, the rail and the manager tab.
boost::asio::awaitable<std::set<std::string>> taken_agent_names(SessionsManager& manager) {
    // Archive, rail and manager tab are read one after another with waits between, so the set can
    // be out of date when it is returned. add_tab checks for that with the release count.
    std::set<std::string> taken;
    for (const std::string& name : manager.neighbours().archived_agent_names())
        taken.insert(util::ascii_lower(name));
    for (const SessionPtr& tab : co_await list_sessions(manager)) {
        auto state = co_await tab->state.read();
        taken.insert(util::ascii_lower(state->agent_name));
    }
    auto slot = co_await manager.manager_slot.read();
    if (*slot) {
        auto state = co_await (*slot)->state.read();
        taken.insert(util::ascii_lower(state->agent_name));
    }
    co_return taken;
}

}  // namespace

boost::asio::awaitable<SessionPtr> add_tab(SessionsManager& manager, std::string group,
                                           std::optional<std::filesystem::path> folder,
                                           std::optional<RemoteSpace> remote, std::string title) {
    TabState state;
    // A remote space wins over a local folder: host "box" and path "/srv/a" show as "box:/srv/a".
    state.folder = remote ? remote->host + ":" + remote->path : folder_label(folder);

    // A name released after the taken names were read may belong to a tab
    // that was added after they were read: read them again, or two tabs
    // added at once could end up with one name.
    std::string name;
    for (;;) {
        std::uint64_t releases = 0;
        {
            // The count must be read before the names, or a release during the reading would go
            // unnoticed. The block ends the lock before the co_await, as a std::mutex must not
            // stay held while the coroutine is suspended and may resume on another thread.
            std::lock_guard lock(manager.pending_mutex);
            releases = manager.pending_releases;
        }
        std::set<std::string> taken = co_await taken_agent_names(manager);
        std::lock_guard lock(manager.pending_mutex);
        // An unchanged count means no reservation ended meanwhile, so a tab still missing from the
        // names read has its name in pending_names.
        if (manager.pending_releases != releases) continue;
        taken.insert(manager.closed_names.begin(), manager.closed_names.end());
        name = first_free_agent_name(taken, manager.pending_names);
        // Reserved under the same lock as the choice, so another add_tab that chooses next already
        // sees it.
        manager.pending_names.insert(name);
        break;
    }

    // fetch_add gives the old value, so the first tab is "s1".
    const std::uint64_t number = manager.tab_counter.fetch_add(1) + 1;
    state.title = std::move(title);
    state.group = std::move(group);
    state.agent_name = name;
    state.space = std::move(folder);
    state.remote = std::move(remote);
    state.touched = now_ms();
    auto tab = std::make_shared<Session>(fmt::format("s{}", number), std::move(state));
    {
        auto tabs = co_await manager.tabs.write();
        tabs->push_back(tab);
    }
    // Only after the push: released earlier, the name would be neither in the rail nor reserved,
    // and another add_tab could choose it.
    release_agent_name(manager, name);
    {
        auto active = co_await manager.active_id.write();
        // An active tab already chosen is left alone, so later tabs open without taking over.
        if (active->empty()) *active = tab->id;
    }
    co_return tab;
}

boost::asio::awaitable<SessionPtr> find_session(SessionsManager& manager, std::string_view id) {
    {
        auto tabs = co_await manager.tabs.read();
        // The block drops the rail's lock before the manager slot's is taken, so the two are never
        // held together here.
        for (const SessionPtr& tab : *tabs)
            if (tab->id == id) co_return tab;
    }
    auto slot = co_await manager.manager_slot.read();
    if (*slot && (*slot)->id == id) co_return *slot;
    co_return nullptr;
}

boost::asio::awaitable<bool> own_or_proven_child(const SessionPtr& tab, std::string_view caller) {
    if (!tab || caller.empty()) co_return false;
    if (tab->id == caller) co_return true;
    auto held = co_await tab->state.read();
    // The parent id alone is not enough; without parent_proven the caller is turned away.
    co_return held->parent == caller && held->parent_proven;
}

boost::asio::awaitable<SessionPtr> resolve_tab(SessionsManager& manager, std::string_view reference) {
    const std::string ref(tab_reference(reference));
    if (ref.empty()) co_return nullptr;
    // Names go before ids, so a tab named "s3" is found for "s3" ahead of the tab with that id.
    for (const SessionPtr& tab : co_await list_sessions(manager)) {
        auto state = co_await tab->state.read();
        if (same_agent_name(state->agent_name, ref)) co_return tab;
    }
    if (SessionPtr slot = co_await manager_tab(manager)) {
        auto state = co_await slot->state.read();
        if (same_agent_name(state->agent_name, ref)) co_return slot;
    }
    co_return co_await find_session(manager, ref);
}

boost::asio::awaitable<std::vector<SessionPtr>> list_sessions(SessionsManager& manager) {
    auto tabs = co_await manager.tabs.read();
    // Copies the handles, so the caller can wait on each tab without the rail's lock, and a tab
    // taken off the rail meanwhile stays alive while the copy exists.
    co_return *tabs;
}

boost::asio::awaitable<std::string> active_tab_id(SessionsManager& manager) {
    auto active = co_await manager.active_id.read();
    co_return *active;
}

boost::asio::awaitable<SessionPtr> active_session(SessionsManager& manager) {
    const std::string id = co_await active_tab_id(manager);
    if (id.empty()) co_return nullptr;
    co_return co_await find_session(manager, id);
}

boost::asio::awaitable<bool> set_active_tab(SessionsManager& manager, std::string_view id) {
    // find_session also looks in the manager slot, so the manager tab can be made active too.
    if (!co_await find_session(manager, id)) co_return false;
    auto active = co_await manager.active_id.write();
    *active = std::string(id);
    co_return true;
}

boost::asio::awaitable<SessionPtr> manager_tab(SessionsManager& manager) {
    auto slot = co_await manager.manager_slot.read();
    co_return *slot;
}

boost::asio::awaitable<bool> rename_tab(SessionsManager& manager, std::string_view id, std::string title) {
    SessionPtr tab = co_await find_session(manager, id);
    if (!tab) co_return false;
    std::optional<std::int64_t> saved_id;
    {
        auto state = co_await tab->state.write();
        state->title = title;
        // Copied out so the tab's lock is gone before the store is written; a slow database then
        // does not block the tab.
        saved_id = state->saved_id;
    }
    // A tab without a stored conversation is renamed in memory only, which still counts as
    // success.
    if (manager.store && saved_id) {
        auto renamed =
            co_await session::set_session_title(manager.runtime(), manager.store->pool, title, *saved_id);
        if (!renamed)
            std::fputs(fmt::format("warning: could not rename stored conversation {}: {}\n", *saved_id,
                                   renamed.error().message())
                           .c_str(),
                       stderr);
    }
    co_return true;
}

// Empty also when the manager has no store at all, so one check by the caller covers both cases.
boost::asio::awaitable<std::optional<session::SessionStore>> history_store(SessionsManager& manager,
                                                                           Session& tab) {
    auto state = co_await tab.state.read();
    if (state->incognito) co_return std::nullopt;
    co_return manager.store;
}

boost::asio::awaitable<void> set_tab_status(Session& tab, TabStatus status) {
    auto state = co_await tab.state.write();
    state->status = status;
    // Other statuses leave the time as it was.
    if (status == TabStatus::Working || status == TabStatus::Done || status == TabStatus::Failed)
        state->touched = now_ms();
}

}  // namespace trelvin::app::sessions
