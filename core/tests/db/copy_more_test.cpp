// Database copies, the unhappy paths: a load or dump that fails after the
// copy database was made, drops of entries that never made anything, and
// SQLite sources that are not copied by writing a file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "async/runtime.hpp"
#include "db/copies/copy.hpp"
#include "db/copies/pipeline.hpp"
#include "db/copies/server.hpp"
#include "testing/db_servers.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;
using namespace trelvin::db::testing;

using trelvin::testing::slurp;
using trelvin::testing::spit;
using trelvin::testing::TempDir;

// Whether the server holds a database of that name (asked beside the code).
bool server_has_database(const Server& s, const std::string& name) {
    auto conn = connect_server(server_config(s, ""), s.password);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error());
    if (!conn) return false;
    auto sql = s.driver == sql::Driver::postgres
                   ? "SELECT 1 FROM pg_database WHERE datname = '" + name + "'"
                   : "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + name + "'";
    auto v = first_value(**conn, sql);
    EXPECT_TRUE(v) << (v ? "" : v.error());
    return v && *v;
}

class DbCopyMore : public ::testing::Test {
protected:
    CopyRequest request(config::ConnectionConfig config, std::optional<std::string> password) {
        CopyRequest r;
        r.connection = "app";
        r.config = std::move(config);
        r.password = std::move(password);
        r.space = (dir_.path() / "space").string();
        r.worktree = dir_.path() / "wt";
        r.agent = "Agent " + std::to_string(::getpid());
        fs::create_directories(r.worktree);
        return r;
    }
    CopyEntry make(const CopyRequest& r) {
        return rt_.block_on(make_copy(rt_, prepare_copy_entry(file_, r), file_, r));
    }
    std::optional<std::string> drop(const CopyEntry& e, const CopyRequest& r) {
        return rt_.block_on(drop_copy(rt_, file_, e.id, r.config, r.password));
    }
    // An entry as a copy job would have left it, with one rewritten .env line.
    CopyEntry stored(const CopyRequest& r, CopyState state, std::string name) {
        CopyEntry e;
        e.id = "00112233445566aa";
        e.source = r.connection;
        e.name = std::move(name);
        e.driver = r.config.driver;
        e.worktree = r.worktree;
        e.space = r.space;
        e.agent = r.agent;
        e.state = state;
        e.made = 1;
        spit(r.worktree / ".env", "A=1\nDATABASE_URL=copy\n");
        e.env = {{(r.worktree / ".env").string(), "DATABASE_URL=source", "DATABASE_URL=copy"}};
        save_copies(file_, e);
        return e;
    }

    TempDir dir_;
    fs::path file_ = dir_.path() / "db-copies.json";
    async::Runtime rt_;
};

// A CHECK calling a SQL function whose body names another function without
// its schema: pg_dump succeeds, pg_restore (which empties search_path)
// fails while loading the rows.
TEST_F(DbCopyMore, PostgresRestoreFailureDropsTheCopy) {
    TRELVIN_REQUIRE_SERVER(s, pg_server, "PostgreSQL");
    ScratchDatabase db(*s);
    db.exec("CREATE FUNCTION small(x int) RETURNS bool LANGUAGE sql AS 'SELECT x < 100'");
    db.exec("CREATE FUNCTION fits(x int) RETURNS bool LANGUAGE sql AS 'SELECT small(x)'");
    db.exec("CREATE TABLE t(x int CHECK (fits(x)))");
    db.exec("INSERT INTO t VALUES (42)");
    auto r = request(db.config(), s->password);
    r.dump = true;
    const std::string env =
        "DATABASE_URL=postgres://" + s->host + ":" + std::to_string(s->port) + "/" + db.name() + "\n";
    spit(r.worktree / ".env", env);

    auto entry = make(r);
    ASSERT_EQ(entry.state, CopyState::Failed);
    ASSERT_TRUE(entry.error);
    EXPECT_TRUE(entry.error->starts_with("pg_restore:")) << *entry.error;
    EXPECT_NE(entry.error->find("small"), std::string::npos) << *entry.error;
    EXPECT_EQ(entry.error->find('\n'), std::string::npos);
    EXPECT_FALSE(server_has_database(*s, entry.name));
    EXPECT_EQ(slurp(r.worktree / ".env"), env);
    auto saved = find_copy(file_, entry.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, entry);

    // Nothing is left, so the failed entry drops without a fuss.
    EXPECT_EQ(drop(entry, r), std::nullopt);
    EXPECT_FALSE(find_copy(file_, entry.id));
}

