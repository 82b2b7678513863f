#pragma once
// The two tools that give an agent a shell: run_command runs one command line
// in the working directory, in the foreground under a time limit or as a
// background job, after the shell policy has judged it; check_job reads,
// stops or lists the background jobs of the session the tools serve.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "config/sections.hpp"
#include "process/jobs.hpp"
#include "tools/agent_tool.hpp"
#include "tools/audit.hpp"
#include "tools/files/workspace_fs.hpp"

namespace trelvin::tools {

// Puts a held command before the person and answers whether it may run. A
// failure to ask counts as a no.
class CommandApprover {
public:
    virtual ~CommandApprover() = default;
    // `target` names where it would run: the workspace's audit label, and
    // "/<cwd>" when the call gave a folder.
    virtual boost::asio::awaitable<bool> approve(calls::CallContext context, std::string command,
                                                 std::string target) = 0;
};

inline constexpr std::chrono::milliseconds kForegroundLimit = std::chrono::seconds(180);
// What a foreground command's output is cut to before the agent reads it.
inline constexpr std::size_t kForegroundTextLimit = 24000;

struct ShellSettings {
    // allow, deny and read_only; the other keys are not the tools' concern.
    config::ShellConfig config{};
    // The session the tools serve: stored with every job run_command starts,
    // and the only session whose jobs check_job sees.
    std::string session{};
    // Without one, every held command is declined.
    std::shared_ptr<CommandApprover> approver{};
    // Optional: receives a record per command that ran or was declined.
    std::shared_ptr<AuditSink> audit{};
    std::chrono::milliseconds foreground_limit = kForegroundLimit;
};

std::shared_ptr<AgentTool> make_run_command_tool(std::shared_ptr<WorkspaceFs> fs, ShellSettings settings,
                                                 process::JobTable& jobs = process::job_table());
std::shared_ptr<AgentTool> make_check_job_tool(std::string session,
                                               process::JobTable& jobs = process::job_table());

// `text` when it is at most `limit` bytes; otherwise its first and last
// limit/2 bytes (cut at character boundaries) around a note of how many bytes
// were left out.
std::string trim_middle(std::string_view text, std::size_t limit);

}  // namespace trelvin::tools
