/*
 * Lists the recorded database copies for the page, each with its label, its orphan flag and its
 * size when that came in time. db_copies gathers the open tabs' folders, the connections and the
 * copy records, and estimate_copy_sizes sorts the measurable copies into one queue per server.
 * Spawned workers empty the queues and write into a Sizes block that they share with the list. The
 * list waits until all have settled or the deadline passes, then marks the block answered, after
 * which late results are dropped.
 */
#include "sql_workspace/copy_sizes.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "async/notifier.hpp"
#include "async/timeout.hpp"
#include "db/copies/names.hpp"
#include "db/copies/server.hpp"
#include "sql/redact.hpp"
#include "sql/sql_text.hpp"
#include "util/text.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using json::ordered_json;

namespace {

// One copy to measure, with its own copies of what the blocking job needs. The index is the
// entry's place in the list, so a size finds its view in whatever order the answers come.
struct Measure {
    std::size_t index = 0;
    db::CopyEntry entry;
    config::ConnectionConfig source;
    std::optional<std::string> password;
};

// What the measurements of one list share; they may outlive the list's
// answer (a server that never answers), so they own it.
struct Sizes {
    std::mutex mutex;  // "copy sizes"; held for one pop or one store
    std::vector<std::optional<std::uint64_t>> sizes;
    std::map<std::string, std::vector<Measure>> queues;  // by server, taken from the back
    // Measurements not yet settled, with or without a size; all_settled waits for 0.
    std::size_t left = 0;
    bool answered = false;
    async::Notifier settled;
};

// Takes integers only, of three widths; any other value gives no size, and a negative number
// counts as 0.
std::optional<std::uint64_t> from_value(const db::Value& v) {
    std::optional<std::int64_t> n;
    if (auto* a = std::get_if<std::int64_t>(&v)) n = *a;
    if (auto* b = std::get_if<std::int32_t>(&v)) n = *b;
    if (auto* c = std::get_if<std::int16_t>(&v)) n = *c;
    if (!n) return std::nullopt;
    return *n <= 0 ? 0 : static_cast<std::uint64_t>(*n);
}

// Blocking; `left` bounds the connect and the query.
std::optional<std::uint64_t> measure(const Measure& m, Clock::duration left) {
    const auto& e = m.entry;
    if (e.driver == sql::Driver::sqlite) {
        struct stat st {};
        if (::stat(e.name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }
    if (e.driver != sql::Driver::postgres && e.driver != sql::Driver::mysql) return std::nullopt;
    // Rounded up so that a rest under one millisecond does not become a zero limit. The connect
    // limit takes whole seconds: with 1300 ms left it gets 2 s and the query 1300 ms.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
    if (ms.count() <= 0) return std::nullopt;
    auto conn = db::connect_server(m.source, m.password, std::chrono::ceil<std::chrono::seconds>(ms), ms);
    if (!conn) return std::nullopt;
    // The name goes in as an escaped literal: the client has no bound reads.
    const std::string sql = e.driver == sql::Driver::postgres
                                ? "SELECT pg_database_size(" +
                                      sql::sql_literal(std::string_view(e.name), sql::Driver::postgres) +
                                      ")::bigint"
                                : "SELECT CAST(COALESCE(SUM(data_length + index_length), 0) AS SIGNED) FROM "
                                  "information_schema.TABLES WHERE table_schema = " +
                                      sql::sql_literal(std::string_view(e.name), sql::Driver::mysql);
    // Both queries cast to an integer because from_value takes nothing else: MySQL's SUM would
    // come as a decimal. COALESCE turns the NULL of a database without tables into 0.
    auto rows = (*conn)->fetch(sql, 1);
    if (!rows || rows->rows.empty() || rows->rows[0].empty()) return std::nullopt;
    return from_value(rows->rows[0][0]);
}

// Copies with the same driver, host and port share a queue, and with it the limit on workers. All
// SQLite files form one group.
std::string server_key(const config::ConnectionConfig& c) {
    if (c.driver == sql::Driver::sqlite) return "sqlite";
    return fmt::format("{}\n{}\n{}", sql::driver_name(c.driver), c.host.value_or(""),
                       c.port ? std::to_string(*c.port) : std::string());
}

// Takes the server's copies one after the other until none is left or the
// time is up.
asio::awaitable<void> measure_server(async::Runtime& runtime, std::shared_ptr<Sizes> shared, std::string key,
                                     Clock::time_point deadline) {
    for (;;) {
        std::optional<Measure> next;
        {
            // The lock ends with this block, before the co_await: a std::mutex must be unlocked by
            // the thread that locked it, and a coroutine may resume on another.
            std::lock_guard lock(shared->mutex);
            auto& queue = shared->queues[key];
            if (queue.empty() || shared->answered) co_return;
            next = std::move(queue.back());
            queue.pop_back();
        }
        const auto now = Clock::now();
        std::optional<std::uint64_t> size;
        // Past the deadline a copy is still taken and counted off, only without asking its server,
        // so that the queue drains and the count reaches 0.
        if (now < deadline) {
            auto job = [m = *next, left = deadline - now] { return measure(m, left); };
            size = co_await runtime.run_statement(std::move(job));
        }
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->answered && Clock::now() <= deadline) shared->sizes[next->index] = size;
            --shared->left;
        }
        // Notified outside the lock, so that a woken waiter does not find the mutex still held.
        shared->settled.notify_all();
    }
}

asio::awaitable<void> all_settled(std::shared_ptr<Sizes> shared) {
    for (;;) {
        // Registered before the count is read: a worker that finishes between the check and the
        // wait would otherwise notify nobody, and the wait could last until the time limit.
        auto registration = shared->settled.listen();
        {
            std::lock_guard lock(shared->mutex);
            if (shared->left == 0) co_return;
        }
        co_await registration.wait();
    }
}

}  // namespace