// The copy database is made first; a source the dump program cannot read
// must not leave it behind.
TEST_F(DbCopyMore, DumpFailureDropsTheCopy) {
    struct Case {
        const char* what;
        std::optional<Server> (*server)();
    };
    int ran = 0;
    for (const Case& c : {Case{"PostgreSQL", pg_server}, Case{"MariaDB", mysql_server}}) {
        SCOPED_TRACE(c.what);
        auto s = c.server();
        if (!s) continue;
        ++ran;
        const auto missing = unique_name("trelvin_gone");
        auto r = request(server_config(*s, missing), s->password);
        r.dump = true;
        auto entry = make(r);
        EXPECT_EQ(entry.state, CopyState::Failed);
        EXPECT_NE(entry.error.value_or("").find(missing), std::string::npos) << entry.error.value_or("");
        EXPECT_FALSE(server_has_database(*s, entry.name));
        EXPECT_EQ(drop(entry, r), std::nullopt);
        EXPECT_TRUE(load_copies(file_).empty());
    }
    if (ran == 0)
        GTEST_SKIP() << "neither PostgreSQL nor MariaDB is running here (scripts/test starts them and sets "
                        "TRELVIN_TEST_*_HOST/PORT/USER/PASSWORD)";
}

// A server nobody listens on: any attempt to reach it would show as a
// "could not reach the server" failure.
TEST_F(DbCopyMore, DropsThatNeedNoServer) {
    struct Case {
        const char* what;
        sql::Driver driver;
        CopyState state;
        bool dropped;
    };
    const Case cases[] = {
        {"blocked", sql::Driver::postgres, CopyState::Blocked, true},
        {"skipped", sql::Driver::mysql, CopyState::Skipped, true},
        {"failed sqlite, no file", sql::Driver::sqlite, CopyState::Failed, true},
        // Unknown counts as existing: the drop stops and changes nothing.
        {"failed, server unreachable", sql::Driver::postgres, CopyState::Failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config::ConnectionConfig src;
        src.driver = c.driver;
        src.host = "127.0.0.1";
        src.port = 1;
        src.user = "nobody";
        src.database = c.driver == sql::Driver::sqlite ? (dir_.path() / "src.db").string() : "app";
        auto r = request(src, "secret");
        auto name = c.driver == sql::Driver::sqlite ? (r.worktree / ".trelvin" / "db" / "src.db").string()
                                                    : "app__tv_agent";
        auto e = stored(r, c.state, name);
        auto result = drop(e, r);
        if (c.dropped) {
            EXPECT_EQ(result, std::nullopt);
            EXPECT_EQ(slurp(r.worktree / ".env"), "A=1\nDATABASE_URL=source\n");
            EXPECT_FALSE(find_copy(file_, e.id));
        } else {
            EXPECT_TRUE(result.value_or("").starts_with("could not reach the server: "))
                << result.value_or("");
            EXPECT_EQ(result.value_or("").find("secret"), std::string::npos);
            EXPECT_EQ(slurp(r.worktree / ".env"), "A=1\nDATABASE_URL=copy\n");
            EXPECT_EQ(find_copy(file_, e.id), e);
            remove_copy_entry(file_, e.id);
        }
    }
}

TEST_F(DbCopyMore, FailedEntryWhoseDatabaseNeverExistedDrops) {
    int ran = 0;
    for (auto s : {pg_server(), mysql_server()}) {
        if (!s) continue;
        ++ran;
        SCOPED_TRACE(s->driver == sql::Driver::postgres ? "PostgreSQL" : "MariaDB");
        auto r = request(server_config(*s, "app"), s->password);
        auto e = stored(r, CopyState::Failed, unique_name("app__tv_never"));
        EXPECT_EQ(drop(e, r), std::nullopt);
        EXPECT_EQ(slurp(r.worktree / ".env"), "A=1\nDATABASE_URL=source\n");
        EXPECT_FALSE(find_copy(file_, e.id));
    }
    if (ran == 0)
        GTEST_SKIP() << "neither PostgreSQL nor MariaDB is running here (scripts/test starts them and sets "
                        "TRELVIN_TEST_*_HOST/PORT/USER/PASSWORD)";
}

TEST_F(DbCopyMore, MariadbCopyWithoutItsMarkTableIsNotDropped) {
    TRELVIN_REQUIRE_SERVER(s, mysql_server, "MariaDB");
    ScratchDatabase db(*s);
    auto r = request(db.config(), s->password);
    auto entry = make(r);
    ASSERT_EQ(entry.state, CopyState::Ready) << entry.error.value_or("");
    auto copy = connect_client(
        client_params(copy_connection_config(entry, r.config), s->password, std::chrono::seconds(10)));
    ASSERT_TRUE(copy) << copy.error().message();
    const std::string refused =
        entry.name + " is not dropped: it has no Trelvin mark table. Trelvin only drops what it made.";
    for (const char* sql : {"UPDATE _trelvin_copy SET id = 'ffffffffffffffff'", "DROP TABLE _trelvin_copy"}) {
        SCOPED_TRACE(sql);
        ASSERT_TRUE((*copy)->command(sql));
        EXPECT_EQ(drop(entry, r), refused);
        EXPECT_TRUE(server_has_database(*s, entry.name));
        EXPECT_EQ(find_copy(file_, entry.id), entry);
    }
    ASSERT_TRUE((*copy)->command("CREATE TABLE _trelvin_copy (id VARCHAR(64) NOT NULL)"));
    ASSERT_TRUE((*copy)->command("INSERT INTO _trelvin_copy VALUES ('" + entry.id + "')"));
    copy->reset();
    EXPECT_EQ(drop(entry, r), std::nullopt);
    EXPECT_FALSE(server_has_database(*s, entry.name));
}

// A role that may not connect to "postgres" is let in on template1. The
// password, when it shows in the driver's text, is masked.
// A line feed in a password (one from a repository's .env, say) would end
// the value and add options of its own choosing; such passwords are
// refused, others are written escaped.
TEST(DbCopyPasswordFiles, ControlCharactersAreRefused) {
    for (const std::string& password : {std::string("x\n[client]\nplugin-dir=/tmp"), std::string("x\ry"),
                                        std::string("x\0y", 3), std::string("x\x7f")}) {
        auto pg = pgpass_line(password);
        ASSERT_FALSE(pg);
        EXPECT_EQ(pg.error(), kControlCharacterInPassword);
        auto my = mysql_option_file(password);
        ASSERT_FALSE(my);
        EXPECT_EQ(my.error(), kControlCharacterInPassword);
    }
    EXPECT_EQ(pgpass_line("a:b\\c"), "*:*:*:*:a\\:b\\\\c\n");
    EXPECT_EQ(mysql_option_file("say \"hi\""), "[client]\npassword=\"say \\\"hi\\\"\"\n");
}

TEST(DbCopyServerAccess, PostgresFallsBackToTemplate1AndMasksThePassword) {
    TRELVIN_REQUIRE_SERVER(s, pg_server, "PostgreSQL");
    auto admin = connect_server(server_config(*s, ""), s->password);
    ASSERT_TRUE(admin) << admin.error();
    const auto role = unique_name("trelvin_role");
    const std::string secret = "pw_" + role;
    ASSERT_TRUE((*admin)->command("CREATE ROLE " + role + " LOGIN PASSWORD '" + secret + "'"));
    ASSERT_TRUE((*admin)->command("REVOKE CONNECT ON DATABASE postgres FROM PUBLIC"));
    struct Restore {
        ClientConnection& c;
        std::string role;
        ~Restore() {
            (void)c.command("GRANT CONNECT ON DATABASE postgres TO PUBLIC");
            (void)c.command("DROP ROLE IF EXISTS " + role);
        }
    } restore{**admin, role};

    auto cfg = server_config(*s, "ignored");
    cfg.user = role;
    {
        auto conn = connect_server(cfg, secret);
        ASSERT_TRUE(conn) << conn.error();
        auto db = first_value(**conn, "SELECT current_database()");
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(*db, std::optional<std::string>("template1"));
    }

    // The user's name doubles as the password, so the driver's text holds it.
    const auto stranger = unique_name("trelvin_nobody");
    cfg.user = stranger;
    auto masked = connect_server(cfg, stranger);
    ASSERT_FALSE(masked);
    EXPECT_TRUE(masked.error().starts_with("could not reach the server: ")) << masked.error();
    EXPECT_EQ(masked.error().find(stranger), std::string::npos) << masked.error();
    EXPECT_NE(masked.error().find("***"), std::string::npos) << masked.error();
    auto empty = connect_server(cfg, std::string());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().find("***"), std::string::npos) << empty.error();
}

