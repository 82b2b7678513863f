/*
 * Brings the session manager up in one coroutine, step after step, with file work handed to the
 * runtime's blocking pool. start_sessions_manager reads the configuration, opens the store, builds
 * the manager and then either adds one fresh tab or lets restore_rail rebuild the stored ones,
 * which calls restore_conversation for a tab with a store id. A configuration, store or tool
 * bridge that fails is reported and start-up goes on with less. The order matters: the manager
 * needs the opened store, and tabs are added only after the caps are read and the registries
 * built.
 */
#include "sessions/start.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <set>
#include <unordered_map>
#include <utility>

#include "config/config.hpp"
#include "paths/paths.hpp"
#include "session/queries_async.hpp"
#include "sessions/incognito.hpp"
#include "sessions/remote_target.hpp"
#include "util/ascii.hpp"
#include "util/notices.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "workspace/remembered.hpp"

namespace trelvin::app::sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNewSession = "New session";

// The line is written as it is, not used as a format, so a percent sign in a path or error message
// is harmless.
void warn(const std::string& line) { std::fputs(line.c_str(), stderr); }

// A config.toml the app cannot use never keeps the window from showing: the
// defaults are in force, the file stays as the person wrote it, and the
// window says where it is wrong. Mended, it is read again at its next use.
void tell_config_fault(const CoreError& error) {
    const std::string where = config::config_fault_summary(error);
    const std::string file = util::from_utf8_lossy(config::config_file().string());
    warn(fmt::format(
        "warning: {} could not be used ({}); the default settings are in force until it is mended\n", file,
        where));
    util::tell_person(std::string(kConfigFaultNotice),
                      fmt::format("config.toml could not be used: {}. Trelvin runs with the default settings "
                                  "until the file is mended; it is left as it is.",
                                  where),
                      config::config_file().string());
}

// What the opening of sessions.db had to do: a damaged file set aside, a
// schema waiting for room on a full disk.
void tell_store_opening(const session::RenewedSessionStore& opened) {
    const std::string db = session::sessions_db_path(paths::config_dir()).string();
    // The two conditions are tested independently, so one opening can report both under separate
    // notice keys.
    if (opened.set_aside) {
        const std::string aside = util::from_utf8_lossy(opened.set_aside->string());
        warn(fmt::format("warning: sessions.db was damaged and was set aside as {}; a new one was started\n",
                         aside));
        util::tell_person(
            "sessions-db-set-aside",
            fmt::format("The conversation history (sessions.db) was damaged. It was set aside as "
                        "{} and a new, empty history was started.",
                        aside),
            opened.set_aside->string());
    }
    if (opened.waiting_for_room) {
        const std::string why = opened.waiting_for_room->message();
        warn(
            fmt::format("warning: conversation history is not being saved yet: {}; it is tried again at "
                        "each store\n",
                        why));
        util::tell_person(std::string(kHistoryNotSavedNotice),
                          fmt::format("Conversation history is not being saved: {}. Trelvin keeps trying and "
                                      "stores it once there is room again.",
                                      why),
                          db);
    }
}

// A parent is stored by agent name, while a tab's state refers to it by id. The child's new id and
// the parent's name wait here until all tabs exist, because a parent may come later in the list
// than its child.
struct ParentLink {
    std::string child;
    std::string parent;
    bool proven = false;
};

}  // namespace

boost::asio::awaitable<void> restore_conversation(SessionsManager& manager, Session& tab,
                                                  std::int64_t store_id) {
    // The caller must have checked that manager.store holds a store, and must not hold the tab's
    // state or conversation lock, since both are taken below.
    async::Runtime& rt = manager.runtime();
    auto pool = manager.store->pool;
    auto loaded = co_await session::load_messages(rt, pool, store_id);
    if (!loaded) co_return;
    // The transcript is filled first, because the messages are moved out of loaded just below.
    tab.transcript.load(*loaded);
    {
        auto conversation = co_await tab.conversation.lock();
        conversation->id = store_id;
        conversation->messages = std::move(*loaded);
        conversation->let_go_earlier();
    }
    std::string title;
    {
        // The title is copied out under the read lock, so the lock is free again before the
        // database is awaited.
        auto state = co_await tab.state.read();
        title = state->title;
    }
    if (title != kNewSession) co_await session::set_session_title(rt, pool, title, store_id);
    auto newest = co_await session::last_message_time(rt, pool, store_id);
    // Three things can be missing: the query can fail, the conversation can have no newest time,
    // and the time can be negative. A negative value is refused because the cast to unsigned would
    // turn -1 into the largest 64-bit number.
    if (newest && *newest && **newest >= 0) {
        auto state = co_await tab.state.write();
        state->touched = static_cast<std::uint64_t>(**newest);
    }
}

