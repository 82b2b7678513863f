/*
 * Runs statements through the runner and keeps what a test needs to judge the outcome.
 * Fixture::run wraps the open database in a GuardedDatabase and hands it to run_statement with the
 * test's gate and log; the gate then holds what was asked, the log what was recorded, and
 * stored_image finds the kept image by the undo id in a record. Fixture::open has to succeed
 * first, since the other methods use the database and session store it sets. RecordingDatabase can
 * be put between the runner and a real database to see which texts were sent.
 */
#pragma once
// What the statement runner's tests share: a scripted gate, a recording
// write log, a database that records what it is asked, and a fixture with
// a real sessions.db for undo images.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "db/open_database.hpp"
#include "db/runner.hpp"
#include "error/try.hpp"
#include "session/store.hpp"
#include "session/undo_store.hpp"
#include "sql/rollback_sql.hpp"
#include "testing/db_servers.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db::testing {

// Each request overwrites the last_ fields while `asked` counts up, so a gate shared by several
// runs describes only the latest request. The optional fields are also empty before the first one,
// so check `asked` before reading meaning into them.
class ScriptedGate final : public ApprovalGate {
public:
    explicit ScriptedGate(bool answer) : answer(answer) {}
    boost::asio::awaitable<bool> request_approval(calls::CallContext, std::string, std::string sql,
                                                  sql::StatementKind, std::optional<std::uint64_t> estimate,
                                                  std::optional<std::string> reason,
                                                  std::optional<WritePreview> preview) override {
        ++asked;
        last_sql = sql;
        last_estimate = estimate;
        last_reason = reason;
        last_preview = preview;
        co_return answer;
    }
    bool answer;
    int asked = 0;
    std::string last_sql;
    std::optional<std::uint64_t> last_estimate;
    std::optional<std::string> last_reason;
    std::optional<WritePreview> last_preview;
};

// Records stay in the order they were appended, so a test that shares one log between runs can
// address them by index.
class RecordingLog final : public WriteLog {
public:
    void append_audit(const AuditRecord& record) override { records.push_back(record); }
    std::vector<AuditRecord> records;
};

// Members are destroyed in reverse order: the store and the database go before the runtime, and
// the home directory goes last.
struct Fixture {
    trelvin::testing::TestHome home;
    async::Runtime rt;
    std::shared_ptr<Database> db;
    session::SessionStore sessions;

    void open(const std::string& name, config::ConnectionConfig config,
              std::shared_ptr<secrets::SecretBackend> secrets = nullptr, OpenSettings settings = {}) {
        auto opened = rt.block_on(
            open_connection(rt, name, std::move(config), std::move(secrets), std::move(settings)));
        ASSERT_TRUE(opened) << opened.error().message();
        db = *opened;
        auto store = session::open_session_store(home.root() / "config");
        ASSERT_TRUE(store) << store.error().message();
        sessions = *store;
    }
    // Goes straight to the database, past policy, gate and log. Tests use it to set up tables,
    // check them and run restore statements without adding records.
    sql::QueryResult rows(const std::string& sql) {
        auto r = rt.block_on(db->query(sql, 10000));
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
        return r ? *r : sql::QueryResult{};
    }
    Result<sql::QueryResult> run(const std::string& sql, ApprovalGate& gate, std::shared_ptr<WriteLog> log,
                                 bool with_store = true, sql::Policy policy = {}) {
        // The guarded name is "main" whatever name the connection was opened under.
        GuardedDatabase g{std::move(policy), "main", db};
        RunOptions o;
        o.log = std::move(log);
        o.context.origin = calls::Origin::Agent;
        // Without a store the runner still runs, but tells the gate that undo is not available.
        if (with_store) o.store = std::make_shared<session::SessionUndoStore>(rt, sessions.pool);
        return rt.block_on(run_statement(g, sql, gate, std::move(o)));
    }
    // A missing row, a database error and JSON that does not parse all give an empty optional.
    std::optional<sql::Image> stored_image(std::int64_t id) {
        auto r = sessions.pool->with([&](sqlite::Connection& c) -> Result<std::string> {
            auto st = TRY(c.prepare("SELECT image FROM undo_images WHERE id = ?"));
            TRY_VOID(st.bind(1, id));
            if (!TRY(st.step())) return std::unexpected(CoreError::database("no image"));
            // Copied into a string because the column text belongs to the statement, which ends
            // with this lambda.
            return std::string(st.column_text(0));
        });
        if (!r) return std::nullopt;
        auto image = sql::image_from_json(*r);
        return image ? std::optional<sql::Image>(*image) : std::nullopt;
    }
};

// The test's secrets: the server's password for the connection `name`.
inline std::shared_ptr<MapSecrets> password_of(const std::string& name, const Server& server) {
    return std::make_shared<MapSecrets>(std::map<std::string, std::string>{{name, server.password}});
}

// A new DuckDB file in the test's home, opened as the connection duck.
inline void open_duckdb_file(Fixture& f) {
    // An ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    config::ConnectionConfig c;
    c.driver = sql::Driver::duckdb;
    c.database = (f.home.root() / "app.duckdb").string();
    duckdb_database made = nullptr;
    ASSERT_EQ(duckdb_open(c.database.c_str(), &made), DuckDBSuccess);
    // Closed before the fixture opens the file, so two instances do not hold it at once.
    duckdb_close(&made);
    f.open("duck", c);
}

// Forwards to the real database and keeps every text it is asked to run, so
// a test can tell whether the catalog was asked.
class RecordingDatabase final : public Database {
public:
    explicit RecordingDatabase(std::shared_ptr<Database> inner) : inner_(std::move(inner)) {}
    sql::Driver driver() const override { return inner_->driver(); }
    bool read_only() const override { return inner_->read_only(); }
    boost::asio::awaitable<Result<sql::QueryResult>> query(std::string sql, std::uint64_t limit) override {
        // Recorded before the text is moved on, so a statement that fails is listed too.
        queries.push_back(sql);
        co_return co_await inner_->query(std::move(sql), limit);
    }
    boost::asio::awaitable<CheckedRead> query_checked(std::string sql, std::uint64_t limit,
                                                      ReadCheck check) override {
        queries.push_back(sql);
        co_return co_await inner_->query_checked(std::move(sql), limit, std::move(check));
    }
    boost::asio::awaitable<Result<sql::QueryResult>> query_as_write(std::string sql,
                                                                    std::uint64_t limit) override {
        queries.push_back(sql);
        co_return co_await inner_->query_as_write(std::move(sql), limit);
    }
    boost::asio::awaitable<Result<sql::QueryResult>> preview_write(std::string sql, std::string after_sql,
                                                                   std::uint64_t cap) override {
        // Only the write itself is kept; after_sql is forwarded without being recorded.
        queries.push_back(sql);
        co_return co_await inner_->preview_write(std::move(sql), std::move(after_sql), cap);
    }
    boost::asio::awaitable<void> close() override { co_await inner_->close(); }

    std::vector<std::string> queries;

private:
    std::shared_ptr<Database> inner_;
};

}  // namespace trelvin::db::testing
