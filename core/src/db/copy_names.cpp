/*
 * Decides whether a connection may be copied, and works out what the copy is called and recorded
 * as. copy_blocker gives the first reason against a copy, or none. prepare_copy_entry picks a file
 * path or a server database name, saves the record as Making and returns it. copy_connection_name
 * and copy_connection_config later derive the copy's connection from that record, so its stored
 * name must stay the one used to make the copy.
 */
#include "db/copy_names.hpp"

#include <openssl/sha.h>

#include <fmt/format.h>
#include <chrono>
#include <random>

#include "db/tool_lookup.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace fs = std::filesystem;

namespace {

// Compares whole runs of ASCII letters and digits, in any case: "shop-PROD-1" matches, "product"
// and "prod2" do not.
bool has_prod_word(std::string_view text) {
    std::string word;
    auto is_prod = [&] { return word == "prd" || word == "prod" || word == "live" || word == "production"; };
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) && c < 0x80) {
            word += static_cast<char>(std::tolower(c));
        } else {
            if (is_prod()) return true;
            word.clear();
        }
    }
    // The last word has no separator after it, so it is tested here.
    return is_prod();
}

bool local_host(const std::optional<std::string>& host) {
    if (!host || host->empty()) return true;
    return *host == "localhost" || *host == "127.0.0.1" || *host == "::1" || host->front() == '/';
}

std::string path_text(const fs::path& p) { return util::from_utf8_lossy(p.string()); }

}  // namespace

// The order decides which reason is shown. The prod words are tested before from_env is looked at,
// so a remote host listed there is still refused when its name says prod.
std::optional<std::string> copy_blocker(const std::string& name, const config::ConnectionConfig& c,
                                        const CopySettings& settings) {
    if (settings.never_copy.contains(name)) return "marked never copy";
    if (c.driver == config::Driver::Duckdb) return "data files are read in place, not copied";
    if (c.read_only) return "read-only";
    for (auto [label, text] : {std::pair<const char*, std::string_view>{"name", name},
                               {"database", c.database},
                               {"host", c.host ? std::string_view(*c.host) : std::string_view()}})
        if (has_prod_word(text)) return fmt::format("its {} says prod", label);
    if (c.ssh) return "reached through SSH";
    // A SQLite copy is a file: the host and tool checks below do not concern it.
    if (c.driver == config::Driver::Sqlite) return std::nullopt;
    if (!local_host(c.host) && !settings.from_env.contains(name)) return "not on this computer";
    if (c.driver == config::Driver::Mysql && (!find_db_tool("mysqldump") || !find_db_tool("mysql")))
        return "not available for MySQL yet (needs mysqldump)";
    return std::nullopt;
}

// Gives one "_" for each character outside a-z and 0-9 after lower-casing, however many bytes it
// has: "Zoë 2" becomes "zo__2".
std::string copy_slug(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is taken byte by byte, which keeps i within
        // it.
        if (i + len > text.size()) len = 1;
        char lower = static_cast<char>(c < 0x80 ? std::tolower(c) : c);
        out += (len == 1 && ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))) ? lower : '_';
        i += len;
    }
    return out;
}

// Names stay within 63 bytes, PostgreSQL's usual identifier limit. A longer one keeps the start of
// the database name and ends in the marker, up to 20 slug bytes, "_" and six hex digits of the
// worktree's hash.
std::string server_copy_name(std::string_view database, std::string_view agent, std::string_view worktree) {
    std::string slug = copy_slug(agent);
    std::string whole = std::string(database) + std::string(kCopyMarker) + slug;
    if (whole.size() < 64) return whole;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(worktree.data()), worktree.size(), digest);
    std::string suffix = fmt::format("{}{}_{:02x}{:02x}{:02x}", kCopyMarker, slug.substr(0, 20), digest[0],
                                     digest[1], digest[2]);
    // Cutting at a character boundary keeps a multi-byte character from being split.
    std::size_t keep = util::floor_char_boundary(database, 63 - suffix.size());
    return std::string(database.substr(0, keep)) + suffix;
}

// With space /repo and worktree /wt, /repo/data/a.db maps to /wt/data/a.db, and /other/a.db to
// /wt/.trelvin/db/a.db.
fs::path sqlite_copy_path(const fs::path& source, const fs::path& space, const fs::path& worktree) {
    if (path_within(source, space)) return worktree / source.lexically_relative(space);
    fs::path out = worktree / ".trelvin" / "db";
    auto last = source.filename();
    if (!last.empty() && last != "." && last != "..") out /= last;
    return out;
}

std::string random_hex_pair() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return fmt::format("{:02x}", static_cast<unsigned>(gen() & 0xFF));
}

// An unfinished entry for the same worktree and connection is taken up again with its id, name and
// time; a Ready one is left alone.
CopyEntry prepare_copy_entry(const fs::path& copies_path, const CopyRequest& r) {
    std::optional<CopyEntry> found;
    for (auto& e : copies_for_worktree(copies_path, r.worktree))
        if (e.source == r.connection && e.state != CopyState::Ready) {
            found = std::move(e);
            break;
        }
    CopyEntry entry;
    if (found) {
        entry = std::move(*found);
    } else {
        for (int i = 0; i < 8; ++i) entry.id += random_hex_pair();
        entry.source = r.connection;
        entry.worktree = r.worktree;
        entry.space = r.space;
        entry.agent = r.agent;
        entry.driver = r.config.driver;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        entry.made = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    }
    entry.state = CopyState::Making;
    entry.error.reset();
    entry.blockers.clear();
    // A resumed entry keeps its name, so the new attempt aims at the same database or file.
    if (entry.name.empty())
        entry.name = r.config.driver == config::Driver::Sqlite
                         ? path_text(sqlite_copy_path(r.config.database, r.space, r.worktree))
                         : server_copy_name(r.config.database, r.agent, path_text(r.worktree));
    save_copies(copies_path, entry);
    return entry;
}

// A SQLite entry's name is a path, so the connection's name is built from the source's instead.
std::string copy_connection_name(const CopyEntry& e) {
    if (e.driver == config::Driver::Sqlite) return e.source + std::string(kCopyMarker) + copy_slug(e.agent);
    return e.name;
}

config::ConnectionConfig copy_connection_config(const CopyEntry& e, const config::ConnectionConfig& source) {
    auto c = source;
    c.database = e.name;
    return c;
}

}  // namespace trelvin::db
