#pragma once
// The core tool set: the registry of this system's own tools that a host
// offers to an agent. The web and database tools are always there; the file,
// shell, question, task, skill and task-list tools only when the host gives
// the parts they need.
#include <memory>
#include <optional>

#include "async/runtime.hpp"
#include "db/connection.hpp"
#include "db/runner.hpp"
#include "db/write_log.hpp"
#include "sql/policy.hpp"
#include "tools/audit.hpp"
#include "tools/files/workspace_fs.hpp"
#include "tools/question_tool.hpp"
#include "tools/registry.hpp"
#include "tools/shell/tools.hpp"
#include "tools/skill_tool.hpp"
#include "tools/task_tool.hpp"
#include "tools/tasklist.hpp"
#include "tools/web/tools.hpp"

namespace trelvin::tools {

using ConfirmHook = db::ApprovalGate;

struct ToolContext {
    sql::Policy policy{};
    // Both optional: without them run_query's writes are neither logged nor
    // undoable. The sink also receives file writes and commands.
    std::shared_ptr<AuditSink> audit{};
    std::shared_ptr<db::UndoStore> undo{};
    // Where fetch_url may go.
    FetchOptions fetch{};

    // Optional parts, each absent unless given.
    std::optional<ShellSettings> shell{};
    std::shared_ptr<WorkspaceFs> fs{};
    std::shared_ptr<TaskRunner> task_runner{};
    std::shared_ptr<const SkillSource> skills{};
    std::shared_ptr<TaskList> task_list{};
    std::shared_ptr<const AgentDefSource> agent_defs{};
    std::shared_ptr<QuestionAsker> asker{};
    // The runtime the task and skill tools run their blocking reads on; those
    // two tools need it besides their own parts.
    async::Runtime* runtime = nullptr;
};

// A new registry with the core tools; does not fail and keeps nothing. The
// read-only switch leaves out the tools that change files or the task list.
ToolRegistry build_tool_registry(std::shared_ptr<const db::ConnectionTable> connections,
                                 std::shared_ptr<ConfirmHook> confirm, bool read_only,
                                 const ToolContext& context);

}  // namespace trelvin::tools
