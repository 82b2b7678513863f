#pragma once
// The session manager: the open tabs in rail order, the manager tab kept
// outside the rail, the active tab, and the agent names reserved while tabs
// are being built. One per process; every part of the application reaches
// the open tabs through it.
//
// Locks: `tabs`, `manager_slot` and `active_id` are asynchronous read-write
// locks, each taken alone; a lookup copies handles under `tabs` and reads a
// tab's own state only after releasing it. "pending names" is a plain mutex
// held only for one reservation, release or choice.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "session/store.hpp"
#include "sessions/guarded.hpp"
#include "sessions/neighbours.hpp"
#include "sessions/open_tabs.hpp"
#include "sessions/run_marks.hpp"
#include "sessions/session.hpp"

namespace trelvin::app::sessions {

class SessionsManager final : public OpenTabs {
public:
    SessionsManager(async::Runtime& runtime, std::optional<session::SessionStore> store,
                    std::shared_ptr<TabNeighbours> neighbours);

    async::Runtime& runtime() const { return *runtime_; }
    TabNeighbours& neighbours() const { return *neighbours_; }

    // The conversation store; absent when sessions.db could not be opened.
    // Never replaced, read without a lock.
    const std::optional<session::SessionStore> store;
    // The open tabs in rail order.
    AsyncShared<std::vector<SessionPtr>> tabs;
    // The manager tab, outside the rail.
    AsyncShared<SessionPtr> manager_slot;
    // Empty when no tab is active.
    AsyncShared<std::string> active_id;
    // Tab ids are "s" and the next value.
    std::atomic<std::uint64_t> tab_counter{0};

    std::mutex pending_mutex;  // "pending names"
    // Lower-cased names reserved while tabs are being built.
    std::set<std::string> pending_names;
    // Lower-cased names of the tabs closed in this run: a new tab never takes
    // one, so what agents and the person said to or of a closed tab (usage,
    // mentions, the audit log) is never taken as the new tab's.
    std::set<std::string> closed_names;
    // Raised by every release, so that add_tab can tell when the names it
    // read may be stale.
    std::uint64_t pending_releases = 0;

    // An exclusive section guarding no data: a delivery of channel prompts
    // from resolving a tab to claiming its item, a mention ask, an agent
    // rename. Lock order: the delivery lock, a tab's own lock, the channel
    // store's data lock.
    async::Mutex delivery_lock;

    // Saves of tabs.json, one at a time (sessions/rail.hpp).
    async::Mutex rail_save_lock;
    std::atomic<std::uint64_t> rail_saves_asked{0};
    std::uint64_t rail_saves_done = 0;  // under rail_save_lock

    // Where the tabs' scheduled runs are marked. Set once at start, before
    // any tab can be held, prompted or reviewed; read without a lock.
    std::shared_ptr<ScheduledRunMarks> run_marks = std::make_shared<NullScheduledRunMarks>();

    boost::asio::awaitable<std::vector<TabStatus>> tab_statuses() override;

private:
    async::Runtime* runtime_;
    std::shared_ptr<TabNeighbours> neighbours_;
};

using ManagerPtr = std::shared_ptr<SessionsManager>;

ManagerPtr new_sessions_manager(async::Runtime& runtime, std::optional<session::SessionStore> store,
                                std::shared_ptr<TabNeighbours> neighbours);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_ms();

// The last component of a folder path when it is a name (ill-formed UTF-8
// as U+FFFD): "/home/ann/proj/" gives "proj", "/" and ".." give none.
std::optional<std::string> folder_name(const std::filesystem::path& folder);
// folder_name, or "—".
std::string folder_label(const std::optional<std::filesystem::path>& folder);

void reserve_agent_name(SessionsManager& manager, std::string_view name);
// Releasing a name that is not reserved is no error.
void release_agent_name(SessionsManager& manager, std::string_view name);

// A new tab at the end of the rail, with the next id, the first free
// "agent-N" name and the time of now; the first tab becomes the active one.
boost::asio::awaitable<SessionPtr> add_tab(SessionsManager& manager, std::string group,
                                           std::optional<std::filesystem::path> folder,
                                           std::optional<RemoteSpace> remote, std::string title);

// By exact id: the rail first, then the manager tab.
boost::asio::awaitable<SessionPtr> find_session(SessionsManager& manager, std::string_view id);
// By agent name (leading at signs, any ASCII case) in rail order, then the
// manager tab, then by id.
boost::asio::awaitable<SessionPtr> resolve_tab(SessionsManager& manager, std::string_view reference);
// The rail's tabs in order; the manager tab is not among them.
boost::asio::awaitable<std::vector<SessionPtr>> list_sessions(SessionsManager& manager);
// Whether `tab` is the calling tab itself, or a tab whose parent is the
// caller and whose parenthood is proven: what an agent may reach of
// another tab. False for an empty caller.
boost::asio::awaitable<bool> own_or_proven_child(const SessionPtr& tab, std::string_view caller);
boost::asio::awaitable<std::string> active_tab_id(SessionsManager& manager);
// None when no tab is active or the active tab is gone.
boost::asio::awaitable<SessionPtr> active_session(SessionsManager& manager);
// False, keeping the active tab, when no open tab has the id.
boost::asio::awaitable<bool> set_active_tab(SessionsManager& manager, std::string_view id);
boost::asio::awaitable<SessionPtr> manager_tab(SessionsManager& manager);
// False when no tab has the id. The stored conversation follows the title;
// a failure there is a warning line and the rename stands.
boost::asio::awaitable<bool> rename_tab(SessionsManager& manager, std::string_view id, std::string title);
// The key of the notice that conversation history is not being saved.
inline constexpr std::string_view kHistoryNotSavedNotice = "history-not-saved";

// The store, unless the tab is incognito.
boost::asio::awaitable<std::optional<session::SessionStore>> history_store(SessionsManager& manager,
                                                                           Session& tab);

// Under the tab's write lock: sets the status; working, done and failed also
// stamp `touched`.
boost::asio::awaitable<void> set_tab_status(Session& tab, TabStatus status);

}  // namespace trelvin::app::sessions
