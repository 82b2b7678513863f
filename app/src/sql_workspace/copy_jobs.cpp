/*
 * Makes and removes copies of databases for worktrees. make_db_copy checks the source, prepares an
 * entry in the copies file, frees the source where needed and runs the copy as a reported
 * background job; remove_db_copy closes the copy's handle and drops its database.
 * spawn_db_copy_job makes every copy chosen for a space, and drop_session_copies removes those
 * inside a folder. Disk and secret store work goes to the blocking pool, and changes are announced
 * through emit_db_copies_changed.
 */
#include "sql_workspace/copy_jobs.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "calls/background_job.hpp"
#include "db/copies/copy.hpp"
#include "db/copies/names.hpp"
#include "git/worktrees.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The sink is captured by value, so it lives as long as the reporter. Without a sink the job runs
// unreported.
calls::BackgroundReporter background_reporter(const std::shared_ptr<events::EventSink>& events) {
    return [events](const calls::BackgroundJob& job) {
        if (events) events->emit("background", calls::background_job_json(job));
    };
}

asio::awaitable<Result<std::optional<std::string>>> saved_password(SqlServices& services, std::string name) {
    auto read = [secrets = services.secrets, name = std::move(name)]() -> Result<std::optional<std::string>> {
        // Having no secret store counts as having no password, not as an error; only a failed read
        // is one.
        if (!secrets) return std::optional<std::string>();
        return secrets->get(name);
    };
    co_return co_await services.runtime->run_blocking(std::move(read));
}

// Returns a copy of the table entry, so the read lock ends with this function and is not held
// during the copy. No table and no entry both give none.
asio::awaitable<std::optional<db::Connection>> table_handle(SqlServices& services, const std::string& name) {
    if (!services.connections) co_return std::nullopt;
    auto held = co_await services.connections->read();
    auto it = held->find(name);
    if (it == held->end()) co_return std::nullopt;
    co_return it->second;
}

// Makes the chosen copies one after another. The job has no caller to answer, so a failure is
// written to stderr and the next name is tried.
asio::awaitable<void> db_copy_job(std::shared_ptr<SqlServices> services, fs::path worktree,
                                  std::string agent) {
    const fs::path space = co_await space_of(worktree);
    auto chosen = [space] { return db::find_space_copy(db::load_copy_settings(), space); };
    const auto names = co_await services->runtime->run_blocking(std::move(chosen));
    for (const auto& name : names) {
        auto made = co_await make_db_copy(services, name, space.string(), worktree, agent, false);
        if (!made)
            std::fputs(fmt::format("warning: no copy of {} for {}: {}\n", name, agent, made.error()).c_str(),
                       stderr);
    }
}

}  // namespace

// The event carries no data; listeners have to load the list again.
void emit_db_copies_changed(SqlServices& services) {
    if (services.events) services.events->emit(std::string(kCopiesChangedEvent), nullptr);
}

// Git lists the main worktree first, so any worktree of a repository leads to the same folder:
// /w/shop-a1 gives /w/shop. A folder that cannot be listed, such as one outside a repository,
// stands for itself.
asio::awaitable<fs::path> space_of(fs::path folder) {
    auto listed = co_await git::list_worktrees(folder);
    if (!listed || listed->empty() || listed->front().folder.empty()) co_return folder;
    co_return fs::path(listed->front().folder);
}

