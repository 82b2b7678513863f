#pragma once
// Agent setups as shared files: a Markdown agent definition with its fields
// scrubbed, read back before it is handed out, and imported as a new file
// of a repository's .trelvin/agents or the personal agents folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_defs.hpp"
#include "sharing/scrubber.hpp"

namespace trelvin::app::sharing {

// Shared and imported files are refused past this size.
inline constexpr std::size_t kMaxSharedBytes = 65536;
inline constexpr std::string_view kTooBigText = "That file is larger than 64 KB, too big to import.";
inline constexpr std::string_view kWouldNotImport = "The shared file would not import: ";

struct AgentSetup {
    std::string name;
    std::string description;
    // The body, trimmed.
    std::string instructions;
    std::optional<std::string> model;
    // None without a tools line; empty for a bare "tools:".
    std::optional<std::vector<std::string>> tools;
    bool operator==(const AgentSetup&) const = default;
};

std::expected<AgentSetup, std::string> parse_agent_setup(std::string_view text);

// The file text, `header` inserted right after the opening "---". Each
// field is written on one line.
std::string render_agent_setup(const AgentSetup& setup, std::string_view header);

// The definition's fields scrubbed in order (name, description, model,
// each tool, instructions), with the shared header; fails when the text
// would not read back.
std::expected<ShareOut, std::string> share_agent_setup(const agents::AgentDef& def, std::string_view version,
                                                       std::string_view home,
                                                       const std::vector<LocalIdentifier>& identifiers);

// Writes `text` as `agents_dir`/`id`.md, never beneath a link below `root`
// and never over an existing file. `shadowed` are the folders whose setups
// would hide or be hidden by the new one; `confirmed` is the target the
// person agreed to shadow. The written path, or a sentence.
std::expected<std::string, std::string> import_agent_setup(
    const std::filesystem::path& root, const std::filesystem::path& agents_dir,
    const std::vector<std::filesystem::path>& shadowed, std::string_view id, std::string_view text,
    const std::optional<std::filesystem::path>& confirmed);

}  // namespace trelvin::app::sharing
