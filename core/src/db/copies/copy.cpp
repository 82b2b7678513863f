/*
 * Copies a connection's database for a worktree and later drops that copy, once checks show it is
 * the recorded one. make_copy chooses by driver between a PostgreSQL template or dump, a MySQL
 * dump and an SQLite VACUUM INTO. A copy made this way carries a mark (a database comment, a mark
 * table or an application_id), which check_and_drop reads back before it removes anything. The
 * outcome becomes the entry's state and is saved under copies_path, where drop_copy looks it up.
 * Blocking database work runs through rt.run_blocking, while the dump pipeline is awaited.
 */
#include "db/copies/copy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <variant>

#include "db/copies/env.hpp"
#include "db/copies/pipeline.hpp"
#include "db/copies/server.hpp"
#include "db/tool_lookup.hpp"
#include "sql/sql_text.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// failed text, or the blockers (empty: ready).
using Outcome = std::variant<std::string, std::vector<std::string>>;
const Outcome kReady = std::vector<std::string>{};

std::string pg_id(const std::string& n) { return sql::quote_identifier(n, sql::Driver::postgres); }
std::string my_id(const std::string& n) { return sql::quote_identifier(n, sql::Driver::mysql); }

Outcome pg_copy(const CopyEntry& entry, const CopyRequest& r, std::optional<std::string>& dump_after) {
    auto conn = connect_server(r.config, r.password);
    if (!conn) return conn.error();
    auto& c = **conn;
    const std::string& source = r.config.database;
    if (!r.dump) {
        auto clients = connected_clients(c, source);
        // PostgreSQL refuses to use a database as a template while other sessions are connected to
        // it, so those clients are returned as blockers rather than as a failure.
        if (!clients.empty()) return clients;
        auto made =
            c.command(fmt::format("CREATE DATABASE {} TEMPLATE {}", pg_id(entry.name), pg_id(source)));
        if (made) {
            // check_and_drop later compares this comment with the entry's id and refuses the drop
            // without it.
            if (auto e = comment_copy_database(c, entry)) return *e;
            return kReady;
        }
        // A client may have connected between the first look and the command. Asking again reports
        // it as a blocker instead of showing the server's error.
        clients = connected_clients(c, source);
        if (!clients.empty()) return clients;
        return first_line(error_text(made.error()));
    }
    auto version = first_value(c, "SHOW server_version_num");
    // The server gives its version as one number, 160002 for 16.2. It stays 0 when the query fails
    // or gives null.
    int num = version && *version ? std::atoi((*version)->c_str()) : 0;
    auto dump = find_pg_tool("pg_dump", num);
    auto restore = find_pg_tool("pg_restore", num);
    if (!dump || !restore)
        return std::string("pg_dump and pg_restore were not found (Postgres.app or `brew install libpq`)");
    // The database is created empty for pg_restore to fill. It is marked before the load, so a
    // half-loaded copy can already be recognised and dropped.
    auto made = c.command("CREATE DATABASE " + pg_id(entry.name));
    if (!made) return first_line(error_text(made.error()));
    if (auto e = comment_copy_database(c, entry)) return *e;
    // Both paths travel in one string, which make_copy splits at the first newline.
    dump_after = *dump + "\n" + *restore;  // the pipeline runs awaited, outside this blocking step
    return kReady;
}

Outcome mysql_prepare(const CopyEntry& entry, const CopyRequest& r) {
    // Checked before anything is created, so a missing tool leaves nothing behind on the server.
    if (!find_mysql_tool_pair()) return std::string("Not available for MySQL yet: mysqldump was not found");
    auto conn = connect_server(r.config, r.password);
    if (!conn) return conn.error();
    // The order matters: the table needs the database, and the row needs the table. The id in that
    // row is what check_and_drop compares before a drop.
    for (const auto& sql :
         {"CREATE DATABASE " + my_id(entry.name),
          fmt::format("CREATE TABLE {}._trelvin_copy (id VARCHAR(64) NOT NULL)", my_id(entry.name)),
          fmt::format("INSERT INTO {}._trelvin_copy VALUES ('{}')", my_id(entry.name), entry.id)}) {
        auto done = (*conn)->command(sql);
        if (!done) return first_line(error_text(done.error()));
    }
    return kReady;
}

// A best effort after a failed load: errors are ignored, because the entry is saved as Failed and
// drop_copy can try again later.
void drop_database(const CopyRequest& r, const std::string& name) {
    auto conn = connect_server(r.config, r.password);
    if (!conn) return;
    (void)(*conn)->command("DROP DATABASE " +
                           sql::quote_identifier(name, r.config.driver == sql::Driver::mysql
                                                           ? sql::Driver::mysql
                                                           : sql::Driver::postgres));
}

