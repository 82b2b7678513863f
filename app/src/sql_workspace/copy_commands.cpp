/*
 * Answers the front-end's commands about database copies. Choices of what to copy live in the copy
 * settings and are changed through change_settings, which runs each edit on the blocking pool and
 * announces it. Single copies live in the copies file and are found by id, then handed to
 * remove_db_copy or make_db_copy. A path given by the front-end is first resolved with space_of,
 * so that worktrees of one repository share one set of choices.
 */
#include "sql_workspace/copy_commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "db/copies/names.hpp"
#include "sql_workspace/copy_jobs.hpp"
#include "util/text.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::ordered_json;

namespace {

// The text a space is keyed by in the settings. Bytes that are not valid UTF-8 are replaced, so
// the key can be written as JSON.
std::string space_text(const fs::path& space) { return util::from_utf8_lossy(space.string()); }

// Runs one change of db-copy.json under the settings lock; a refusal of
// `change` comes back as its text, a failed write as the system's message.
asio::awaitable<Answer> change_settings(SqlServices& services,
                                        std::function<std::optional<std::string>(db::CopySettings&)> change) {
    // The callback can answer only a bool, so the reason for a refusal is carried out through
    // refused. It is looked at before edited, so that the specific reason is what the caller gets.
    auto job = [change = std::move(change)]() -> Answer {
        std::optional<std::string> refused;
        auto edited = db::edit_copy_settings([&](db::CopySettings& settings) {
            refused = change(settings);
            return !refused;
        });
        if (refused) return std::unexpected(std::move(*refused));
        if (!edited) {
            const auto& e = edited.error();
            return std::unexpected(e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message());
        }
        return ordered_json(nullptr);
    };
    auto done = co_await services.runtime->run_blocking(std::move(job));
    // Sent only after a successful edit; a refusal or a failed write leaves listeners alone.
    if (done) emit_db_copies_changed(services);
    co_return done;
}

}  // namespace

// Goes to the blocking pool twice: once to load the settings, and again to build the rows once the
// configuration is at hand.
asio::awaitable<Answer> space_databases(SqlServices& services, std::string path) {
    const fs::path space = co_await space_of(fs::path(path));
    auto load = [] { return db::load_copy_settings(); };
    const db::CopySettings settings = co_await services.runtime->run_blocking(std::move(load));
    const auto chosen = db::find_space_copy(settings, space);
    auto config = co_await services.config->current();
    // Blockers look at the disk (the MySQL tools): on the blocking pool.
    auto rows = [config, settings, chosen] {
        ordered_json out = ordered_json::array();
        for (const auto& [name, c] : config->connections) {
            // Worked out for chosen connections as well, so a row can be on and blocked at once,
            // for example when a tool went missing after the choice.
            auto blocked = db::copy_blocker(name, c, settings);
            ordered_json row = ordered_json::object();
            row["name"] = name;
            row["driver"] = sql::driver_name(c.driver);
            row["on"] = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
            row["blocked"] = blocked ? ordered_json(*blocked) : ordered_json(nullptr);
            row["never_copy"] = settings.never_copy.contains(name);
            out.push_back(std::move(row));
        }
        return out;
    };
    co_return co_await services.runtime->run_blocking(std::move(rows));
}

// Switching on requires a connection that exists and can be copied. Switching off checks neither,
// so a choice can still be withdrawn after its connection has been removed.
asio::awaitable<Answer> set_space_copy(SqlServices& services, std::string path, std::string connection,
                                       bool on) {
    const fs::path root = co_await space_of(fs::path(path));
    const std::string space = space_text(root);
    // Filled only when switching on, and the lambda dereferences it only under the same condition.
    std::optional<config::ConnectionConfig> source;
    if (on) {
        auto config = co_await services.config->current();
        auto it = config->connections.find(connection);
        if (it == config->connections.end())
            co_return std::unexpected(std::string("No such local connection."));
        source = it->second;
    }
    // Named first: g++ 12 mishandles a lambda made inside a co_await.
    auto change = [space, connection, on, source](db::CopySettings& s) -> std::optional<std::string> {
        if (on) {
            // Judged against the settings being edited rather than an earlier copy, so a
            // never-copy mark set in the meantime still counts.
            if (auto reason = db::copy_blocker(connection, *source, s))
                return fmt::format("{} cannot be copied: {}.", connection, *reason);
            s.spaces[space].insert(connection);
        } else if (auto it = s.spaces.find(space); it != s.spaces.end()) {
            // Switching off the last connection drops the space's key as well, so no empty entry
            // stays in the settings. A space without an entry is left as it is.
            it->second.erase(connection);
            if (it->second.empty()) s.spaces.erase(it);
        }
        return std::nullopt;
    };
    co_return co_await change_settings(services, std::move(change));
}

