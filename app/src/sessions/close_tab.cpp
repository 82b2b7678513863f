/*
 * Removes a tab from the rail and winds down what belongs to it, in an order that matters.
 * close_tab cancels the turn, closes the gate and erases the tab under the tab list's write lock,
 * then works from a copy of the remaining tabs so that the slow steps do not hold that lock. The
 * archive record is built and handed over before close_live_agent ends the agent, and the active
 * id is settled last. The git helpers answer none when git fails, so a failed lookup thins or
 * drops the archive record but does not stop the close.
 */
#include "sessions/close_tab.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "git/facts.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "sessions/agent_sign_in.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/incognito.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::sessions {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Starts again at 0 with each process, so checkout ids pair it with the closing time; the counter
// keeps entries with the same time apart.
std::atomic<std::uint64_t> g_checkout_entries{0};

// The error_code overload makes a missing or unreadable folder answer false instead of throwing.
bool existing_folder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

// The repository's main checkout: the first worktree git lists.
asio::awaitable<std::optional<std::string>> main_checkout(fs::path folder) {
    auto listed = co_await git::list_worktrees(std::move(folder));
    if (!listed || listed->empty()) co_return std::nullopt;
    co_return listed->front().folder;
}

// The checked-out branch; none for a detached checkout or when git fails.
asio::awaitable<std::optional<std::string>> checked_out_branch(fs::path folder) {
    std::vector<std::string> args{"rev-parse", "--abbrev-ref", "HEAD"};
    auto head = co_await git::run_git(std::move(folder), std::move(args));
    // Git prints the word HEAD itself when no branch is checked out, so that answer must not be
    // taken for a branch name.
    if (!head || head->empty() || *head == "HEAD") co_return std::nullopt;
    co_return *head;
}

std::string folder_text(const fs::path& folder) { return util::from_utf8_lossy(folder.native()); }

// Gives none when git lists no worktree, or when neither git nor the tab's auto_branch names a
// branch; archive_entry then decides whether a checkout entry takes its place. The folder's text
// is both id and path, so the same worktree yields the same id each time. The snapshot is a
// reference used across waits, so the caller must keep it alive until this ends.
asio::awaitable<std::optional<ArchiveEntry>> worktree_entry(const TabSnapshot& snapshot, fs::path folder) {
    auto repo = co_await main_checkout(folder);
    if (!repo) co_return std::nullopt;
    auto branch = co_await checked_out_branch(folder);
    if (!branch) branch = snapshot.auto_branch;
    if (!branch) co_return std::nullopt;
    ArchiveEntry entry;
    entry.tab = snapshot;
    entry.base = co_await git::base_branch(folder);
    entry.id = folder_text(folder);
    entry.path = entry.id;
    entry.repo = std::move(*repo);
    entry.branch = std::move(*branch);
    entry.closed = now_ms();
    entry.archive_kind = ArchiveKind::Worktree;
    co_return entry;
}

// Yields an entry in every case, with less in it when less is known: a remote tab or a vanished
// folder leaves path, repo, branch and base empty, a folder outside git fills only the path, and a
// detached checkout has an empty branch.
asio::awaitable<ArchiveEntry> checkout_entry(const TabSnapshot& snapshot) {
    ArchiveEntry entry;
    entry.tab = snapshot;
    std::optional<fs::path> folder;
    if (!snapshot.remote && snapshot.space && existing_folder(*snapshot.space)) folder = snapshot.space;
    if (folder) {
        entry.path = folder_text(*folder);
        if (auto repo = co_await main_checkout(*folder)) {
            entry.repo = std::move(*repo);
            entry.branch = (co_await checked_out_branch(*folder)).value_or("");
            entry.base = co_await git::base_branch(*folder);
        }
    }
    entry.closed = now_ms();
    // For example, the first entry of a run, closed at 1700000000000, gets
    // "checkout-1700000000000-0"; a second one at the same time ends in "-1".
    entry.id =
        "checkout-" + std::to_string(entry.closed) + "-" + std::to_string(g_checkout_entries.fetch_add(1));
    entry.archive_kind = ArchiveKind::Checkout;
    co_return entry;
}

// A worktree of the application is recorded even when `archive` is false. Other tabs, and
// worktrees for which worktree_entry gave none, need `archive` and something to return to: a local
// folder or a store id. A remote tab without a store id therefore leaves no entry.
asio::awaitable<std::optional<ArchiveEntry>> archive_entry(Session& tab, bool archive) {
    const TabSnapshot snapshot = co_await tab_snapshot(tab, false);
    if (!snapshot.remote && snapshot.space && git::is_app_worktree(*snapshot.space) &&
        existing_folder(*snapshot.space))
        if (auto entry = co_await worktree_entry(snapshot, *snapshot.space)) co_return entry;
    if (archive && ((snapshot.space && !snapshot.remote) || snapshot.store_id))
        co_return co_await checkout_entry(snapshot);
    co_return std::nullopt;
}