Outcome sqlite_copy(const CopyEntry& entry, const CopyRequest& r) {
    fs::path copy = entry.name;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone also counts as
    // existing.
    if (fs::symlink_status(copy, ec).type() != fs::file_type::not_found && !ec)
        return fmt::format("{} already exists; Trelvin does not overwrite it", entry.name);
    auto id = read_application_id(r.config.database);
    if (!id) return id.error();
    // Zero is SQLite's default for this field. The copy's mark is written to the same field, which
    // would replace a value the source had set.
    if (*id != 0)
        return std::string(
            "this SQLite file sets its own application_id, so a copy could not be told apart; not copied");
    if (copy.has_parent_path()) {
        fs::create_directories(copy.parent_path(), ec);
        if (ec) return ec.message();
        auto parent = copy.parent_path();
        // The pattern "*" makes git ignore everything in .trelvin/db, the .gitignore itself
        // included.
        if (parent.filename() == "db" && parent.parent_path().filename() == ".trelvin")
            std::ofstream(parent / ".gitignore", std::ios::binary) << "*\n";
    }
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = r.config.database;
    auto src = connect_client(client_params(c, std::nullopt, std::chrono::seconds(10)));
    if (!src) return first_line(error_text(src.error()));
    std::string quoted;
    // The path goes into an SQL string literal, so each quote is doubled: it's.db becomes
    // it''s.db.
    for (char ch : entry.name) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    // VACUUM INTO writes a consistent snapshot that includes changes still in the write-ahead log,
    // so no side files have to be copied.
    auto vac = (*src)->command("VACUUM INTO '" + quoted + "'");
    if (!vac) return first_line(error_text(vac.error()));
    src->reset();
    // From here `c` names the copy, so the mark below goes into the copy and not into the source.
    c.database = entry.name;
    auto dst = connect_client(client_params(c, std::nullopt, std::chrono::seconds(10)));
    if (!dst) return first_line(error_text(dst.error()));
    auto mark = (*dst)->command(fmt::format("PRAGMA application_id = {}", kSqliteCopyMark));
    if (!mark) return first_line(error_text(mark.error()));
    return kReady;
}

// The parameters are references, some to temporaries of the call, so the caller has to await this
// in the same expression that calls it.
asio::awaitable<std::optional<std::string>> run_server_pipeline(const CopyEntry& entry, const CopyRequest& r,
                                                                const std::string& dump_tool,
                                                                const std::string& load_tool) {
    // Declared at the top so that the folder outlives the pipeline: both tools are given the path
    // of the password file in it.
    std::optional<PasswordFolder> pw;
    if (r.password) {
        auto text = r.config.driver == sql::Driver::postgres ? pgpass_line(*r.password)
                                                             : mysql_option_file(*r.password);
        if (!text) co_return text.error();
        auto f = PasswordFolder::write(*text);
        if (!f) co_return f.error();
        pw = std::move(*f);
    }
    std::optional<fs::path> file = pw ? std::optional<fs::path>(pw->file()) : std::nullopt;
    process::Command producer, consumer;
    producer.program = dump_tool;
    consumer.program = load_tool;
    producer.env = consumer.env = process::Environment::current();
    if (r.config.driver == sql::Driver::postgres) {
        // -Fc selects pg_dump's custom format, which pg_restore reads. The producer is pointed at
        // the source and the consumer at the copy; swapping them would load into the source.
        producer.args.push_back("-Fc");
        pg_client_args(producer, r.config, file, r.config.database);
        pg_client_args(consumer, r.config, file, entry.name);
    } else {
        mysql_client_args(producer, r.config, file);
        // --single-transaction reads transactional tables from one snapshot without locking them.
        // --routines is needed because mysqldump leaves stored routines out by default. "--" ends
        // the options, so the name after it is taken as a database.
        producer.args.insert(producer.args.end(),
                             {"--single-transaction", "--routines", "--triggers", "--", r.config.database});
        mysql_client_args(consumer, r.config, file);
        consumer.args.insert(consumer.args.end(), {"--", entry.name});
    }
    co_return co_await run_dump_pipeline(std::move(producer), std::move(consumer));
}

// The names end up on the command lines of the dump and load tools, where a leading "-" could be
// read as an option.
bool refused_name(const std::string& n) { return !n.empty() && n.front() == '-'; }

}  // namespace

