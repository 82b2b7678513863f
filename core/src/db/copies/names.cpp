/*
 * Decides whether a connection may be copied, works out what the copy is called and records it.
 * prepare_copy_entry runs prepare_in inside edit_copies, where an unfinished entry for the same
 * worktree and connection is taken up again or a new one is made. SQLite names are file paths from
 * sqlite_copy_path; server names come from distinct_server_name, which compares them with the
 * other records. copy_connection_name and copy_connection_config derive the copy's connection from
 * such an entry.
 */
#include "db/copies/names.hpp"

#include <openssl/sha.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <random>

#include "db/tool_lookup.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace fs = std::filesystem;

namespace {

// Compares whole words, which are runs of ASCII letters and digits put in lower case: "app-PROD"
// and "live_db" match, "products" and "prod2" do not.
bool has_prod_word(std::string_view text) {
    std::string word;
    auto is_prod = [&] { return word == "prd" || word == "prod" || word == "live" || word == "production"; };
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) && c < 0x80) {
            word += util::ascii_lower(ch);
        } else {
            if (is_prod()) return true;
            word.clear();
        }
    }
    return is_prod();
}

bool local_host(const std::optional<std::string>& host) {
    if (!host || host->empty()) return true;
    // A leading '/' is the folder of a Unix socket, as PostgreSQL clients read it.
    return *host == "localhost" || *host == "127.0.0.1" || *host == "::1" || host->front() == '/';
}

std::string path_text(const fs::path& p) { return util::from_utf8_lossy(p.string()); }

}  // namespace

// Gives the first reason against a copy, or nothing if it may be made, so the order of the tests
// decides which text is shown.
std::optional<std::string> copy_blocker(const std::string& name, const config::ConnectionConfig& c,
                                        const CopySettings& settings) {
    if (settings.never_copy.contains(name)) return "marked never copy";
    if (c.driver == sql::Driver::duckdb) return "data files are read in place, not copied";
    if (c.read_only) return "read-only";
    for (auto [label, text] : {std::pair<const char*, std::string_view>{"name", name},
                               {"database", c.database},
                               {"host", c.host ? std::string_view(*c.host) : std::string_view()}})
        if (has_prod_word(text)) return fmt::format("its {} says prod", label);
    if (c.ssh) return "reached through SSH";
    // SQLite has no server, so the host and tool tests below do not apply.
    if (c.driver == sql::Driver::sqlite) return std::nullopt;
    if (!local_host(c.host) && !settings.from_env.contains(name)) return "not on this computer";
    if (c.driver == sql::Driver::mysql && (!find_db_tool("mysqldump") || !find_db_tool("mysql")))
        return "not available for MySQL yet (needs mysqldump)";
    return std::nullopt;
}

std::string copy_slug(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // A byte that does not start a well-formed sequence is one character.
        auto c = util::decode_utf8(text, i);
        // A multi-byte character counts once, so "Bob é" becomes "bob__". The length is at least
        // 1, which keeps the loop moving.
        const std::size_t len = c ? c->length : 1;
        const char lower = util::ascii_lower(text[i]);
        out += (len == 1 && ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))) ? lower : '_';
        i += len;
    }
    return out;
}

std::string hashed_copy_name(std::string_view database, std::string_view agent, std::string_view key) {
    std::string slug = copy_slug(agent);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    std::string suffix = fmt::format("{}{}_{:02x}{:02x}{:02x}", kCopyMarker, slug.substr(0, 20), digest[0],
                                     digest[1], digest[2]);
    // The suffix is at most 5 + 20 + 1 + 6 = 32 bytes, which leaves the database at least 31 of
    // the 63 bytes PostgreSQL allows for a name. The cut falls between characters, not inside a
    // UTF-8 sequence.
    std::size_t keep = util::floor_char_boundary(database, 63 - suffix.size());
    return std::string(database.substr(0, keep)) + suffix;
}

std::string server_copy_name(std::string_view database, std::string_view agent, std::string_view worktree) {
    std::string whole = std::string(database) + std::string(kCopyMarker) + copy_slug(agent);
    // Up to 63 bytes the name stays readable, as in app__tv_bob. PostgreSQL would cut a longer one
    // itself, and two copies could then meet under one name.
    if (whole.size() < 64) return whole;
    return hashed_copy_name(database, agent, worktree);
}