SizeLimits& copy_size_limits() {
    static SizeLimits limits;
    return limits;
}

// A missing error or size is written as null, so every object has the same keys; a null size means
// not measured, while 0 is a measured size.
ordered_json copy_view_json(const CopyView& v) {
    const auto& e = v.entry;
    ordered_json env = ordered_json::array();
    for (const auto& edit : e.env)
        // The lines carry the URL's password; the page needs only their shape.
        env.push_back(ordered_json{{"file", edit.file},
                                   {"original", sql::redact_text(edit.original, {})},
                                   {"written", sql::redact_text(edit.written, {})}});
    ordered_json out = ordered_json::object();
    out["id"] = e.id;
    out["source"] = e.source;
    out["name"] = e.name;
    out["driver"] = sql::driver_name(e.driver);
    out["worktree"] = util::from_utf8_lossy(e.worktree.string());
    out["space"] = util::from_utf8_lossy(e.space.string());
    out["agent"] = e.agent;
    out["state"] = db::copy_state_name(e.state);
    out["made"] = e.made;
    out["error"] = e.error ? ordered_json(*e.error) : ordered_json(nullptr);
    out["blockers"] = e.blockers;
    out["tracked"] = e.tracked;
    out["env"] = std::move(env);
    out["label"] = v.label;
    out["orphan"] = v.orphan;
    out["size"] = v.size ? ordered_json(*v.size) : ordered_json(nullptr);
    return out;
}

