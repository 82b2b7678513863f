#pragma once
// The record of one open tab, kept under the tab's state lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sessions/spend.hpp"
#include "sessions/tab_status.hpp"

namespace trelvin::app::sessions {

// The SSH machine and folder of a remote tab.
struct RemoteSpace {
    std::string host;
    std::string path;
    bool operator==(const RemoteSpace&) const = default;
};

// The scheduled run that opened the tab: its job's id and its run's id.
// Agent names are reused, so a run entry's tab name alone may name another
// tab; kept in memory only, so it is gone after a restart.
struct ScheduledRunTag {
    std::string job_id;
    std::string run_id;
    bool operator==(const ScheduledRunTag&) const = default;
};

struct TabState {
    // The tab's stored conversation in sessions.db ("store_id" in tabs.json).
    std::optional<std::int64_t> saved_id;
    std::string title;
    // The space the tab is shown under in the rail.
    std::string group;
    // Short label of the tab's place (folder_label).
    std::string folder;
    // The name agents and the person address the tab by.
    std::string agent_name;
    Spend spend;
    // The local folder the tab works in.
    std::optional<std::filesystem::path> space;
    std::optional<RemoteSpace> remote;
    // The branch made for the tab ("branch" in TabInfo).
    std::optional<std::string> auto_branch;
    // The hosted agent's key; none means the default agent.
    std::optional<std::string> acp_agent;
    // The approval level the tab was opened with.
    std::optional<std::string> opened_level;
    // Put in front of the next prompt, then cleared.
    std::optional<std::string> note;
    // The agent's own session id, to resume the conversation.
    std::optional<std::string> acp_session;
    // The id of the tab that opened this one.
    std::optional<std::string> parent;
    // The private folder of a chat tab without a workspace.
    std::optional<std::filesystem::path> scratch;
    // On a reviewer tab: the tab whose work it reviews.
    std::optional<std::string> reviews;
    // A copy of a scheduled job's allow list while the tab runs the job;
    // such a tab is held to the scheduled cap.
    std::optional<std::vector<std::string>> unattended_allow;
    // Set only on a tab a scheduled run opened in this process.
    std::optional<ScheduledRunTag> scheduled_run;
    // Who the tab is blocked on, when not the person.
    std::optional<std::string> waiting_on;
    // The person's saved options for the hosted agent ("model" …).
    std::map<std::string, std::string> hosted_prefs;
    // When the tab last started working or finished, ms since the epoch.
    std::uint64_t touched = 0;
    bool auto_approve = false;
    bool parent_proven = false;
    // Nothing of the tab reaches sessions.db.
    bool incognito = false;
    // The person stopped this tab with the tabs it opened: from now on its
    // agent asks the person before every open_tabs call.
    bool opening_stopped = false;
    // While an imported workflow's first run must ask before each agent
    // action: the approval flow then approves nothing by itself.
    bool first_run_ask = false;
    TabStatus status = TabStatus::Idle;
};

}  // namespace trelvin::app::sessions