// An error answer means the copy was never started: unknown source, a blocker or an unreadable
// password. Once make_copy runs, its outcome comes back as an entry, so callers must look there
// for how the copy went.
asio::awaitable<std::expected<db::CopyEntry, std::string>> make_db_copy(std::shared_ptr<SqlServices> services,
                                                                        std::string source, std::string space,
                                                                        fs::path worktree, std::string agent,
                                                                        bool dump) {
    using Out = std::expected<db::CopyEntry, std::string>;
    auto config = co_await services->config->current();
    auto found = config->connections.find(source);
    if (found == config->connections.end())
        co_return Out(std::unexpect, source + " is not a local connection");
    // Copied out so that the snapshot can be released at once instead of being kept for the whole
    // length of the copy.
    const config::ConnectionConfig source_config = found->second;
    config.reset();

    // Settings are loaded again at this point, because a choice made earlier may have been ruled
    // out since.
    auto check = [source, source_config] {
        return db::copy_blocker(source, source_config, db::load_copy_settings());
    };
    auto blocked = co_await services->runtime->run_blocking(std::move(check));
    if (blocked) co_return Out(std::unexpect, std::move(*blocked));
    auto read = co_await saved_password(*services, source);
    if (!read) co_return Out(std::unexpect, read.error().message());

    db::CopyRequest request{source,           source_config, std::move(space), std::move(worktree), agent,
                            std::move(*read), dump};
    const fs::path copies = db::copies_file();
    // The lambda takes its own copy of the request; the original is still needed for make_copy
    // below.
    auto prepare = [copies, request] { return db::prepare_copy_entry(copies, request); };
    db::CopyEntry entry = co_await services->runtime->run_blocking(std::move(prepare));
    emit_db_copies_changed(*services);

    // A template copy needs the source free of every other connection, ours
    // first; the slot stays held so that nothing of ours reconnects meanwhile.
    async::Mutex::Guard source_slot;
    // A dump does not need the source to itself, so our connection stays open for it, as it does
    // for other drivers. A source without a handle has nothing to close.
    if (source_config.driver == sql::Driver::postgres && !dump)
        if (auto handle = co_await table_handle(*services, source))
            source_slot = co_await db::close_and_hold(handle->handle);

    calls::BackgroundJobRun job(fmt::format("Copying {} for {}", source, agent),
                                background_reporter(services->events));
    db::CopyEntry made =
        co_await db::make_copy(*services->runtime, std::move(entry), copies, std::move(request));
    job.done();
    // Released as soon as the copy is over, so our connection to the source can be opened again
    // before listeners react to the event.
    source_slot.unlock();
    emit_db_copies_changed(*services);
    co_return made;
}

// Needs the source connection to exist still, since its settings and password are what the drop is
// carried out with. The answer is an error if the copy is unknown, the source is gone, the
// password cannot be read or the drop fails.
asio::awaitable<std::expected<void, std::string>> remove_db_copy(SqlServices& services, std::string id) {
    using Out = std::expected<void, std::string>;
    const fs::path copies = db::copies_file();
    auto find = [copies, id] { return db::find_copy(copies, id); };
    auto entry = co_await services.runtime->run_blocking(std::move(find));
    if (!entry) co_return Out(std::unexpect, "Trelvin has no record of that copy.");
    auto config = co_await services.config->current();
    auto source = config->connections.find(entry->source);
    if (source == config->connections.end())
        co_return Out(
            std::unexpect,
            fmt::format("{}: is gone, so its copy cannot be checked and is left alone.", entry->source));
    const config::ConnectionConfig source_config = source->second;
    config.reset();

    // Marked before its handle closes, so the tab's tools cannot open it
    // again before the drop; PostgreSQL refuses to drop a database in use.
    if (auto open = co_await services.copy_handles->take(id)) co_await db::disconnect(std::move(*open));
    // Failures from here on are collected rather than returned, so that both outcomes reach the
    // unmark below; an early return would leave the id marked and its handle barred.
    std::optional<std::string> failed;
    auto read = co_await saved_password(services, entry->source);
    if (!read) {
        failed = read.error().message();
    } else {
        failed = co_await db::drop_copy(*services.runtime, copies, id, source_config, std::move(*read));
    }
    co_await services.copy_handles->unmark(id);
    if (failed) co_return Out(std::unexpect, std::move(*failed));
    co_return Out();
}

void spawn_db_copy_job(std::shared_ptr<SqlServices> services, fs::path worktree, std::string agent) {
    // Read before services is moved into the coroutine. The coroutine owns the shared pointer, so
    // the services outlive the caller for as long as the job runs.
    auto* runtime = services->runtime;
    runtime->spawn(db_copy_job(std::move(services), std::move(worktree), std::move(agent)));
}

// Answers one pair of connection name and reason for each copy that could not be removed; an empty
// list means that no removal failed, also when the folder held no copies.
asio::awaitable<std::vector<std::pair<std::string, std::string>>> drop_session_copies(SqlServices& services,
                                                                                      fs::path folder) {
    auto inside = [folder] {
        std::vector<db::CopyEntry> out;
        for (auto& e : db::load_copies(db::copies_file()))
            if (db::path_within(e.worktree, folder)) out.push_back(std::move(e));
        return out;
    };
    // The list is taken in full before the first removal, as each removal works on the same copies
    // file.
    const auto entries = co_await services.runtime->run_blocking(std::move(inside));
    std::vector<std::pair<std::string, std::string>> failures;
    for (const auto& entry : entries) {
        auto removed = co_await remove_db_copy(services, entry.id);
        // A failure does not stop the loop, so one copy that cannot be dropped does not keep the
        // others in place.
        if (!removed) failures.emplace_back(db::copy_connection_name(entry), removed.error());
    }
    // Sent once for the whole folder, since remove_db_copy itself sends no event.
    emit_db_copies_changed(services);
    co_return failures;
}

}  // namespace trelvin::app::sql_workspace
