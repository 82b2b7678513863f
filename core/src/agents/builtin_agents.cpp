/*
 * Holds the fixed table of known agents and looks rows up by key. builtin_agents owns the table
 * and hands out a view of it; builtin_agent walks that view and returns a pointer into it, so both
 * refer to the same rows.
 */
#include "agents/builtin_agents.hpp"

namespace trelvin::agents {

std::span<const BuiltinAgent> builtin_agents() {
    // Built on the first call and const from then on, so spans and row pointers stay valid until
    // static objects are destroyed at exit. The string views point at literals and need no owner.
    // Row order matters to callers, and the initializers must follow the order of the struct's
    // fields; a row that leaves out .binary gets false.
    static const std::vector<BuiltinAgent> table = {
        {.key = "claude",
         .name = "Claude Code",
         .package = "@agentclientprotocol/claude-agent-acp",
         .executables = {"claude-agent-acp", "claude-code-acp"},
         .args = {},
         .description = "Runs the Claude Code CLI in its own process, on its own account.",
         .state_folders = {".claude", ".claude.json", ".cache/claude"}},
        {.key = "copilot",
         .name = "GitHub Copilot",
         .package = "@github/copilot",
         .executables = {"copilot"},
         // The last four let the Copilot CLI call four of the system's own tools.
         .args = {"--acp", "--allow-tool=trelvin(flag)", "--allow-tool=trelvin(answer_approval)",
                  "--allow-tool=trelvin(check_tabs)", "--allow-tool=trelvin(unstick_workflow)"},
         .description = "Runs the Copilot CLI in its own process, on your GitHub account.",
         .state_folders = {".copilot", ".cache/copilot"}},
        {.key = "opencode",
         .name = "OpenCode",
         .package = "opencode-ai",
         .executables = {"opencode"},
         .args = {"acp"},
         .description = "Runs OpenCode in its own process, on whichever provider you configured there.",
         .state_folders = {".local/share/opencode", ".local/state/opencode", ".config/opencode",
                           ".cache/opencode"}},
        {.key = "codex",
         .name = "Codex",
         .package = "@agentclientprotocol/codex-acp",
         .executables = {"codex-acp"},
         .args = {},
         .description = "Runs OpenAI Codex in its own process, on your ChatGPT account.",
         .state_folders = {".codex"}},
        {.key = "gemini",
         .name = "Gemini CLI",
         .package = "@google/gemini-cli",
         .executables = {"gemini"},
         .args = {"--acp"},
         .description = "Runs Google's Gemini CLI in its own process, on your Google account or Gemini key.",
         .state_folders = {".gemini"}},
        {.key = "antigravity",
         .name = "Google Antigravity",
         .package = "antigravity-acp",
         .executables = {"agy_acp_server", "agy_acp_server.par"},
         .args = {},
         .description = "Runs Google Antigravity in its own process, on your Google account or Gemini key.",
         .binary = true,
         .state_folders = {".gemini", ".antigravity"}},
        {.key = "grok",
         .name = "Grok Build",
         .package = "@xai-official/grok",
         .executables = {"grok"},
         .args = {"agent"},
         .description = "Runs xAI's Grok Build in its own process, on your Grok account or xAI key.",
         .state_folders = {".grok"}},
    };
    // The span does not own the rows; it works because the vector is static. A local one would
    // leave it dangling.
    return table;
}

// The result belongs to the table and must not be freed. An unknown key gives null, and so does
// "Claude", since case counts; callers have to test before using it.
const BuiltinAgent* builtin_agent(std::string_view key) {
    for (const BuiltinAgent& agent : builtin_agents())
        if (agent.key == key) return &agent;
    return nullptr;
}

}  // namespace trelvin::agents
