/*
 * Points the database URLs in a worktree's .env files at a copy of the database, and can put the
 * old lines back. rewrite_env_files cuts each untracked file into lines, lets rewrite_env_line
 * change those that name the source database, and returns an EnvEdit with the old and new text for
 * each changed line. restore_env_edits finds those lines again by their written text. Both
 * directions rebuild the whole text and hand it to write_whole, with other lines carried over byte
 * for byte.
 */
#include "db/copies/env.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "db/database_url.hpp"
#include "db/whatwg_url.hpp"
#include "git/runner.hpp"
#include "util/fs.hpp"
#include "util/percent.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::db {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 3> kEnvFiles = {".env", ".env.local", ".env.development"};

// A repository's own file: bounded, and never a FIFO or device waited on.
constexpr std::size_t kMaxEnvFileBytes = 1 << 20;

std::optional<std::string> read_utf8(const fs::path& p) {
    auto text = util::read_regular_file(p, kMaxEnvFileBytes);
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// Replaced whole through a temporary sibling, so that a kill mid-write
// leaves the old text or the new, never an empty file; the person's mode
// stays.
bool write_whole(const fs::path& p, const std::string& text) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    const mode_t mode = st.st_mode & 07777;
    if (!util::write_atomic_with_mode(p, text, mode)) return false;
    // The helper applies the umask; the file had its own mode.
    return ::chmod(p.c_str(), mode) == 0;
}

// The text cut after every line feed.
std::vector<std::string_view> segments(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        // A last line without a line feed is a piece too: "A=1\nB=2" gives "A=1\n" and "B=2", and
        // joining the pieces gives the text back.
        std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return out;
}

std::string_view strip_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Through the hardened runner: the folder is the agent's, and so is its
// repository's configuration.
asio::awaitable<bool> git_tracks_file(fs::path folder, std::string path) {
    git::GitCall call;
    call.folder = std::move(folder);
    // With --error-unmatch git exits with an error for a path it does not track; "--" keeps the
    // path from being read as an option.
    call.args = {"ls-files", "--error-unmatch", "--", std::move(path)};
    auto out = co_await git::git_raw(std::move(call));
    co_return out && out->success;
}

// Nothing means the line stays as it is; otherwise the result has no line end, which the caller
// adds.
std::optional<std::string> rewrite_env_line(std::string_view segment, const fs::path& base,
                                            const config::ConnectionConfig& source,
                                            const config::ConnectionConfig& copy) {
    std::string_view line = strip_line_end(segment);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name_part = line.substr(0, eq);
    std::string_view key = util::trim(name_part);
    // Only the key loses "export "; name_part is written back as it was, so the word and the
    // indentation survive.
    if (key.starts_with("export ")) key = util::trim(key.substr(7));
    if (key.starts_with("#") || !is_database_url_key(key)) return std::nullopt;
    std::string_view value = util::trim(line.substr(eq + 1));
    std::string quote;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        // An unclosed quote, or text after the closing one, leaves the line alone; the size test
        // stops a lone quote from matching itself.
        if (value.size() < 2 || value.back() != value.front()) return std::nullopt;
        quote = std::string(1, value.front());
        value = value.substr(1, value.size() - 2);
    }
    auto parsed = parse_database_url(value, base);
    if (!parsed || !same_database(parsed->config, source)) return std::nullopt;
    std::string url;
    if (copy.driver == sql::Driver::sqlite) {
        url = "sqlite://" + copy.database;
    } else {
        // Only the path changes; everything else stays as the person wrote it.
        if (!parse_non_special_url(value)) return std::nullopt;
        auto scheme_end = value.find("://");
        if (scheme_end == std::string_view::npos) return std::nullopt;
        auto path_at = value.find_first_of("/?#", scheme_end + 3);
        if (path_at == std::string_view::npos) path_at = value.size();
        auto path_end = value.find_first_of("?#", path_at);
        if (path_end == std::string_view::npos) path_end = value.size();
        // Escaped as one path segment: a name holding '#', '?' or '/' would
        // otherwise be read back as another database.
        url = std::string(value.substr(0, path_at)) + "/" + util::encode_url_component(copy.database) +
              std::string(value.substr(path_end));
    }
    return std::string(name_part) + "=" + quote + url + quote;
}

void remove_dead_env_temporaries(const fs::path& worktree) {
    util::UniqueFd folder(::open(worktree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return;
    for (const char* name : kEnvFiles) util::remove_dead_temporaries(folder.get(), name);
}

asio::awaitable<std::vector<EnvEdit>> rewrite_env_files(fs::path worktree, config::ConnectionConfig source,
                                                        config::ConnectionConfig copy) {
    std::vector<EnvEdit> edits;
    for (const char* name : kEnvFiles) {
        fs::path path = worktree / name;
        auto text = read_utf8(path);
        if (!text) continue;
        if (co_await git_tracks_file(worktree, name)) continue;
        std::string updated;
        std::size_t first = edits.size();
        for (auto seg : segments(*text)) {
            if (auto line = rewrite_env_line(seg, worktree, source, copy)) {
                // The old text keeps a '\r' that the new line lacks, so restoring a CRLF line
                // brings its '\r' back.
                edits.push_back(
                    EnvEdit{path.string(),
                            std::string(seg.ends_with('\n') ? seg.substr(0, seg.size() - 1) : seg), *line});
                updated += *line;
                if (seg.ends_with('\n')) updated += '\n';
            } else {
                updated += seg;
            }
        }
        // Edits from index first onwards belong to this file. If the write fails they are
        // withdrawn, so that none is reported for it.
        if (edits.size() > first && !write_whole(path, updated)) edits.resize(first);
    }
    co_return edits;
}

std::string restore_env_line(const EnvEdit& edit, std::string_view segment) {
    // A line changed since the rewrite no longer matches and stays. In a match the written text
    // starts the segment, so only the line end is left after it.
    if (strip_line_end(segment) != edit.written) return std::string(segment);
    std::string out(segment);
    out.replace(out.find(edit.written), edit.written.size(), edit.original);
    return out;
}

void restore_env_edits(const std::vector<EnvEdit>& edits) {
    for (const auto& edit : edits) {
        auto text = read_utf8(edit.file);
        if (!text) continue;
        std::string updated;
        // Each edit reads the file afresh, so a later edit to the same file builds on the earlier
        // one.
        for (auto seg : segments(*text)) updated += restore_env_line(edit, seg);
        if (updated != *text) (void)write_whole(edit.file, updated);
    }
}

}  // namespace trelvin::db