// Makes a SQLite database at `path` with one row and the given application_id.
void sqlite_source(const fs::path& path, int application_id) {
    fs::create_directories(path.parent_path());
    spit(path, "");
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = path.string();
    auto conn = connect_client(client_params(c, std::nullopt, std::chrono::seconds(5)));
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->command("CREATE TABLE t(x)"));
    ASSERT_TRUE((*conn)->command("INSERT INTO t VALUES (42)"));
    ASSERT_TRUE((*conn)->command("PRAGMA application_id = " + std::to_string(application_id)));
}

TEST_F(DbCopyMore, SqliteSourceWithItsOwnApplicationIdIsNotCopied) {
    auto source = dir_.path() / "elsewhere" / "app.db";
    sqlite_source(source, 1);
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = source.string();
    auto r = request(c, std::nullopt);
    auto entry = make(r);
    EXPECT_EQ(entry.state, CopyState::Failed);
    EXPECT_EQ(entry.error,
              "this SQLite file sets its own application_id, so a copy could not be told apart; not copied");
    EXPECT_FALSE(fs::exists(entry.name));
    EXPECT_EQ(read_application_id(source), 1);
}

TEST_F(DbCopyMore, TrackedSqliteSourceUsesTheWorktreeCheckout) {
    auto space = dir_.path() / "space";
    auto source = space / "data" / "app.db";
    sqlite_source(source, 0);
    auto git = [&](const std::string& args) {
        return std::system(("git -C '" + space.string() + "' " + args + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(git("init -q"), 0);
    ASSERT_EQ(git("add data/app.db"), 0);
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = source.string();
    auto r = request(c, std::nullopt);
    // The worktree's own checkout of the tracked file.
    auto checkout = r.worktree / "data" / "app.db";
    fs::create_directories(checkout.parent_path());
    fs::copy_file(source, checkout);
    const auto bytes = slurp(checkout);
    const std::string env = "DATABASE_URL=sqlite://" + source.string() + "\n";
    spit(r.worktree / ".env", env);

    auto entry = make(r);
    ASSERT_EQ(entry.state, CopyState::Ready) << entry.error.value_or("");
    EXPECT_TRUE(entry.tracked);
    EXPECT_EQ(entry.name, checkout.string());
    EXPECT_EQ(slurp(checkout), bytes);
    EXPECT_FALSE(fs::exists(r.worktree / ".trelvin"));
    EXPECT_EQ(slurp(r.worktree / ".env"), "DATABASE_URL=sqlite://" + checkout.string() + "\n");

    // Dropping leaves the file to git and puts the line back.
    EXPECT_EQ(drop(entry, r), std::nullopt);
    EXPECT_EQ(slurp(checkout), bytes);
    EXPECT_EQ(slurp(r.worktree / ".env"), env);
    EXPECT_FALSE(find_copy(file_, entry.id));
}

}  // namespace
}  // namespace trelvin::db
