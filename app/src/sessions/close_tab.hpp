#pragma once
// Closing a tab: its turn is cancelled and its gate closed before it leaves
// the rail, a record of it is kept in the archive when wanted, its agent
// program is closed with everything it started (its process group and the
// terminals it asked for), an incognito chat is wiped,
// the freeing of its worktree's build output is started, and the next active
// tab is picked: the first remaining tab of its space, else the first tab.
// It sends no event and writes no tabs.json; its callers do that after.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "process/jobs.hpp"
#include "sessions/hosted_tasks.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"

namespace trelvin::app::sessions {

inline constexpr std::string_view kAgentClosedReason = "the agent was closed";

// Where an archived tab's work lives: a worktree the application made for
// it (it may be deleted from the archive), or the person's own folder.
enum class ArchiveKind : std::uint8_t { Worktree, Checkout };

// One closed tab kept in archive.json. The tab's live id (`tab.id`) stays in
// memory only, for re-parenting the tabs it opened when it is reopened.
struct ArchiveEntry {
    TabSnapshot tab;
    std::string id;
    std::string path;
    std::string repo;
    std::string branch;
    std::string base;
    std::uint64_t closed = 0;
    bool found = false;
    ArchiveKind archive_kind = ArchiveKind::Worktree;
    bool operator==(const ArchiveEntry&) const = default;
};

// What closing reaches in the archive and build-output parts, built beside
// the session manager; the null service keeps nothing and frees nothing.
class CloseNeighbours {
public:
    virtual ~CloseNeighbours() = default;
    // Keeps the entry and writes archive.json.
    virtual void add_to_archive(ArchiveEntry entry) = 0;
    // The front-end's own settings (settings.json), none when unreadable.
    virtual std::optional<json::ordered_json> load_ui_settings() = 0;
    // Starts, without waiting, the freeing of the closed tab's build output
    // (folders other open tabs use are kept).
    virtual void free_build_output(std::filesystem::path folder, std::set<std::filesystem::path> in_use) = 0;
};

class NullCloseNeighbours final : public CloseNeighbours {
public:
    void add_to_archive(ArchiveEntry) override {}
    std::optional<json::ordered_json> load_ui_settings() override { return std::nullopt; }
    void free_build_output(std::filesystem::path, std::set<std::filesystem::path>) override {}
};

struct CloseParts {
    std::shared_ptr<HostedAgents> hosted_agents;
    // Where the agent's terminals live; the process-wide table when null.
    process::JobTable* jobs = nullptr;
    std::shared_ptr<CloseNeighbours> neighbours = std::make_shared<NullCloseNeighbours>();
    // Takes the tab's access to the tool bridge away (its token stops working).
    std::function<void(const std::string&)> close_bridge_tab;
    // Ends the workflow run of the tab and forgets it.
    std::function<void(const std::string&)> end_tab_workflow;
};

// Whether the tab has been closed. A turn that ends on a closed tab ends
// quietly: no "failed" event, phone push or session-event for a tab the
// window no longer shows.
bool is_tab_closed(Session& tab);

// Takes the tab's live agent out and closes it with the terminals it
// started; its background-task entries go with it. The agent kept for the
// tab's sign-in is closed too. Nothing when neither runs.
boost::asio::awaitable<void> close_live_agent(Session& tab, const CloseParts& parts);

// False, changing nothing, when no tab of the rail has the id. It waits for
// the tasks of the tab's agent connection to end, so it is never called from
// one of them (a host operation of that agent).
boost::asio::awaitable<bool> close_tab(SessionsManager& manager, std::string id, bool archive,
                                       const CloseParts& parts);

}  // namespace trelvin::app::sessions
