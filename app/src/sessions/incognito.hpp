#pragma once
// Where incognito chats leave things on disk, and wiping them: the chat's
// private folder under the data folder, and the agent programs' own stored
// chats for that folder under their configuration folders.
#include <filesystem>

namespace trelvin::app::sessions {

// data_dir/chats/incognito.
std::filesystem::path incognito_chats_dir();

// CLAUDE_CONFIG_DIR when set, else HOME (or ".") followed by ".claude".
std::filesystem::path agent_config_dir();

// HOME (or ".") followed by ".gemini": gemini keeps a folder's chats under
// its "tmp" and its prompt history under "history", each in a folder named
// as the working folder is.
std::filesystem::path gemini_config_dir();

// The agent's folder for a workspace: agent_config/projects/<name>, the name
// being the folder's text with every character other than an ASCII letter
// or digit turned into "-".
std::filesystem::path agent_project_dir(const std::filesystem::path& agent_config,
                                        const std::filesystem::path& workspace);

// Removes a chat's private folder and the agent programs' stored chats for
// it (Claude's under `agent_config`, gemini's under gemini_config_dir()),
// but only for an entry directly inside `chats_dir`; true when the entry
// qualified. The stored chat's key comes from the canonical `chats_dir`
// plus the entry's name, so a folder already gone still loses its stored
// chat, and a link planted there loses only itself: its target never names
// the key, or the agent's folder of some other project would look like the
// chat's. Failures are passed over.
bool agent_chat_folder(const std::filesystem::path& chats_dir, const std::filesystem::path& agent_config,
                       const std::filesystem::path& private_folder);

// Start-up: wipes every chat an incognito tab of an earlier run left in the
// incognito chats folder, with the agent's folder derived from it. Nothing
// else under the agent's projects is touched.
void sweep_incognito_chats();

}  // namespace trelvin::app::sessions