// Unless the person switched it off ("freeBuildOnClose": false exactly).
bool frees_build_output(const std::optional<json::ordered_json>& settings) {
    if (!settings || !settings->is_object()) return true;
    auto it = settings->find("freeBuildOnClose");
    return it == settings->end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace

bool is_tab_closed(Session& tab) {
    std::lock_guard lock(tab.gate_mutex);
    return tab.gate.closed;
}

// The order is close, wait for the connection's tasks, then list the terminals: listing earlier
// could miss one that was still being started. Exchanging the pointers for null makes a second
// call find nothing to close.
asio::awaitable<void> close_live_agent(Session& tab, const CloseParts& parts) {
    {
        // Held while the agent closes: whoever takes the slot next finds it empty.
        auto slot = co_await tab.hosted.write();
        std::shared_ptr<HostedAgent> agent = std::exchange(*slot, nullptr);
        if (agent && agent->connection) {
            co_await agent->connection->close_agent(std::string(kAgentClosedReason));
            // A terminal the agent was still starting is in the table once its tasks have ended.
            co_await agent->connection->finished();
            // Its terminals lead process groups of their own; nobody is left to release them.
            process::JobTable& jobs = parts.jobs ? *parts.jobs : process::job_table();
            // The table may be the process-wide one, so jobs are listed, killed and removed under
            // this agent's session only.
            const std::string session = agent->connection->job_session(agent->session_id);
            for (const process::JobInfo& job : jobs.list_jobs(session)) {
                co_await process::kill_job(jobs, job.id, session);
                jobs.remove_job(job.id, session);
            }
        }
        if (agent && parts.hosted_agents) parts.hosted_agents->forget_hosted_agent(tab.id);
    }
    // An agent whose start failed short of a session (it wants the person to
    // sign in) is kept only for its sign-in; it goes with the tab too.
    std::shared_ptr<AgentSignIn> sign_in;
    {
        // A plain mutex must not be held across a wait, so the pointer is taken out under it and
        // the closing happens after its release.
        std::lock_guard lock(tab.sign_in_mutex);
        sign_in = std::exchange(tab.sign_in, nullptr);
    }
    if (sign_in && sign_in->connection) {
        co_await sign_in->connection->close_agent(std::string(kAgentClosedReason));
        co_await sign_in->connection->finished();
    }
}

asio::awaitable<bool> close_tab(SessionsManager& manager, std::string id, bool archive,
                                const CloseParts& parts) {
    SessionPtr tab;
    std::vector<SessionPtr> remaining;
    {
        auto tabs = co_await manager.tabs.write();
        auto it = std::find_if(tabs->begin(), tabs->end(), [&](const SessionPtr& t) { return t->id == id; });
        if (it == tabs->end()) co_return false;
        tab = *it;
        {
            std::lock_guard lock(tab->cancel_mutex);
            tab->cancel->cancel();
        }
        {
            // The flag is set under the gate's mutex and before notify_all; otherwise a waiter
            // that had just tested it could go to sleep and miss the wake-up.
            std::lock_guard lock(tab->gate_mutex);
            ++tab->gate.generation;
            tab->gate.closed = true;
        }
        tab->gate_changed.notify_all();
        tabs->erase(it);
        // Copies the handles, so the choices below rest on the rail as it was at this moment; a
        // tab opened later is not considered.
        remaining = *tabs;
    }
    if (parts.close_bridge_tab) parts.close_bridge_tab(id);
    if (parts.end_tab_workflow) parts.end_tab_workflow(id);

    bool incognito = false;
    bool reviewing = false;
    std::optional<fs::path> space;
    std::optional<fs::path> scratch;
    std::string group;
    {
        // The fields are copied out so that this tab's state lock is released before the other
        // tabs' states are read.
        auto state = co_await tab->state.read();
        incognito = state->incognito;
        reviewing = state->reviews.has_value();
        space = state->space;
        scratch = state->scratch;
        group = state->group;
        std::lock_guard lock(manager.pending_mutex);
        // Names go in folded to lower case, so "Nova" and "NOVA" are recorded as the same name.
        manager.closed_names.insert(util::ascii_lower(state->agent_name));
    }
    std::set<fs::path> other_spaces;
    bool shared = false;
    for (const SessionPtr& other : remaining) {
        auto state = co_await other->state.read();
        if (!state->space) continue;
        other_spaces.insert(*state->space);
        if (space && workspace::same_folder(*state->space, *space)) shared = true;
    }

    // A folder still used by another tab is neither archived nor freed. With two tabs on one
    // folder, closing the first skips both steps and closing the second may do both.
    if (!incognito && !reviewing && !shared)
        if (auto entry = co_await archive_entry(*tab, archive))
            parts.neighbours->add_to_archive(std::move(*entry));

    co_await close_live_agent(*tab, parts);

    if (incognito && scratch) agent_chat_folder(incognito_chats_dir(), agent_config_dir(), *scratch);

    // Comes after the agent and its terminals have been closed, so they are not still building in
    // the folder when the freeing starts.
    if (space && !shared && frees_build_output(parts.neighbours->load_ui_settings()))
        parts.neighbours->free_build_output(*space, std::move(other_spaces));

    {
        // Only closing the active tab moves the selection. If the remaining tabs are A in group
        // "y" and C and D in group "x", closing an active tab of "x" selects C; with no match it
        // selects A, and on an empty rail the id becomes empty. Tab states are read while
        // active_id is held, so waiting for active_id while holding a state for writing could
        // deadlock.
        auto active = co_await manager.active_id.write();
        if (*active == tab->id) {
            std::string next;
            for (const SessionPtr& other : remaining) {
                auto state = co_await other->state.read();
                if (state->group == group) {
                    next = other->id;
                    break;
                }
            }
            if (next.empty() && !remaining.empty()) next = remaining.front()->id;
            *active = std::move(next);
        }
    }
    co_return true;
}

}  // namespace trelvin::app::sessions