asio::awaitable<CopyEntry> make_copy(async::Runtime& rt, CopyEntry entry, fs::path copies_path,
                                     CopyRequest r) {
    Outcome outcome = kReady;
    const auto driver = r.config.driver;
    if (driver == sql::Driver::duckdb) {
        outcome = std::string("data files are read in place, not copied");
    } else if (driver != sql::Driver::sqlite &&
               (refused_name(r.config.database) || refused_name(entry.name))) {
        outcome = std::string("a database name beginning with \"-\" is not copied");
    } else if (driver == sql::Driver::sqlite) {
        fs::path source = r.config.database;
        bool tracked = false;
        if (path_within(source, r.space))
            tracked = co_await git_tracks_file(r.space, source.lexically_relative(r.space).string());
        // A file tracked by git is already checked out in the worktree, so nothing is copied. The
        // outcome stays kReady, and the tracked flag later keeps check_and_drop from deleting the
        // file.
        if (tracked) {
            entry.tracked = true;
        } else {
            auto job = [entry, r] { return sqlite_copy(entry, r); };
            outcome = co_await rt.run_blocking(std::move(job));
        }
    } else {
        std::optional<std::string> tools;
        // `tools` is captured by reference. It lives in this coroutine's frame, which waits for
        // the job to finish before reading it.
        auto job = [entry, r, &tools]() -> Outcome {
            if (r.config.driver == sql::Driver::postgres) return pg_copy(entry, r, tools);
            auto o = mysql_prepare(entry, r);
            std::string mysql;
            // This is set even when mysql_prepare failed; the test of `made` below keeps the
            // pipeline from running then.
            if (auto dump = find_mysql_tool_pair(&mysql)) tools = *dump + "\n" + mysql;
            return o;
        };
        outcome = co_await rt.run_blocking(std::move(job));
        bool made = std::holds_alternative<std::vector<std::string>>(outcome) &&
                    std::get<std::vector<std::string>>(outcome).empty();
        // A PostgreSQL template copy is complete at this point and leaves `tools` empty, so it
        // skips the pipeline.
        if (made && tools) {
            auto nl = tools->find('\n');
            auto failed = co_await run_server_pipeline(entry, r, tools->substr(0, nl), tools->substr(nl + 1));
            if (failed) {
                // Only a database created by this very call gets here, which is why it is dropped
                // without the mark checks.
                auto drop = [r, name = entry.name] { drop_database(r, name); };
                co_await rt.run_blocking(std::move(drop));
                outcome = *failed;
            }
        }
    }
    if (auto* text = std::get_if<std::string>(&outcome)) {
        entry.state = CopyState::Failed;
        entry.error = *text;
    } else if (auto& list = std::get<std::vector<std::string>>(outcome); !list.empty()) {
        entry.state = CopyState::Blocked;
        entry.blockers = list;
    } else {
        entry.state = CopyState::Ready;
        // Env files are rewritten only for a ready copy. The edits are kept in the entry so that
        // drop_copy can undo them.
        entry.env = co_await rewrite_env_files(r.worktree, r.config, copy_connection_config(entry, r.config));
    }
    // Failed and blocked entries are saved too, since drop_copy refuses an id it has no record of.
    save_copies(copies_path, entry);
    co_return entry;
}