boost::asio::awaitable<std::optional<std::string>> restore_rail(SessionsManager& manager,
                                                                const std::vector<TabSnapshot>& stored,
                                                                const std::string& default_agent) {
    // Every stored name is reserved before the first tab is added, so while an early tab is
    // created the names of the later ones are already taken. The reservations are held until the
    // parents are linked.
    for (const TabSnapshot& s : stored)
        if (s.agent_name) reserve_agent_name(manager, *s.agent_name);

    const fs::path chats = paths::data_dir() / "chats";
    std::optional<std::string> active;
    std::set<std::string> seen_names;  // lower-cased: names never differ by case alone
    std::vector<ParentLink> links;
    for (const TabSnapshot& s : stored) {
        std::optional<fs::path> folder;
        std::error_code ec;
        // With the error code overload a folder that is gone or cannot be read gives false instead
        // of throwing. The tab is still restored, only without its folder.
        if (s.space && fs::is_directory(*s.space, ec)) folder = s.space;
        std::optional<RemoteSpace> remote;
        if (s.remote) {
            auto checked = check_remote_target(s.remote->host, s.remote->path);
            // A target that fails the check costs the tab its remote side only; the tab itself is
            // added below with its title and conversation.
            if (checked)
                remote = std::move(*checked);
            else
                warn(fmt::format("warning: dropping a stored remote tab ({}): {}\n", s.remote->host,
                                 checked.error()));
        }
        std::optional<std::string> name;
        // insert reports true only for the first spelling of a name. With "Ada" stored before
        // "ada", the second tab gets no stored name and keeps the one it has after add_tab.
        if (s.agent_name && seen_names.insert(util::ascii_lower(*s.agent_name)).second) name = s.agent_name;

        SessionPtr tab = co_await add_tab(manager, s.group, std::move(folder), std::move(remote), s.title);
        {
            auto state = co_await tab->state.write();
            state->saved_id = s.store_id;
            state->auto_branch = s.auto_branch;
            state->acp_agent = s.acp_agent ? s.acp_agent : std::optional<std::string>(default_agent);
            state->hosted_prefs = s.hosted_prefs;
            state->opened_level = s.opened_level;
            state->auto_approve = s.auto_approve;
            state->acp_session = s.acp_session;
            state->spend = s.spend;
            // A scratch folder is taken back only when it lies directly in the chats folder. The
            // paths are compared as written: chats/a is accepted, chats/a/b is not.
            if (s.scratch && s.scratch->parent_path() == chats) state->scratch = s.scratch;
            if (name) state->agent_name = *name;
            if (s.touched != 0) state->touched = s.touched;
        }
        // This runs after the state lock above is released, as it takes that lock itself. It also
        // comes after the stored touched value is set, so the time of the newest message replaces
        // it when there is one.
        if (manager.store && s.store_id) co_await restore_conversation(manager, *tab, *s.store_id);
        // A later tab marked active overwrites an earlier one, so at most one id is returned.
        if (s.active) active = tab->id;
        if (s.parent) links.push_back({tab->id, *s.parent, s.parent_proven});
    }

    std::unordered_map<std::string, std::string> ids_by_name;
    std::vector<SessionPtr> open = co_await list_sessions(manager);
    for (const SessionPtr& tab : open) {
        auto state = co_await tab->state.read();
        // Names are read from the live tabs, so a tab whose stored name was dropped is listed
        // under its present one. emplace keeps the first id if a name occurs twice.
        ids_by_name.emplace(state->agent_name, tab->id);
    }
    for (const ParentLink& link : links) {
        auto it = ids_by_name.find(link.parent);
        // The lookup is by exact spelling. A child whose parent was not found, or who would become
        // its own parent, simply stays without one.
        if (it == ids_by_name.end() || it->second == link.child) continue;
        SessionPtr child = co_await find_session(manager, link.child);
        if (!child) continue;
        auto state = co_await child->state.write();
        state->parent = it->second;
        state->parent_proven = link.proven;
    }

    // Released once for each reservation made at the top, duplicates included. No path between the
    // two loops returns early, which keeps them paired.
    for (const TabSnapshot& s : stored)
        if (s.agent_name) release_agent_name(manager, *s.agent_name);
    co_return active;
}

