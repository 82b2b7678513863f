/*
 * Saves an agent's workflow and keeps the record of who made it. create_agent_workflow parses the
 * definition, takes the one lock of the process and runs save_agent_workflow on the blocking pool.
 * There the authors file is read, the right to update checked, and only then the workflow, the
 * authors file and the fingerprint written, in that order. The read functions take no lock.
 */
#include "workflows/tools/agent_made.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "async/mutex.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"
#include "workflows/files.hpp"
#include "workflows/parse.hpp"
#include "workflows/runs.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// One member per agent-made file; a larger file is not ours.
constexpr std::size_t kMaxAuthorsBytes = kMaxTrustFileBytes;

async::Mutex& authors_lock() {
    static async::Mutex lock;
    return lock;
}

// A member named twice does not make the file unreadable: the last one counts.
std::expected<AuthorsMap, std::string> parse_authors(std::string_view text) {
    auto map = json::from_text<AuthorsMap>(text, {json::Duplicates::KeepLast});
    if (!map) return std::unexpected(map.error().message());
    return std::move(*map);
}

// Member names come from paths made valid UTF-8, the values from tab ids
// and agent names, which are; a refusal still writes an object.
std::string authors_text(const AuthorsMap& map) {
    json::ordered_json object = json::ordered_json::object();
    for (const auto& [file, creator] : map)
        object[file] = json::ordered_json::array({creator.first, creator.second});
    return json::write_pretty(object).value_or("{}");
}

struct AuthorsRead {
    AuthorsMap map;
    // There, but not an authors object: kept aside before anything replaces it.
    std::optional<std::string> damaged;
};

// Tells three cases apart: no file gives an empty map and no damage, a file that cannot be read or
// parsed gives an empty map with the error in damaged, and a good one gives its members.
AuthorsRead read_authors(const fs::path& file) {
    AuthorsRead out;
    auto text = read_state_text(file, kMaxAuthorsBytes);
    if (!text) return out;
    if (!*text) {
        out.damaged = std::move(text->error());
        return out;
    }
    auto map = parse_authors(**text);
    if (map)
        out.map = std::move(*map);
    else
        out.damaged = std::move(map.error());
    return out;
}

std::expected<Workflow, std::string> save_agent_workflow(const fs::path& folder, const fs::path& authors,
                                                         Workflow workflow, const TabCreator& creator,
                                                         bool update) {
    const std::string id = workflow.id;
    // The file's path is the map's key: folder /r/.trelvin/workflows and id release give
    // "/r/.trelvin/workflows/release.toml". is_agent_made looks up trust_key(workflow), so both
    // must spell the path the same way.
    const std::string member = util::from_utf8_lossy((folder / (id + ".toml")).native());
    AuthorsRead read = read_authors(authors);
    // With a damaged file the map is empty, so an update is refused here, before the file is set
    // aside. The key holds the process stamp, so a tab's entry from before a restart does not
    // match either.
    if (update) {
        auto entry = read.map.find(member);
        if (entry == read.map.end())
            return std::unexpected(
                fmt::format("`{}` is not a workflow you made; only the person may change it.", id));
        if (entry->second.first != creator.key)
            return std::unexpected(fmt::format(
                "`{}` was made by {}'s tab, not yours (or before Trelvin restarted); only the person may "
                "change it.",
                id, entry->second.second));
    }
    // Every other agent's authorship is in the damaged file: moved aside
    // before anything is written, or nothing is.
    if (read.damaged && !set_aside_for_write(authors, *read.damaged))
        return std::unexpected(
            fmt::format("{} could not be read nor set aside; nothing was saved.", authors.string()));

    const std::optional<std::string> previous = update ? std::optional<std::string>(id) : std::nullopt;
    auto saved = save_workflow_file(folder, workflow, previous);
    if (!saved) return saved;
    saved->scope = workflow.scope;

    // After a damaged file was set aside the map is empty, and the new authors file starts with
    // this one entry.
    read.map.insert_or_assign(member, std::pair{creator.key, creator.name});
    std::error_code ignored;
    // The error can be ignored here: without the folder the write that follows fails and reports
    // it.
    fs::create_directories(authors.parent_path(), ignored);
    if (auto written = util::write_atomic_with_mode(authors, authors_text(read.map), 0600); !written)
        return std::unexpected(written.error().message());
    // Placed beside the authors file that was passed in, not at agent_made_file(), so both records
    // stay in one folder.
    record_workflow_trust(authors.parent_path() / kAgentMadeFile, *saved);
    return saved;
}

}  // namespace

fs::path authors_file() { return paths::config_dir() / kAuthorsFile; }

fs::path agent_made_file() { return authors_file().parent_path() / kAgentMadeFile; }

AuthorsMap read_authors_file(const fs::path& file) { return read_authors(file).map; }

bool is_agent_made(const fs::path& authors, const Workflow& workflow) {
    return read_authors_file(authors).contains(trust_key(workflow));
}

asio::awaitable<std::expected<Workflow, std::string>> create_agent_workflow(
    async::Runtime& runtime, fs::path folder, fs::path authors, std::string id, std::string definition,
    bool personal, TabCreator creator, bool update) {
    auto parsed = parse_workflow(id, definition);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    parsed->scope = personal ? WorkflowScope::Personal : WorkflowScope::Repo;

    // The guard lives until the coroutine ends, so it covers the whole save on the blocking pool.
    // Without it two saves could read the same map, and the later write would drop the other's
    // entry. A definition that does not parse returns before the lock is taken.
    auto guard_op = authors_lock().lock();
    async::Mutex::Guard guard = co_await std::move(guard_op);
    auto save = [folder = std::move(folder), authors = std::move(authors), workflow = std::move(*parsed),
                 creator = std::move(creator), update]() mutable {
        return save_agent_workflow(folder, authors, std::move(workflow), creator, update);
    };
    auto save_op = runtime.run_blocking(std::move(save));
    co_return co_await std::move(save_op);
}

}  // namespace trelvin::app::workflows
