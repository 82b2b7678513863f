#pragma once
// The application's own changes to config.toml. Each reads the file afresh
// as a comment-keeping document, changes one place and writes the whole
// file back through a temporary file, under the process-wide edit lock; a
// missing file (or folder) starts from the empty document. Failures:
// CoreError::io for the file, CoreError::config for a file that is not
// valid TOML or a section of the wrong kind ("[mcp] is not a table").
#include <filesystem>
#include <optional>
#include <string_view>

#include "config/acp.hpp"
#include "config/mcp.hpp"
#include "error/error.hpp"
#include "toml/value.hpp"

namespace trelvin::config {

// Writes or replaces [acp.<key>] (none removes it); a bare [acp] header
// holding no keys of its own is no longer written.
Result<void> set_acp_agent_config(std::string_view key, const std::optional<AcpAgentConfig>& entry);

// Writes or replaces [mcp.servers.<name>] (none removes it). [mcp] and
// [mcp.servers] are created even for a removal.
Result<void> set_mcp_server(std::string_view name, const std::optional<McpServerConfig>& entry);

// Sets share_tools in [mcp], its line written afresh (comments on and
// directly above it go).
Result<void> set_mcp_share_tools(bool on);

// Takes the name out of [skills] off and, when off, appends it once.
Result<void> set_skill_off(std::string_view name, bool off);

// Takes the folder's display text out of [skills] roots and, when add,
// appends it once; texts compare exactly, paths are not normalised.
Result<void> set_skill_roots(const std::filesystem::path& folder, bool add);

// Sets terse and lean in [style], keeping the comments around them.
Result<void> set_style(bool terse, bool lean);

// Replaces the whole top-level entry `key` (a settings backup restoring
// shell, style, tools, policy, agents or budget).
Result<void> set_config_section(std::string_view key, const toml::Value& value);

}  // namespace trelvin::config
