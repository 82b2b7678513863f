#pragma once
// The audit log as the tools see it: one record per completed file write or
// edit, per command that ran or was declined, and per database write outcome.
// The record and the sink are the database layer's write log.
#include <string>
#include <string_view>

#include "calls/call_context.hpp"
#include "db/write_log.hpp"

namespace trelvin::tools {

using db::AuditRecord;
using db::decision_name;
using db::WriteDecision;
using AuditSink = db::WriteLog;

// A record made now (0 before the epoch) from the origin, the connection (or
// the file access's label), the statement, command or path, the kind and how
// the action ended: 1 ran (approved), 2 the person declined it (denied).
AuditRecord new_held_call(std::string_view origin, std::string connection, std::string sql, std::string kind,
                          int outcome);

// The origin an agent tool's record carries: "agent", or "agent:<tab id>"
// when a tab is calling (calls::origin_label of the call's context, which is
// always an agent's here).
std::string agent_origin(calls::CallContext context);

}  // namespace trelvin::tools