boost::asio::awaitable<Result<StartedSessions>> start_sessions_manager(StartContext context) {
    // Both references point at objects owned outside this function. The context is taken by value,
    // so its shared pointers live in the coroutine frame and keep the services alive across each
    // co_await; the runtime is a plain pointer and must outlive the call.
    async::Runtime& rt = *context.runtime;
    StartServices& services = *context.services;

    // config.toml alone: its encrypted connections need the keyring.
    auto load = [] { return config::load_config_file(); };
    auto loaded = co_await rt.run_blocking(std::move(load));
    if (!loaded) tell_config_fault(loaded.error());
    // From here on config is never null, whichever way the load went, and it is shared read-only
    // with the result and the agent pick.
    auto config =
        std::make_shared<const config::Config>(loaded ? std::move(*loaded) : config::default_config());

    // The stored SSH hosts, whose passwords are read once after start; the
    // list itself is read again below.
    StartedSessions started;
    auto read_rail = [] { return load_rail(); };
    // A host is listed once for each tab that uses it, and before its target is checked, so the
    // list can hold repeats and hosts whose remote is dropped later.
    for (const TabSnapshot& s : co_await rt.run_blocking(read_rail))
        if (s.remote) started.ssh_hosts.push_back(s.remote->host);

    started.config = config;
    started.connections = db::build_connection_table(rt, config->connections, context.connection_env);

    auto open_store = [] { return session::open_or_renew_session_store(paths::config_dir()); };
    auto opened = co_await rt.run_blocking(std::move(open_store));
    // Stays empty when the opening failed. The manager is built all the same, and restore_rail
    // then skips the conversations while still bringing back the tabs.
    std::optional<session::SessionStore> store;
    if (opened) {
        tell_store_opening(*opened);
        store = std::move(opened->store);
    } else {
        warn(fmt::format("warning: session history unavailable: {}\n", opened.error().message()));
        util::tell_person(
            std::string(kHistoryNotSavedNotice),
            fmt::format("Conversation history is not being saved in this run: sessions.db could "
                        "not be opened ({}).",
                        opened.error().message()),
            session::sessions_db_path(paths::config_dir()).string());
    }

    ManagerPtr manager = new_sessions_manager(rt, std::move(store), context.neighbours);
    started.manager = manager;
    // The caps are read on their first use; that is now, off the main
    // thread, so the window's synchronous look at them waits on no file.
    auto read_caps = [neighbours = context.neighbours] { (void)neighbours->current_caps(); };
    co_await rt.run_blocking(std::move(read_caps));

    started.audit = std::make_shared<db::AuditLog>(paths::config_dir() / "audit.log");
    // The callers run on I/O threads and hold locks of their own: none of
    // them waits on the file.
    started.audit->write_on(rt.blocking_executor());
    // The callback holds its own share of the event sink, so the sink lives as long as the
    // callback does.
    started.audit->set_audit_app(
        [events = context.events](const std::string& event, const json::ordered_json& payload) {
            events->emit(event, payload);
        });

    services.build_registries(manager);

    auto remembered = [] { return workspace::load_workspace(); };
    const std::optional<fs::path> workspace = co_await rt.run_blocking(std::move(remembered));
    const std::vector<TabSnapshot> stored = co_await rt.run_blocking(read_rail);
    auto sweep = [] { sweep_incognito_chats(); };
    co_await rt.run_blocking(std::move(sweep));

    // The pick looks for programs on disk.
    auto pick = [services = context.services, config] { return services->default_agent(*config); };
    const std::string default_agent = co_await rt.run_blocking(std::move(pick));
    if (stored.empty()) {
        // The group is "main" unless a workspace is remembered and a name can be taken from its
        // folder.
        std::string group = "main";
        if (workspace)
            if (auto name = folder_name(*workspace)) group = std::move(*name);
        SessionPtr tab =
            co_await add_tab(*manager, std::move(group), workspace, std::nullopt, std::string(kNewSession));
        auto state = co_await tab->state.write();
        state->acp_agent = default_agent;
    } else {
        const std::optional<std::string> active = co_await restore_rail(*manager, stored, default_agent);
        if (active) co_await set_active_tab(*manager, *active);
        if (SessionPtr tab = co_await active_session(*manager)) {
            std::optional<fs::path> folder;
            {
                // The folder is copied out so that the state lock is not held while the workspace
                // file is written.
                auto state = co_await tab->state.read();
                folder = state->space;
            }
            // An active tab without a folder leaves the remembered workspace unchanged.
            if (folder) {
                // The remembered workspace follows the active tab.
                auto remember = [folder = *folder] { return workspace::save_workspace(folder); };
                co_await rt.run_blocking(std::move(remember));
            }
        }
    }

    // There are three outcomes: a port, no bridge at all, or an error. The last two both leave
    // bridge_port empty, but only the error is written to stderr.
    auto bridge = co_await services.start_tool_bridge();
    if (bridge)
        started.bridge_port = *bridge;
    else
        warn(fmt::format("warning: the MCP tool bridge could not listen: {}\n", bridge.error()));

    // The empty parts come before the three restores, so the restores find them built. These calls
    // are not awaited and run in order on the coroutine's own thread.
    services.build_empty_parts();
    services.restore_discussions(paths::config_dir() / "discussions.json");
    services.restore_channels(paths::config_dir() / "channels.json");
    services.restore_reviews(paths::config_dir() / "reviews.json");
    co_return started;
}

}  // namespace trelvin::app::sessions
