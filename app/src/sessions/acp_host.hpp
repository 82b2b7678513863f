#pragma once
// The desktop's side of the agent protocol for one tab: the agent's session
// updates become the reply, the turn's tool calls, edits, transcript lines,
// sub-agent and task lists and "agent-event"s; its permission requests go
// through the approval flow; its file and terminal requests are confined to
// the tab's folder. One host per started agent connection; the reply, the
// call set, the task list and the sub-agents are shared with the caller and
// outlive it.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/host.hpp"
#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "process/jobs.hpp"
#include "process/starter.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/host_neighbours.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/hosted_tasks.hpp"
#include "sessions/manager.hpp"
#include "sessions/subagents.hpp"
#include "sessions/tab_tasks.hpp"

namespace trelvin::app::sessions {

// The parts of the application every host reaches.
struct HostApp {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<SessionsManager> manager;
    std::shared_ptr<AgentEvents> agent_events;
    std::shared_ptr<HostedAgents> hosted_agents;
    // Where agents' terminals live; the process-wide table when null.
    process::JobTable* jobs = nullptr;
    std::shared_ptr<HostNeighbours> neighbours = std::make_shared<NullHostNeighbours>();
};

inline constexpr std::string_view kNoFolderText = "This agent has no folder open.";
inline constexpr std::string_view kReviewingText =
    "You are reviewing, read-only: writing files and running commands are refused. Read the files and "
    "report.";
inline constexpr std::string_view kOnlyAlwaysText =
    ": agent offered only Always, so the person's Allow stands for the session";

class TabHost final : public acp::AcpHost, public std::enable_shared_from_this<TabHost> {
public:
    TabHost(std::shared_ptr<const HostApp> app, std::string tab, std::string agent,
            std::shared_ptr<PermissionGate> approvals, std::optional<std::filesystem::path> folder,
            std::shared_ptr<ReplyBuffer> reply, std::shared_ptr<CallSet> calls,
            std::shared_ptr<TabTasks> tasks, std::shared_ptr<Subagents> subagents);

    boost::asio::awaitable<void> on_session_update(acp::SessionUpdate update,
                                                   calls::CallContext context) override;
    boost::asio::awaitable<std::optional<std::string>> request_permission(
        json::ordered_json tool_call, std::vector<acp::PermissionOption> options,
        calls::CallContext context) override;
    boost::asio::awaitable<Result<std::string>> read_text_file(std::string path,
                                                               std::optional<std::uint32_t> line,
                                                               std::optional<std::uint32_t> limit,
                                                               calls::CallContext context) override;
    boost::asio::awaitable<Result<void>> write_text_file(std::string path, std::string content,
                                                         calls::CallContext context) override;
    boost::asio::awaitable<Result<std::uint32_t>> create_terminal(acp::TerminalRequest request,
                                                                  calls::CallContext context) override;

    // While set (a stored session being loaded), updates are dropped unread.
    void set_replaying(bool on) { replaying_->store(on); }
    bool replaying() const { return replaying_->load(); }
    // The flag is the caller's, for one that sets it without this type;
    // given before the host is handed to an agent.
    void share_replaying(std::shared_ptr<std::atomic<bool>> flag) { replaying_ = std::move(flag); }

    const std::string& tab() const { return tab_; }
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    // How the agent's terminals start (confined); set before the agent runs.
    void set_starter(process::Starter starter) { starter_ = std::move(starter); }

    // The open tab of this host, or none once it is closed.
    boost::asio::awaitable<SessionPtr> host_session() const;
    // Whether the open tab reviews another tab's work (read-only for its agent).
    boost::asio::awaitable<bool> is_reviewing_tab() const;
    // The path beneath the tab's folder, relative to it ("" for the folder).
    Result<std::string> resolve_agent_path(std::string_view path) const;

    // A copy of the edit records of calls that have not finished, by call id.
    std::map<std::string, json::ordered_json> edits() const;

private:
    void send(AgentEvent event) const;
    void keep_thought(std::string_view piece);
    boost::asio::awaitable<void> on_tool_call(acp::ToolCall call);
    boost::asio::awaitable<void> note_asked_call(const json::ordered_json& tool_call,
                                                 const std::string& label);
    boost::asio::awaitable<void> on_tool_result(acp::ToolResult result);
    boost::asio::awaitable<void> on_usage(acp::UsageUpdate usage);

    std::shared_ptr<const HostApp> app_;
    std::string tab_;
    std::string agent_;
    std::shared_ptr<PermissionGate> approvals_;
    std::optional<std::filesystem::path> folder_;
    process::Starter starter_;
    std::shared_ptr<ReplyBuffer> reply_;
    std::shared_ptr<CallSet> calls_;
    std::shared_ptr<TabTasks> tasks_;
    std::shared_ptr<Subagents> subagents_;
    mutable std::mutex edits_mutex_;  // "edits lock"
    std::map<std::string, json::ordered_json> edits_;
    std::shared_ptr<std::atomic<bool>> replaying_ = std::make_shared<std::atomic<bool>>(false);
};

std::shared_ptr<TabHost> new_acp_host(std::shared_ptr<const HostApp> app, std::string tab, std::string agent,
                                      std::shared_ptr<PermissionGate> approvals,
                                      std::optional<std::filesystem::path> folder,
                                      std::shared_ptr<ReplyBuffer> reply, std::shared_ptr<CallSet> calls,
                                      std::shared_ptr<TabTasks> tasks, std::shared_ptr<Subagents> subagents);

// The option a permission request answers with, given the approval flow's
// outcome (none: reviewing tab, decided without asking): the one the person
// picked when the agent offered it, else by the outcome. Also reports
// whether the person's Allow had to stand for an allow-always option.
struct PermissionChoice {
    std::optional<std::string> option_id;
    bool only_always = false;
};
PermissionChoice choose_permission_option(const std::vector<acp::PermissionOption>& options,
                                          std::optional<HoldOutcome> outcome);

// The texts of a proposed edit larger than this are left out of its preview.
inline constexpr std::size_t kPreviewTextBytes = 256 * 1024;

// "{label}\n\n{input}" for a held tool call; gives the label too. An edit
// whose input does not name its file (agents that describe it with the
// protocol's own diff and locations instead) gets an input that does, with
// the diff's texts under "oldText" and "newText".
std::pair<std::string, std::string> permission_preview(const json::ordered_json& tool_call);

// {"path", "diff", "before"} of a tool call's file change.
json::ordered_json edit_record_json(const util::Diff& edit);

}  // namespace trelvin::app::sessions
