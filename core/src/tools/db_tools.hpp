#pragma once
// The database tools agents use: list_connections, describe_schema,
// explain_query and run_query, all over one shared connection table.
// run_query hands every statement to the statement runner, which takes
// every decision on it.
#include <memory>

#include "db/connection.hpp"
#include "db/runner.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::tools {

inline constexpr std::uint64_t kRunQueryRowCap = 500;

std::shared_ptr<AgentTool> make_list_connections_tool(std::shared_ptr<const db::ConnectionTable> table);
std::shared_ptr<AgentTool> make_describe_schema_tool(std::shared_ptr<const db::ConnectionTable> table);
// Plans a statement (never runs it) and lists the full-table scans.
std::shared_ptr<AgentTool> make_explain_query_tool(std::shared_ptr<const db::ConnectionTable> table);
// `log` and `store` may be null: writes are then not logged or not undoable.
std::shared_ptr<AgentTool> make_run_query_tool(sql::Policy policy,
                                               std::shared_ptr<const db::ConnectionTable> table,
                                               std::shared_ptr<db::ApprovalGate> gate,
                                               std::shared_ptr<db::WriteLog> log,
                                               std::shared_ptr<db::UndoStore> store);

}  // namespace trelvin::tools