fs::path sqlite_copy_path(const fs::path& source, const fs::path& space, const fs::path& worktree) {
    // A source path from a repository's .env may climb with "..": it is
    // read as written out, and a copy never lands outside the worktree.
    const fs::path normal = source.lexically_normal();
    // With the space at /s and the worktree at /w, /s/data/app.db becomes /w/data/app.db, while
    // /x/app.db from outside the space goes to /w/.trelvin/db/app.db.
    if (path_within(normal, space.lexically_normal())) {
        const fs::path rel = normal.lexically_relative(space.lexically_normal());
        const fs::path inside = (worktree / rel).lexically_normal();
        if (!rel.empty() && *rel.begin() != ".." && path_within(inside, worktree.lexically_normal()))
            return inside;
    }
    fs::path out = worktree / ".trelvin" / "db";
    auto last = normal.filename();
    if (!last.empty() && last != "." && last != "..") out /= last;
    return out;
}

std::string random_hex_pair() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return fmt::format("{:02x}", static_cast<unsigned>(gen() & 0xFF));
}

namespace {

bool id_taken(const std::vector<CopyEntry>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const CopyEntry& e) { return e.id == id; });
}

bool name_taken(const std::vector<CopyEntry>& list, const CopyEntry& entry, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const CopyEntry& e) {
        // An entry's own record is no clash, nor is the same name under another driver.
        return e.id != entry.id && e.driver == entry.driver && e.name == name;
    });
}

// A server copy's name, unlike any other record's: the same agent name in
// two worktrees, a second copy beside a ready one, or two worktrees whose
// short digests meet would otherwise share one database.
std::string distinct_server_name(const std::vector<CopyEntry>& list, const CopyEntry& entry,
                                 const CopyRequest& r) {
    const std::string worktree = path_text(r.worktree);
    std::string name = server_copy_name(r.config.database, r.agent, worktree);
    // If app__tv_bob is taken, round 0 adds a digest of the worktree; later rounds hash the round
    // number too, which changes the digest.
    for (int round = 0; round < 64 && name_taken(list, entry, name); ++round)
        name = hashed_copy_name(r.config.database, r.agent,
                                round == 0 ? worktree : fmt::format("{}\n{}", worktree, round));
    return name;
}

// Finds or makes the request's entry in `list` and stores it there.
CopyEntry prepare_in(std::vector<CopyEntry>& list, const CopyRequest& r) {
    // A ready copy is not reused, so another request beside it gets a new entry.
    auto found = std::find_if(list.begin(), list.end(), [&](const CopyEntry& e) {
        return same_path(e.worktree, r.worktree) && e.source == r.connection && e.state != CopyState::Ready;
    });
    CopyEntry entry;
    if (found != list.end()) {
        entry = *found;
    } else {
        do {
            entry.id.clear();
            for (int i = 0; i < 8; ++i) entry.id += random_hex_pair();
        } while (id_taken(list, entry.id));
        entry.source = r.connection;
        entry.worktree = r.worktree;
        entry.space = r.space;
        entry.agent = r.agent;
        entry.driver = r.config.driver;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        // A time before 1970 is negative and would wrap to a huge unsigned value.
        entry.made = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    }
    entry.state = CopyState::Making;
    entry.error.reset();
    entry.blockers.clear();
    // A retry keeps its earlier name, so it works on the same database or file as the attempt
    // before.
    if (entry.name.empty())
        entry.name = r.config.driver == sql::Driver::sqlite
                         ? path_text(sqlite_copy_path(r.config.database, r.space, r.worktree))
                         : distinct_server_name(list, entry, r);
    // The iterator is still valid here because nothing was added to the list since the search.
    if (found != list.end())
        *found = entry;
    else
        list.push_back(entry);
    return entry;
}

}  // namespace

CopyEntry prepare_copy_entry(const fs::path& copies_path, const CopyRequest& r) {
    std::optional<CopyEntry> entry;
    edit_copies(copies_path, [&](std::vector<CopyEntry>& list) { entry = prepare_in(list, r); });
    if (entry) return *entry;
    // The file could be neither read nor moved aside: the entry is made but not stored.
    std::vector<CopyEntry> none;
    return prepare_in(none, r);
}

std::string copy_connection_name(const CopyEntry& e) {
    // A SQLite entry's name is a path, so the connection is named after the source and the agent
    // instead.
    if (e.driver == sql::Driver::sqlite) return e.source + std::string(kCopyMarker) + copy_slug(e.agent);
    return e.name;
}

config::ConnectionConfig copy_connection_config(const CopyEntry& e, const config::ConnectionConfig& source) {
    auto c = source;
    // Host, user and the other settings stay the source's; for SQLite the name put here is the
    // copy's path.
    c.database = e.name;
    return c;
}

}  // namespace trelvin::db