namespace {

std::string refusal(const std::string& name, const char* reason) {
    return fmt::format("{} is not dropped: {}. Trelvin only drops what it made.", name, reason);
}

// Whether a failed attempt left its copy behind; unknown counts as yes.
bool copy_exists(const CopyEntry& e, const config::ConnectionConfig& source,
                 const std::optional<std::string>& pw) {
    if (e.driver == sql::Driver::duckdb) return false;
    if (e.driver == sql::Driver::sqlite) {
        std::error_code ec;
        (void)fs::symlink_status(e.name, ec);
        return !ec;
    }
    auto conn = connect_server(source, pw);
    // With no connection the answer is yes, so check_and_drop runs and reports the error, and the
    // record is not removed while a database may remain.
    if (!conn) return true;
    auto sql = e.driver == sql::Driver::postgres
                   ? "SELECT 1 FROM pg_database WHERE datname = " +
                         sql::sql_literal(std::string_view(e.name), sql::Driver::postgres)
                   : "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                         sql_literal(std::string_view(e.name), sql::Driver::mysql);
    auto rows = (*conn)->fetch(sql, 1);
    return !rows || !rows->rows.empty();
}

// The checks and the drop; nothing on success.
std::optional<std::string> check_and_drop(const CopyEntry& e, const config::ConnectionConfig& source,
                                          const std::optional<std::string>& pw) {
    if (e.driver == sql::Driver::duckdb) return refusal(e.name, "DuckDB connections are never copied");
    if (e.driver == sql::Driver::sqlite) {
        if (!path_within(e.name, e.worktree) || e.name == source.database)
            return refusal(e.name, "it is not inside its worktree");
        std::error_code gone_ec;
        // Gone with its worktree: nothing is left to drop, so only the
        // record goes.
        const bool gone = fs::symlink_status(e.name, gone_ec).type() == fs::file_type::not_found;
        // For a tracked file nothing is deleted and success is returned, so the caller goes on to
        // undo the env edits and remove the record.
        if (!e.tracked && !gone) {
            auto id = read_application_id(e.name);
            // An id that cannot be read is treated like a wrong one: the file stays.
            if (!id || *id != kSqliteCopyMark) return refusal(e.name, "its application_id is not Trelvin's");
            std::error_code ec;
            // SQLite's side files go too, since a leftover journal could be applied to a new
            // database of the same name. A missing one is no error.
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(e.name + suffix, ec);
        }
        return std::nullopt;
    }
    // The name is tested before any connection is made, and the source database itself is refused
    // even if its name carries the mark.
    if (e.name.find(kCopyMarker) == std::string::npos || e.name == source.database)
        return refusal(e.name, "its name lacks the __tv_ mark");
    const bool pg = e.driver == sql::Driver::postgres;
    {
        auto conn = connect_server(source, pw);
        if (!conn) return conn.error();
        if (pg) {
            auto v = first_value(
                **conn, "SELECT shobj_description(oid, 'pg_database') FROM pg_database WHERE datname = " +
                            sql::sql_literal(std::string_view(e.name), sql::Driver::postgres));
            if (!v) return v.error();
            // The comment must match exactly: for id "7" it is "trelvin-copy 7". A database
            // without a comment gives null, which never matches.
            if (*v != "trelvin-copy " + e.id) return refusal(e.name, "its comment is not Trelvin's");
        } else {
            auto v = first_value(**conn, fmt::format("SELECT id FROM {}._trelvin_copy", my_id(e.name)));
            // A failed query counts as a missing mark here, because a database without the table
            // makes the SELECT fail.
            if (!v || *v != e.id) return refusal(e.name, "it has no Trelvin mark table");
        }
    }
    auto conn = connect_server(source, pw);
    if (!conn) return conn.error();
    auto dropped = (*conn)->command("DROP DATABASE " + (pg ? pg_id(e.name) : my_id(e.name)));
    if (!dropped) return fmt::format("dropping {}: {}", e.name, first_line(error_text(dropped.error())));
    return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<std::string>> drop_copy(async::Runtime& rt, fs::path copies_path,
                                                      std::string id, config::ConnectionConfig source,
                                                      std::optional<std::string> password) {
    auto entry = find_copy(copies_path, id);
    if (!entry) co_return std::string("Trelvin has no record of making that copy, so it is not dropped.");
    const auto e = *entry;
    bool nothing_made = e.state == CopyState::Blocked || e.state == CopyState::Skipped;
    // A failed attempt whose name another record holds made nothing: what
    // stands there is that record's copy and must not be dropped with this one.
    auto held_by_other = [&] {
        auto list = load_copies(copies_path);
        return std::any_of(list.begin(), list.end(), [&](const CopyEntry& o) {
            return o.id != e.id && o.driver == e.driver && o.name == e.name;
        });
    };
    // This test comes before copy_exists, which looks only at the name and would take another
    // record's copy for this one's.
    if (e.state == CopyState::Failed && held_by_other()) {
        nothing_made = true;
    } else if (e.state == CopyState::Failed) {
        auto job = [e, source, password] { return copy_exists(e, source, password); };
        nothing_made = !(co_await rt.run_blocking(std::move(job)));
    }
    if (!nothing_made) {
        auto job = [e, source, password] { return check_and_drop(e, source, password); };
        auto failed = co_await rt.run_blocking(std::move(job));
        // A refused or failed drop returns with the record and the env edits untouched, so the
        // same id can be tried again.
        if (failed) co_return failed;
        std::error_code ec;
        // When the worktree is gone there are no env files left to restore, and only the record is
        // removed.
        if (!fs::is_directory(e.worktree, ec)) {
            remove_copy_entry(copies_path, id);
            co_return std::nullopt;
        }
    }
    // The edits are undone before the record goes, because the record is where they are stored.
    restore_env_edits(e.env);
    remove_copy_entry(copies_path, id);
    co_return std::nullopt;
}

}  // namespace trelvin::db