// Marking a connection also withdraws it from every space. Unmarking only lifts the ban: the
// earlier choices are not restored and have to be made again.
asio::awaitable<Answer> set_never_copy(SqlServices& services, std::string connection, bool on) {
    auto change = [connection, on](db::CopySettings& s) -> std::optional<std::string> {
        if (!on) {
            s.never_copy.erase(connection);
            return std::nullopt;
        }
        s.never_copy.insert(connection);
        // With spaces A {shop, logs} and B {shop}, marking shop leaves A {logs} and removes B. The
        // loop header has no increment because erase already returns the next iterator.
        for (auto it = s.spaces.begin(); it != s.spaces.end();) {
            it->second.erase(connection);
            it = it->second.empty() ? s.spaces.erase(it) : std::next(it);
        }
        return std::nullopt;
    };
    co_return co_await change_settings(services, std::move(change));
}

// Drops the copy but keeps a record of it in the state Skipped. The entry is read before the drop,
// since it cannot be found in the copies file afterwards.
asio::awaitable<Answer> skip_db_copy(SqlServices& services, std::string id) {
    const fs::path copies = db::copies_file();
    auto find = [copies, id] { return db::find_copy(copies, id); };
    auto entry = co_await services.runtime->run_blocking(std::move(find));
    if (!entry) {
        // The front-end asked about a copy that is not on record, so its list is out of date; the
        // event makes it refresh.
        emit_db_copies_changed(services);
        co_return std::unexpected(std::string("Trelvin has no record of that copy."));
    }
    auto removed = co_await remove_db_copy(services, id);
    // A failed drop must not be recorded as skipped, because the database may still exist.
    if (removed) {
        // The drop forgot the entry; it comes back as skipped.
        db::CopyEntry skipped = std::move(*entry);
        skipped.state = db::CopyState::Skipped;
        // The error, the tracked flag and the environment belonged to the dropped database and
        // would be wrong on an entry that has none.
        skipped.error.reset();
        skipped.tracked = false;
        skipped.env.clear();
        auto save = [copies, skipped] { db::save_copies(copies, skipped); };
        co_await services.runtime->run_blocking(std::move(save));
    }
    // Sent after the save, so whoever reloads on it sees the skipped entry; it also goes out when
    // the drop failed.
    emit_db_copies_changed(services);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    co_return ordered_json(nullptr);
}

// Unlike skip_db_copy, this writes no entry back after the drop.
asio::awaitable<Answer> drop_db_copy(SqlServices& services, std::string id) {
    auto removed = co_await remove_db_copy(services, std::move(id));
    emit_db_copies_changed(services);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    co_return ordered_json(nullptr);
}

// Makes the copy again from its recorded source, space, worktree and agent; only dump comes from
// the caller. No event is sent here, since make_db_copy announces its own changes.
asio::awaitable<Answer> retry_db_copy(std::shared_ptr<SqlServices> services, std::string id, bool dump) {
    auto find = [copies = db::copies_file(), id] { return db::find_copy(copies, id); };
    auto entry = co_await services->runtime->run_blocking(std::move(find));
    if (!entry) co_return std::unexpected(std::string("No such copy."));
    auto made = co_await make_db_copy(services, entry->source, space_text(entry->space), entry->worktree,
                                      entry->agent, dump);
    if (!made) co_return std::unexpected(std::move(made.error()));
    co_return ordered_json(nullptr);
}

}  // namespace trelvin::app::sql_workspace
