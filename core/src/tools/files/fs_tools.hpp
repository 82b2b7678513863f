#pragma once
// The file tools: read_file (numbered lines, a range at a time), write_file
// (a whole file, answered with a unified diff), edit_file (a piece of a
// file, found by the matching tiers), glob (files by name or path pattern)
// and search_files (contents by regular expression). Writes based on an old
// read are refused through the tool set's ReadTimes.
#include <memory>

#include "tools/agent_tool.hpp"
#include "tools/audit.hpp"
#include "tools/files/read_times.hpp"
#include "tools/files/workspace_fs.hpp"

namespace trelvin::tools {

// Lines shown when the agent gives no limit.
inline constexpr std::uint64_t kReadLineCap = 1500;
// Paths glob answers before summing up the rest.
inline constexpr std::size_t kGlobPathCap = 500;

std::shared_ptr<AgentTool> make_read_file_tool(std::shared_ptr<WorkspaceFs> fs,
                                               std::shared_ptr<ReadTimes> times);
std::shared_ptr<AgentTool> make_write_file_tool(std::shared_ptr<WorkspaceFs> fs,
                                                std::shared_ptr<ReadTimes> times,
                                                std::shared_ptr<AuditSink> audit);
std::shared_ptr<AgentTool> make_edit_file_tool(std::shared_ptr<WorkspaceFs> fs,
                                               std::shared_ptr<ReadTimes> times,
                                               std::shared_ptr<AuditSink> audit);
std::shared_ptr<AgentTool> make_glob_tool(std::shared_ptr<WorkspaceFs> fs);
std::shared_ptr<AgentTool> make_search_files_tool(std::shared_ptr<WorkspaceFs> fs);

// The read_file answer for a file's text (shared with tests of the numbering).
std::string number_lines(std::string_view text, std::optional<std::uint64_t> offset,
                         std::optional<std::uint64_t> limit);

}  // namespace trelvin::tools
