/*
 * Finds the folders and files that sharing works with and derives an export's file name from its
 * title. read_workspace_policy takes its reader as a parameter and returns the parsed policy
 * together with the raw text, which the policy import hashes to notice changes. has_link_below
 * compares paths by component and asks the file system only about the entries under the root.
 */
#include "sharing/places.hpp"

#include <cerrno>
#include <iterator>

#include "error/error.hpp"
#include "sessions/manager.hpp"
#include "sessions/session.hpp"
#include "sharing/scrubber.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::sharing {

namespace fs = std::filesystem;

boost::asio::awaitable<std::optional<std::string>> tab_folder(sessions::SessionsManager& manager,
                                                              std::optional<std::string> tab_id) {
    sessions::SessionPtr tab;
    if (tab_id)
        tab = co_await sessions::find_session(manager, *tab_id);
    else
        tab = co_await sessions::active_session(manager);
    if (!tab) co_return std::nullopt;
    auto state = co_await tab->state.read();
    if (state->remote || !state->space) co_return std::nullopt;
    co_return state->space->string();
}

std::vector<fs::path> agent_setup_dirs(const fs::path& config_dir, const fs::path& workspace) {
    return {config_dir / "agents", workspace / ".claude" / "agents"};
}

namespace {

// Component by component, so /a/bc is not below /a/b.
bool strictly_below(const fs::path& root, const fs::path& path) {
    // An equal path is not below its root, with or without a trailing separator. For root "/a/b/"
    // and path "/a/b/c" the root's empty last component meets "c", the loop stops there, and "c"
    // is what lies below.
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) {
            // A trailing separator on the root is an empty last component.
            if (r->empty() && std::next(r) == root.end()) break;
            return false;
        }
    }
    return p != path.end() && !(p->empty() && std::next(p) == path.end());
}

}  // namespace

bool has_link_below(const fs::path& root, const fs::path& path) {
    // Climbs from the path towards the root: for /r/.trelvin/policy.toml under /r it tests
    // policy.toml, then .trelvin, and stops at /r.
    for (fs::path current = path; strictly_below(root, current);) {
        std::error_code ec;
        if (fs::symlink_status(current, ec).type() == fs::file_type::symlink && !ec) return true;
        fs::path parent = current.parent_path();
        // "/" is its own parent, so with an empty root the climb would not end without this.
        if (parent == current) return false;
        current = std::move(parent);
    }
    return false;
}

std::expected<WorkspacePolicy, std::string> read_workspace_policy(const fs::path& workspace,
                                                                  const ReadFile& read) {
    const fs::path file = workspace / ".trelvin" / "policy.toml";
    auto bytes = read(file);
    if (!bytes) {
        // A missing file leaves `text` unset, while an empty file gives an empty text;
        // policy_token tells the two apart.
        if (bytes.error() == std::errc::no_such_file_or_directory) return WorkspacePolicy{};
        // Only codes of the system category are errno values that os_error_text can be given.
        const std::string reason = bytes.error().category() == std::system_category()
                                       ? os_error_text(bytes.error().value())
                                       : bytes.error().message();
        return std::unexpected(file.string() + " cannot be read: " + reason);
    }
    if (!util::is_valid_utf8(*bytes)) return std::unexpected(file.string() + " is not text.");
    auto policy = sql::parse_policy(*bytes, file.string());
    if (!policy) return std::unexpected(policy.error());
    return WorkspacePolicy{std::move(*policy), std::move(*bytes)};
}

std::string share_slug(std::string_view title) {
    // Any other occurrence of a placeholder's text lies inside one found,
    // so putting a space for each found one replaces them all.
    std::string work;
    std::size_t copied = 0;
    for (const std::string_view placeholder : any_placeholders(title)) {
        // The placeholders are views into `title`, so the pointer difference is the byte offset.
        const auto at = static_cast<std::size_t>(placeholder.data() - title.data());
        work.append(title.substr(copied, at - copied));
        work.push_back(' ');
        copied = at + placeholder.size();
    }
    work.append(title.substr(copied));
    std::string slug;
    // "Fix {{fill: host}} Login!" arrives here as "fix", three spaces, "login!" and becomes
    // "fix-login-". A "-" is added only after a kept character, so none leads and none repeats.
    for (const char c : util::to_lower(work)) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        if (keep) {
            slug.push_back(c);
        } else if (util::is_utf8_continuation(c)) {
            // One "-" per character, not per byte; the joining below
            // merges them anyway.
        } else if (!slug.empty() && slug.back() != '-') {
            slug.push_back('-');
        }
    }
    // Cutting comes before trimming, because the cut itself can leave a "-" at the end.
    slug = util::take_chars(slug, 64);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "shared" : slug;
}

}  // namespace trelvin::app::sharing