asio::awaitable<std::vector<CopyView>> estimate_copy_sizes(
    async::Runtime& runtime, std::vector<db::CopyEntry> entries, config::ConnectionMap connections,
    std::set<std::string> known_folders, std::shared_ptr<secrets::SecretBackend> secrets, SizeLimits limits) {
    // Taken before the passwords are read: if the store needs 500 of 2000 ms, 1500 are left for
    // measuring.
    const auto deadline = Clock::now() + limits.within;
    std::vector<CopyView> views;
    std::vector<Measure> wanted;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        CopyView view;
        view.label = db::copy_connection_name(e);
        view.orphan = !known_folders.contains(util::from_utf8_lossy(e.worktree.string()));
        auto source = connections.find(e.source);
        // Copies that are not ready, DuckDB copies and those whose source connection is gone are
        // listed without a size. The entry is copied here, so this must come before the move
        // below.
        if (source != connections.end() && e.state == db::CopyState::Ready && e.driver != sql::Driver::duckdb)
            wanted.push_back(Measure{i, e, source->second, std::nullopt});
        view.entry = std::move(e);
        views.push_back(std::move(view));
    }
    if (wanted.empty()) co_return views;

    // One read of the store per source; a failing store counts as no password.
    auto read = [secrets, wanted = std::move(wanted)]() mutable {
        std::map<std::string, std::optional<std::string>> by_source;
        for (auto& m : wanted) {
            if (m.entry.driver == sql::Driver::sqlite || !secrets) continue;
            auto it = by_source.find(m.entry.source);
            if (it == by_source.end()) {
                auto got = secrets->get(m.entry.source);
                it = by_source.emplace(m.entry.source, got ? *got : std::nullopt).first;
            }
            m.password = it->second;
        }
        // A captured variable is not moved on return by itself; without std::move the whole list
        // would be copied.
        return std::move(wanted);
    };
    auto measured = co_await runtime.run_blocking(std::move(read));

    auto shared = std::make_shared<Sizes>();
    shared->sizes.resize(views.size());
    shared->left = measured.size();
    std::map<std::string, std::size_t> per_key;
    {
        std::lock_guard lock(shared->mutex);
        // Filled backwards because the workers pop from the back: entries 0, 1, 2 are queued as 2,
        // 1, 0 and taken from 0 on.
        for (auto it = measured.rbegin(); it != measured.rend(); ++it) {
            auto key = server_key(it->source);
            ++per_key[key];
            shared->queues[key].push_back(std::move(*it));
        }
    }
    for (const auto& [key, count] : per_key) {
        // With a limit of 8, 20 copies get 8 workers and 3 copies get 3; a limit of 0 still gives
        // one. The workers hold the runtime by reference, so it must outlive them.
        const std::size_t workers = std::max<std::size_t>(1, std::min(count, limits.per_server));
        for (std::size_t w = 0; w < workers; ++w)
            runtime.spawn(measure_server(runtime, shared, key, deadline));
    }
    auto left = deadline - Clock::now();
    if (left > Clock::duration::zero()) (void)co_await async::with_timeout(all_settled(shared), left);
    std::lock_guard lock(shared->mutex);
    shared->answered = true;
    for (std::size_t i = 0; i < views.size(); ++i) views[i].size = shared->sizes[i];
    co_return views;
}

// The folders become the same lossy UTF-8 text that estimate_copy_sizes looks up, so both sides
// must convert alike. Without a session list the set is empty, and each copy then counts as an
// orphan.
asio::awaitable<std::set<std::string>> known_copy_folders(SqlServices& services) {
    std::set<std::string> known;
    if (!services.sessions) co_return known;
    // Archived tabs join once the archive keeps their folders.
    const auto tabs = co_await sessions::list_sessions(*services.sessions);
    for (const auto& tab : tabs) {
        auto held = co_await tab->state.read();
        if (held->space && !held->remote) known.insert(util::from_utf8_lossy(held->space->string()));
    }
    co_return known;
}

asio::awaitable<Answer> db_copies(SqlServices& services) {
    auto known = co_await known_copy_folders(services);
    auto config = co_await services.config->current();
    auto connections = config->connections;
    config.reset();
    auto load = [] { return db::load_copies(db::copies_file()); };
    auto entries = co_await services.runtime->run_blocking(std::move(load));
    auto views = co_await estimate_copy_sizes(*services.runtime, std::move(entries), std::move(connections),
                                              std::move(known), services.secrets, copy_size_limits());
    ordered_json out = ordered_json::array();
    for (const auto& v : views) out.push_back(copy_view_json(v));
    co_return out;
}

}  // namespace trelvin::app::sql_workspace
