/*
 * Works out which folders an incognito chat leaves behind and deletes them. The sweep lists the
 * chats folder and passes each entry to agent_chat_folder, which derives the agent programs'
 * folders from the entry's name and removes those before the entry itself. File system errors go
 * into error codes that are dropped, so one folder that resists does not keep the rest from being
 * tried.
 */
#include "sessions/incognito.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "paths/paths.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::sessions {

namespace fs = std::filesystem;

namespace {

// symlink_status looks at the entry itself, so a link to a directory gives false, as does a
// missing path.
bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

void remove_folder(const fs::path& path) {
    std::error_code ec;
    if (is_real_folder(path)) fs::remove_all(path, ec);
}

}  // namespace

fs::path incognito_chats_dir() { return paths::data_dir() / "chats" / "incognito"; }

fs::path agent_config_dir() {
    if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(dir);
    const char* home = std::getenv("HOME");
    const bool usable = home && util::is_valid_utf8(home);
    return fs::path(usable ? home : ".") / ".claude";
}

fs::path gemini_config_dir() {
    const char* home = std::getenv("HOME");
    const bool usable = home && util::is_valid_utf8(home);
    return fs::path(usable ? home : ".") / ".gemini";
}

fs::path agent_project_dir(const fs::path& agent_config, const fs::path& workspace) {
    // Ill-formed bytes are replaced first, so the loop below can step through whole characters.
    // "/home/ann/a.b" becomes "-home-ann-a-b", and a two-byte letter gives one "-", not two.
    const std::string text = util::from_utf8_lossy(workspace.string());
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            name += alnum ? static_cast<char>(c) : '-';
            ++i;
        } else {
            // One "-" for the whole character; the text is well-formed now.
            name += '-';
            const auto decoded = util::decode_utf8(text, i);
            i += decoded ? decoded->length : decoded.error().length;
        }
    }
    return agent_config / "projects" / name;
}

bool agent_chat_folder(const fs::path& chats_dir, const fs::path& agent_config,
                       const fs::path& private_folder) {
    const fs::path name = private_folder.filename();
    // "." or ".." would name the chats folder itself or its parent.
    if (private_folder.parent_path() != chats_dir || name.empty() || name == "." || name == "..")
        return false;
    std::error_code ec;
    // Only the parent is resolved; the name is appended as it stands, so the entry need not exist.
    // If the parent cannot be resolved, the path is used as given.
    fs::path real = fs::canonical(chats_dir, ec) / name;
    if (ec) real = private_folder;
    remove_folder(agent_project_dir(agent_config, real));
    // gemini keys its chats and its prompt history by the folder's name.
    const fs::path gemini = gemini_config_dir();
    for (const char* kept : {"tmp", "history"}) remove_folder(gemini / kept / name);
    // A link is unlinked without touching its target; remove_folder would leave it in place, since
    // it acts only on real directories.
    if (fs::is_symlink(fs::symlink_status(private_folder, ec)))
        fs::remove(private_folder, ec);
    else
        remove_folder(private_folder);
    return true;
}

void sweep_incognito_chats() {
    const fs::path chats = incognito_chats_dir();
    const fs::path agent_config = agent_config_dir();
    std::error_code ec;
    fs::directory_iterator it(chats, ec);
    if (ec) return;
    // Collected first: removing entries while iterating is unspecified.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failed step ends the listing, but the entries gathered so far are still wiped below.
        if (ec) break;
        entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) agent_chat_folder(chats, agent_config, entry);
}

}  // namespace trelvin::app::sessions
