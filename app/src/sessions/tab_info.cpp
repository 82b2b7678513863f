/*
 * Gathers what the front-end shows of a tab into a TabInfo and writes it as JSON. tab_info first
 * fetches the approval level, the caps and the day, then copies the tab's state under its read
 * lock and works out the derived fields. list_tab_infos repeats this tab by tab, and tab_info_json
 * needs no lock because it works on the finished record alone.
 */
#include "sessions/tab_info.hpp"

#include <array>

#include "paths/paths.hpp"
#include "sessions/remote_space_json.hpp"
#include "util/text.hpp"

namespace trelvin::app::sessions {

using json::or_null;

namespace {

std::optional<std::string> level_word(std::optional<std::uint8_t> level) {
    static constexpr std::array<const char*, 3> kWords = {"ask", "edits", "bypass"};
    // Levels 0, 1 and 2 give "ask", "edits" and "bypass"; none, or 3 and above, gives none and so
    // a null in the JSON.
    if (!level || *level >= kWords.size()) return std::nullopt;
    return kWords[*level];
}

}  // namespace

bool is_app_worktree(const std::filesystem::path& folder) {
    // Compares paths as text, without touching the disk. Under the data folder, "worktrees/a/b"
    // matches, while "worktrees/a" and "worktrees/a/b/c" do not, being one level off.
    return folder.parent_path().parent_path() == paths::data_dir() / "worktrees";
}

SpendStatus spend_status_of(const TabState& state, const Caps& caps, const std::string& day) {
    // Having an allow list at all marks the tab as unattended, even when the list is empty.
    const Cap cap = cap_for(caps, state.unattended_allow.has_value(), state.group);
    const Spend today = spend_today(state.spend, day);
    // The values follow the member order of SpendStatus: tokens, usd, cap, paused, lifted.
    return {today.tokens, today.usd, cap, is_paused(cap, today), today.lifted};
}

boost::asio::awaitable<TabInfo> tab_info(SessionsManager& manager, Session& tab) {
    // Awaited before the read lock is taken, so the tab's state isn't held during this wait.
    const std::optional<std::uint8_t> level = co_await manager.neighbours().tab_approval_level(tab);
    // Taken before the tab's lock: the caps' lock and a tab's are never held
    // together.
    const Caps caps = manager.neighbours().current_caps();
    const std::string day = today_local();
    // Held until the function returns, so the fields below belong to one moment. No co_await
    // follows while it is held.
    auto state = co_await tab.state.read();
    TabInfo info;
    info.id = tab.id;
    info.title = state->title;
    info.status = state->status;
    info.group = state->group;
    info.folder = state->folder;
    // A local folder wins over a remote one. Host "box" with path "/srv/app" shows as
    // "box:/srv/app"; a tab with neither has no path.
    if (state->space)
        info.path = util::from_utf8_lossy(state->space->string());
    else if (state->remote)
        info.path = state->remote->host + ":" + state->remote->path;
    info.remote = state->remote;
    info.auto_approve = state->auto_approve;
    info.saved_id = state->saved_id;
    info.acp_agent = state->acp_agent;
    info.branch = state->auto_branch;
    info.touched = state->touched;
    info.parent = state->parent;
    info.parent_proven = state->parent_proven;
    info.agent_name = state->agent_name;
    // A tab without a local folder is never managed, so remote tabs without one give false.
    info.managed = state->space && is_app_worktree(*state->space);
    info.chat = state->scratch.has_value();
    info.incognito = state->incognito;
    info.reviews = state->reviews;
    info.spend = spend_status_of(*state, caps, day);
    info.waiting_on = state->waiting_on;
    info.level = level_word(level);
    co_return info;
}

boost::asio::awaitable<std::vector<TabInfo>> list_tab_infos(SessionsManager& manager) {
    std::vector<TabInfo> out;
    // Each tab is read under its own lock in turn, so the records may stem from slightly different
    // moments.
    for (const SessionPtr& tab : co_await list_sessions(manager))
        out.push_back(co_await tab_info(manager, *tab));
    co_return out;
}

json::ordered_json tab_info_json(const TabInfo& info) {
    // ordered_json keeps keys in the order of insertion, so moving an assignment below changes the
    // order the front-end receives.
    json::ordered_json out = json::ordered_json::object();
    out["id"] = info.id;
    out["title"] = info.title;
    out["status"] = std::string(status_word(info.status));
    out["kind"] = "claudecode";
    out["group"] = info.group;
    out["folder"] = info.folder;
    out["path"] = or_null(info.path);
    // Writes into out itself, which fixes the place of the remote data between "path" and
    // "auto_approve".
    write_remote_space_compact(out, info.remote);
    out["auto_approve"] = info.auto_approve;
    out["saved_id"] = or_null(info.saved_id);
    out["acp_agent"] = or_null(info.acp_agent);
    out["branch"] = or_null(info.branch);
    out["touched"] = info.touched;
    out["parent"] = or_null(info.parent);
    out["parent_proven"] = info.parent_proven;
    out["agent_name"] = info.agent_name;
    out["managed"] = info.managed;
    out["chat"] = info.chat;
    out["incognito"] = info.incognito;
    out["reviews"] = or_null(info.reviews);
    json::ordered_json spend = json::ordered_json::object();
    spend["tokens"] = info.spend.tokens;
    spend["usd"] = info.spend.usd;
    spend["cap"] = cap_json(info.spend.cap);
    spend["paused"] = info.spend.paused;
    spend["lifted"] = info.spend.lifted;
    out["spend"] = std::move(spend);
    out["waiting_on"] = or_null(info.waiting_on);
    out["level"] = or_null(info.level);
    return out;
}

}  // namespace trelvin::app::sessions
