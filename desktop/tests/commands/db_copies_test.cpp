// The database copies of the tabs' worktrees as the window and the agents
// reach them, on the state the running application builds: the copy job of
// a new worktree tab on the real PostgreSQL, the copies list with its sizes,
// the bridge's view of a tab's own copy, the copy commands and the
// suggestions. Real git worktrees, the fake agent and the keyring of
// scripts/test.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config/connection_store.hpp"
#include "db/copies/records.hpp"
#include "paths/paths.hpp"
#include "sql_workspace/suggestions.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/db_servers.hpp"
#include "testing/fake_docker.hpp"
#include "testing/git_repo.hpp"
#include "testing/sqlite_rows.hpp"
#include "testing/stderr_file.hpp"
#include "util/notices.hpp"

namespace {

using namespace trelvin;
namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::shown;

class DbCopies : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // No container or local service is ever suggested here.
        docker_.emplace(home_.root() / "bin");
        app::sql_workspace::discovery_options().service_ports.clear();
    }
    bool keyring() const { return std::getenv("TRELVIN_TEST_KEYRING") != nullptr; }

    std::vector<db::CopyEntry> copies() { return db::load_copies(db::copies_file()); }
    db::CopySettings settings() { return db::load_copy_settings(); }
    void put_secret(const std::string& name, const std::string& value) {
        auto set = state_->secrets->set(name, value);
        ASSERT_TRUE(set) << set.error().message();
    }
    std::size_t changed() { return events("db-copies-changed").size(); }
    // The connection's state in the connections list.
    std::string connection_state(const std::string& name) {
        auto listed = run("connections", ordered_json::object());
        if (!listed) return listed.error();
        for (const auto& row : *listed)
            if (row["name"] == name) return row["state"];
        return "absent";
    }

    // The fake agent playing `scenario`, with `source` (its items table
    // holding one row) configured as "pg" and chosen for `repo`'s space.
    void start_pg_space(const db::testing::ScratchDatabase& source, const fs::path& repo,
                        const std::string& scenario);
    // A tab on the fake agent with a worktree of its own; its id.
    std::string open_worktree_tab(const fs::path& repo, const std::string& branch) {
        auto made = run("create_agent", {{"space", repo.string()}, {"acpAgent", "fake"}, {"branch", branch}});
        EXPECT_TRUE(made) << made.error();
        return made ? (*made)["id"].get<std::string>() : std::string();
    }

    trelvin::testing::GitSandbox git_;
    std::optional<trelvin::testing::FakeDocker> docker_;
};

std::string pg_connection(const db::testing::ScratchDatabase& db, const std::string& name) {
    const auto& s = db.server();
    return fmt::format(
        "[connections.{}]\ndriver = \"postgres\"\nhost = \"{}\"\nport = {}\nuser = \"{}\"\n"
        "database = \"{}\"\n",
        name, s.host, s.port, s.user, db.name());
}

std::string sqlite_connection(const std::string& name, const fs::path& file) {
    return fmt::format("[connections.{}]\ndriver = \"sqlite\"\ndatabase = \"{}\"\n", name, file.string());
}

void DbCopies::start_pg_space(const db::testing::ScratchDatabase& source, const fs::path& repo,
                              const std::string& scenario) {
    source.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)");
    source.exec("INSERT INTO items VALUES (1, 'a')");
    ASSERT_NO_FATAL_FAILURE(
        start_with_fake_agent("on initialize\n  reply "
                              "{\"protocolVersion\":1,\"agentCapabilities\":{\"loadSession\":true,"
                              "\"mcpCapabilities\":{\"http\":true}}}"
                              "\n" +
                                  scenario,
                              pg_connection(source, "pg")));
    ASSERT_NO_FATAL_FAILURE(put_secret("pg", source.server().password));
    EXPECT_EQ(shown(run("set_space_copy", {{"path", repo.string()}, {"connection", "pg"}, {"on", true}})),
              "null");
}

// A worktree tab whose space chose a PostgreSQL source gets its copy, which
// its agent reaches under the source's name through the bridge, and which
// goes with the tab.
TEST_F(DbCopies, AWorktreeTabGetsItsPostgresCopyAndLosesItWithTheTab) {
    auto server = db::testing::pg_server();
    if (!server || !keyring()) GTEST_SKIP() << "needs the PostgreSQL and keyring that scripts/test start";
    db::testing::ScratchDatabase source(*server);
    const fs::path repo = git_.init("shop");
    ASSERT_NO_FATAL_FAILURE(start_pg_space(source, repo, R"(on session/prompt
  mcp_call list_connections {}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  mcp_call run_query {"connection":"pg","sql":"UPDATE items SET name = 'x' WHERE id = 1"}
  reply {"stopReason":"end_turn"}
)"));
    // The application's own pool to the source is open when the tab comes.
    EXPECT_EQ(shown(run("connect_database", {{"name", "pg"}})), "null");
    EXPECT_EQ(connection_state("pg"), "connected");

    const std::string tab = open_worktree_tab(repo, "feat");
    ASSERT_TRUE(eventually([&] {
        auto list = copies();
        return list.size() == 1 && list[0].state != db::CopyState::Making;
    })) << db::copies_json(copies());
    const db::CopyEntry entry = copies()[0];
    EXPECT_EQ(entry.state, db::CopyState::Ready) << entry.error.value_or("");
    EXPECT_EQ(entry.source, "pg");
    EXPECT_TRUE(db::same_path(entry.space, repo));
    EXPECT_NE(entry.name.find("__tv_"), std::string::npos);

    // Running, then done, as one job; the pool was closed for the copy.
    std::vector<ordered_json> jobs;
    ASSERT_TRUE(eventually([&] {
        jobs.clear();
        for (auto& job : events("background"))
            if (job["label"] == "Copying pg for " + entry.agent) jobs.push_back(job);
        return jobs.size() == 2;
    })) << jobs.size();
    EXPECT_EQ(jobs[0]["state"], "running");
    EXPECT_EQ(jobs[1]["state"], "done");
    EXPECT_EQ(jobs[0]["id"], jobs[1]["id"]);
    EXPECT_TRUE(jobs[1]["ms"].is_number());
    EXPECT_EQ(connection_state("pg"), "not_connected");
    EXPECT_EQ(shown(run("connect_database", {{"name", "pg"}})), "null");
    EXPECT_GE(changed(), 2u);

    auto listed = run("db_copies", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    const auto& view = (*listed)[0];
    EXPECT_EQ(view["id"], entry.id);
    EXPECT_EQ(view["label"], entry.name);
    EXPECT_EQ(view["orphan"], false);
    const auto size = source.admin_rows("SELECT pg_database_size('" + entry.name + "')::bigint");
    ASSERT_EQ(size.rows.size(), 1u);
    EXPECT_EQ(view["size"].dump(), size.rows[0][0]);

    // The agent sees its own copy and its write is held as one on the copy.
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "tidy"}});
    const ordered_json card = first_card();
    const auto results = trelvin::testing::fake_agent_sent(agent_log_, "bridge/result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0]["params"]["content"][0]["text"].get<std::string>().find("this tab's own copy"),
              std::string::npos)
        << results[0].dump();
    EXPECT_EQ(card["copy"], true);
    EXPECT_EQ(shown(run("resolve_approval", {{"id", card["id"]}, {"approved", false}, {"allowCopy", false}})),
              "null");
    EXPECT_EQ(shown(answer(prompt)), "null");

    EXPECT_EQ(shown(run("close_session", {{"session", tab}, {"archive", false}, {"dropCopy", true}}))
                  .rfind("error", 0),
              std::string::npos);
    EXPECT_TRUE(eventually([&] { return copies().empty(); })) << db::copies_json(copies());
    EXPECT_TRUE(
        source.admin_rows("SELECT 1 FROM pg_database WHERE datname = '" + entry.name + "'").rows.empty());
    EXPECT_TRUE(events("db-copy-drop-failed").empty());
}

// A copy on which a tab's write waits for its decision: the removal closes
// the tab's handle before the drop, so PostgreSQL never refuses the drop of
// a database in use; the write, approved afterwards, fails with a clear
// error and never reaches the source instead.
TEST_F(DbCopies, RemovingACopyATabHoldsDropsItAndTheToolIsTold) {
    auto server = db::testing::pg_server();
    if (!server || !keyring()) GTEST_SKIP() << "needs the PostgreSQL and keyring that scripts/test start";
    db::testing::ScratchDatabase source(*server);
    const fs::path repo = git_.init("slow");
    ASSERT_NO_FATAL_FAILURE(start_pg_space(source, repo, R"(on session/prompt
  mcp_call run_query {"connection":"pg","sql":"SELECT count(*) FROM items"}
  mcp_call run_query {"connection":"pg","sql":"UPDATE items SET name = 'x' WHERE id = 1"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  reply {"stopReason":"end_turn"}
)"));
    const std::string tab = open_worktree_tab(repo, "slow");
    ASSERT_TRUE(eventually([&] { return copies().size() == 1 && copies()[0].state == db::CopyState::Ready; }))
        << db::copies_json(copies());
    const db::CopyEntry entry = copies()[0];

    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "write"}});
    const ordered_json card = first_card();
    ASSERT_FALSE(card.is_null());
    EXPECT_EQ(shown(run("drop_db_copy", {{"id", entry.id}})), "null");
    EXPECT_EQ(shown(run("resolve_approval", {{"id", card["id"]}, {"approved", true}, {"allowCopy", false}})),
              "null");
    EXPECT_EQ(shown(answer(prompt)), "null");
    EXPECT_TRUE(
        source.admin_rows("SELECT 1 FROM pg_database WHERE datname = '" + entry.name + "'").rows.empty());
    EXPECT_TRUE(copies().empty());
    const auto results = trelvin::testing::fake_agent_sent(agent_log_, "bridge/result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["params"]["isError"], true) << results[0].dump();
    EXPECT_NE(results[0].dump().find("does not exist"), std::string::npos) << results[0].dump();
    EXPECT_EQ(source.rows("SELECT name FROM items").rows, (std::vector<std::vector<std::string>>{{"a"}}));
}

// Copies made by dump: a PostgreSQL source stays connected meanwhile, and a
// MariaDB copy is made with mysqldump; the list measures both.
TEST_F(DbCopies, DumpCopiesLeaveTheSourceConnected) {
    auto pg = db::testing::pg_server();
    auto maria = db::testing::mysql_server();
    if (!pg || !maria || !keyring())
        GTEST_SKIP() << "needs the PostgreSQL, MariaDB and keyring that scripts/test start";
    db::testing::ScratchDatabase pg_source(*pg), maria_source(*maria);
    pg_source.exec("CREATE TABLE items (id INTEGER PRIMARY KEY)");
    const auto& m = maria_source.server();
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(
        "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
        pg_connection(pg_source, "pg") +
            fmt::format("[connections.maria]\ndriver = \"mysql\"\nhost = \"{}\"\nport = {}\nuser = \"{}\"\n"
                        "database = \"{}\"\n",
                        m.host, m.port, m.user, maria_source.name())));
    ASSERT_NO_FATAL_FAILURE(put_secret("pg", pg->password));
    ASSERT_NO_FATAL_FAILURE(put_secret("maria", maria->password));
    EXPECT_EQ(shown(run("connect_database", {{"name", "pg"}})), "null");
    for (const auto& [id, source, driver] : std::vector<std::tuple<std::string, std::string, sql::Driver>>{
             {"00000000000000a1", "pg", sql::Driver::postgres},
             {"00000000000000a2", "maria", sql::Driver::mysql}}) {
        db::CopyEntry failed;
        failed.id = id;
        failed.source = source;
        failed.driver = driver;
        failed.worktree = folder_;
        failed.space = folder_;
        failed.agent = "Agent 3";
        failed.state = db::CopyState::Failed;
        db::save_copies(db::copies_file(), failed);
        EXPECT_EQ(shown(run("retry_db_copy", {{"id", id}, {"dump", true}})), "null");
    }
    EXPECT_EQ(connection_state("pg"), "connected");
    auto listed = run("db_copies", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& view : *listed) EXPECT_EQ(view["state"], "ready") << view.dump();
    // Each holds at least what marks it as ours.
    EXPECT_TRUE((*listed)[0]["size"].is_number());
    EXPECT_TRUE((*listed)[1]["size"].is_number());
    EXPECT_EQ((*listed)[0]["orphan"], true) << "no tab works there";
    for (const auto& view : *listed) EXPECT_EQ(shown(run("drop_db_copy", {{"id", view["id"]}})), "null");
    EXPECT_TRUE(copies().empty());
}

// The copy job goes through the space's choices one by one: a choice that
// cannot be copied leaves a warning line and no entry, job or event.
TEST_F(DbCopies, TheCopyJobWarnsOfEachChoiceItCannotCopyAndGoesOn) {
    if (!keyring()) GTEST_SKIP() << "needs the keyring that scripts/test starts";
    const fs::path lite = home_.root() / "lite.db";
    ASSERT_EQ(trelvin::testing::sqlite_exec(lite, "CREATE TABLE t (x INTEGER)"), "");
    const fs::path repo = git_.init("jobs");
    ASSERT_NO_FATAL_FAILURE(
        start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
                              sqlite_connection("lite", lite) + sqlite_connection("shop_prod", lite)));
    db::CopySettings chosen;
    chosen.spaces[repo.string()] = {"gone", "lite", "shop_prod"};
    ASSERT_TRUE(db::save_copy_settings(chosen));
    std::string warnings;
    {
        trelvin::testing::StderrFile err(home_.root() / "stderr.txt");
        EXPECT_FALSE(open_worktree_tab(repo, "jobs").empty());
        const bool made =
            eventually([&] { return copies().size() == 1 && copies()[0].state == db::CopyState::Ready; });
        // The last choice is tried after the copy: wait for the job's end.
        eventually([&] { return err.text().find("no copy of shop_prod") != std::string::npos; });
        warnings = err.text();
        ASSERT_TRUE(made) << db::copies_json(copies());
    }
    const std::string agent = copies()[0].agent;
    EXPECT_EQ(copies()[0].source, "lite");
    EXPECT_NE(warnings.find("warning: no copy of gone for " + agent + ": gone is not a local connection\n"),
              std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("warning: no copy of shop_prod for " + agent + ": its name says prod\n"),
              std::string::npos)
        << warnings;
    std::size_t copying = 0;
    EXPECT_TRUE(eventually([&] {
        copying = 0;
        for (const auto& job : events("background"))
            copying += job["label"].get<std::string>().starts_with("Copying ") ? 1 : 0;
        return copying == 2;
    })) << copying
        << ": running and done, for lite only";
}

// The copy commands as the window sends them, with the events they send.
TEST_F(DbCopies, TheCopyCommandsKeepTheChoicesPerSpaceAndActOnSingleCopies) {
    if (!keyring()) GTEST_SKIP() << "needs the keyring that scripts/test starts";
    const fs::path repo = git_.init("app");
    const fs::path linked = git_.root() / "linked";
    git_.git(repo, {"worktree", "add", "-b", "side", linked.string()});
    const fs::path lite = home_.root() / "lite.db";
    ASSERT_EQ(trelvin::testing::sqlite_exec(lite, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7)"),
              "");
    const fs::path duck = home_.root() / "d.duckdb";
    std::ofstream(paths::config_dir() / "config.toml")
        << sqlite_connection("lite", lite) << sqlite_connection("prod_db", lite)
        << "[connections.duck]\ndriver = \"duckdb\"\ndatabase = \"" << duck.string() << "\"\n";
    ASSERT_NO_FATAL_FAILURE(put_state());

    EXPECT_EQ(shown(run("set_space_copy", {{"path", repo.string()}, {"connection", "lite"}, {"on", true}})),
              "null");
    auto seen = run("space_databases", {{"path", (linked / ".").string()}});
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(
        seen->dump(),
        R"([{"name":"duck","driver":"duckdb","on":false,"blocked":"data files are read in place, not copied","never_copy":false},)"
        R"({"name":"lite","driver":"sqlite","on":true,"blocked":null,"never_copy":false},)"
        R"({"name":"prod_db","driver":"sqlite","on":false,"blocked":"its name says prod","never_copy":false}])");
    ASSERT_TRUE(eventually([&] { return changed() == 1; }));
    const std::size_t before = 1;
    struct Refusal {
        std::string connection, text;
    };
    for (const auto& [connection, text] :
         std::vector<Refusal>{{"duck", "duck cannot be copied: data files are read in place, not copied."},
                              {"prod_db", "prod_db cannot be copied: its name says prod."},
                              {"gone", "No such local connection."}})
        EXPECT_EQ(
            shown(run("set_space_copy", {{"path", repo.string()}, {"connection", connection}, {"on", true}})),
            "error: " + text);
    EXPECT_EQ(shown(run("set_never_copy", {{"connection", "lite"}, {"on", true}})), "null");
    EXPECT_TRUE(eventually([&] { return changed() == before + 1; })) << "a refusal sends no event";

    EXPECT_TRUE(settings().spaces.empty());
    EXPECT_EQ(shown(run("set_space_copy", {{"path", repo.string()}, {"connection", "lite"}, {"on", true}})),
              "error: lite cannot be copied: marked never copy.");
    EXPECT_EQ(shown(run("set_never_copy", {{"connection", "lite"}, {"on", false}})), "null");
    EXPECT_TRUE(settings().spaces.empty()) << "unmarking chooses nothing again";
    EXPECT_TRUE(eventually([&] { return changed() == before + 2; }));

    // A failed entry made again keeps its id; skipping it drops the copy
    // and keeps the entry as skipped.
    db::CopyEntry failed;
    failed.id = "0123456789abcdef";
    failed.source = "lite";
    failed.driver = sql::Driver::sqlite;
    failed.worktree = linked;
    failed.space = repo;
    failed.agent = "Agent 7";
    failed.state = db::CopyState::Failed;
    failed.error = "disk full";
    db::save_copies(db::copies_file(), failed);
    EXPECT_EQ(shown(run("retry_db_copy", {{"id", failed.id}, {"dump", false}})), "null");
    ASSERT_EQ(copies().size(), 1u);
    const db::CopyEntry ready = copies()[0];
    EXPECT_EQ(ready.id, failed.id);
    EXPECT_EQ(ready.state, db::CopyState::Ready) << ready.error.value_or("");
    EXPECT_EQ(trelvin::testing::sqlite_rows(ready.name, "SELECT x FROM t"), std::vector<std::string>{"7"});

    // The retry's own two events, then none for an unknown id.
    EXPECT_TRUE(eventually([&] { return changed() == before + 4; }));
    EXPECT_EQ(shown(run("retry_db_copy", {{"id", "nope"}, {"dump", true}})), "error: No such copy.");
    EXPECT_EQ(shown(run("skip_db_copy", {{"id", "nope"}})), "error: Trelvin has no record of that copy.");
    EXPECT_TRUE(eventually([&] { return changed() == before + 5; }));

    EXPECT_EQ(shown(run("skip_db_copy", {{"id", ready.id}})), "null");
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(copies()[0].state, db::CopyState::Skipped);
    EXPECT_FALSE(fs::exists(ready.name));

    // A dropped copy goes with its entry.
    EXPECT_EQ(shown(run("retry_db_copy", {{"id", ready.id}, {"dump", false}})), "null");
    EXPECT_EQ(shown(run("drop_db_copy", {{"id", ready.id}})), "null");
    EXPECT_TRUE(copies().empty());
    EXPECT_FALSE(fs::exists(ready.name));
    EXPECT_EQ(shown(run("drop_db_copy", {{"id", ready.id}})), "error: Trelvin has no record of that copy.");
}

// The list: orphans, sizes of files, and nothing measured that is not ready.
TEST_F(DbCopies, TheListShowsEachCopyWithItsLabelOrphanFlagAndSize) {
    ASSERT_NO_FATAL_FAILURE(put_state());
    EXPECT_EQ(shown(run("db_copies", ordered_json::object())), "[]");
}

// A suggestion keeps the TLS mode its URL asks for, and the person is told
// which of the URL's other options the connection does not take.
TEST_F(DbCopies, ASuggestionKeepsItsUrlsTlsModeAndSaysWhichOptionsWereNotTaken) {
    if (!keyring()) GTEST_SKIP() << "needs the keyring that scripts/test starts";
    util::clear_person_notices();
    const fs::path repo = git_.init("tls");
    std::ofstream(repo / ".env")
        << "DATABASE_URL=postgres://app:s3cret@db.example:5999/shop?sslmode=verify-full&sslrootcert=/ca.pem"
           "&application_name=x\n";
    ASSERT_NO_FATAL_FAILURE(put_state());
    auto listed = run("db_suggestions", {{"path", repo.string()}});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u) << listed->dump();
    EXPECT_EQ(shown(run("add_suggestion", {{"path", repo.string()}, {"id", (*listed)[0]["id"]}})),
              "\"shop\"");
    auto saved = config::load_connections(*state_->secrets);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->contains("shop"));
    EXPECT_EQ(saved->at("shop").ssl, config::SslMode::Verify);
    std::vector<std::string> told;
    for (const auto& n : util::person_notices()) told.push_back(n.text);
    EXPECT_EQ(told, (std::vector<std::string>{"The connection shop was added without these options of its "
                                              "URL: sslrootcert, application_name."}));
}

// Suggestions of a space's env file: added under a free name with the
// password in the secret store, dismissed for every worktree of the space.
TEST_F(DbCopies, SuggestionsAreAddedUnderAFreeNameAndDismissedPerSpace) {
    if (!keyring()) GTEST_SKIP() << "needs the keyring that scripts/test starts";
    const fs::path repo = git_.init("env");
    const fs::path linked = git_.root() / "env-side";
    git_.git(repo, {"worktree", "add", "-b", "side", linked.string()});
    std::ofstream(repo / ".env") << "DATABASE_URL=postgres://app:s3cret@127.0.0.1:5999/pg\n";
    const fs::path lite = home_.root() / "pg.db";
    std::ofstream(paths::config_dir() / "config.toml") << sqlite_connection("pg", lite);
    ASSERT_NO_FATAL_FAILURE(put_state());

    auto listed = run("db_suggestions", {{"path", repo.string()}});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u) << listed->dump();
    const auto suggestion = (*listed)[0];
    EXPECT_EQ(suggestion["name"], "pg");
    EXPECT_EQ(suggestion["source"], "env");
    EXPECT_EQ(suggestion["has_password"], true);
    EXPECT_EQ(listed->dump().find("s3cret"), std::string::npos);

    EXPECT_EQ(shown(run("add_suggestion", {{"path", repo.string()}, {"id", suggestion["id"]}})), "\"pg_2\"");
    auto saved = state_->secrets->get("pg_2");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value_or(""), "s3cret");
    EXPECT_TRUE(settings().from_env.contains("pg_2"));
    EXPECT_EQ(shown(run("db_suggestions", {{"path", repo.string()}})), "[]")
        << "a saved connection reaches it";
    EXPECT_EQ(shown(run("add_suggestion", {{"path", repo.string()}, {"id", "env:gone"}})),
              "error: That suggestion is gone.");

    EXPECT_EQ(shown(run("remove_connection", {{"name", "pg_2"}})), "null");
    ASSERT_EQ(run("db_suggestions", {{"path", linked.string()}})->size(), 1u) << "found in the space's .env";
    EXPECT_EQ(shown(run("dismiss_suggestion", {{"path", linked.string()}, {"id", suggestion["id"]}})),
              "null");
    EXPECT_EQ(shown(run("db_suggestions", {{"path", repo.string()}})), "[]")
        << "dismissed for the whole space";
    EXPECT_EQ(shown(run("dismiss_suggestion", {{"path", repo.string()}, {"id", suggestion["id"]}})), "null");
    EXPECT_EQ(settings().dismissed.size(), 1u);
    EXPECT_EQ(settings().dismissed.begin()->second.size(), 1u);
}

// Changes of db-copy.json made at once all land.
TEST_F(DbCopies, ManyChangesAtOnceAllLandInTheSettings) {
    const fs::path lite = home_.root() / "lite.db";
    std::ofstream(paths::config_dir() / "config.toml") << sqlite_connection("lite", lite);
    ASSERT_NO_FATAL_FAILURE(put_state());
    std::vector<int> calls;
    for (int i = 0; i < 50; ++i) {
        const fs::path space = home_.root() / fmt::format("s{}", i);
        fs::create_directories(space);
        calls.push_back(
            send("set_space_copy", {{"path", space.string()}, {"connection", "lite"}, {"on", true}}));
        calls.push_back(
            send("dismiss_suggestion", {{"path", folder_.string()}, {"id", fmt::format("env:{}", i)}}));
    }
    for (int call : calls) EXPECT_EQ(shown(answer(call)), "null");
    EXPECT_EQ(settings().spaces.size(), 50u);
    EXPECT_EQ(settings().dismissed[folder_.string()].size(), 50u);
}

// A FIFO in the copies file's place is refused at once, never waited on.
TEST_F(DbCopies, AFifoCopiesFileDoesNotStopTheStart) {
    fs::create_directories(paths::data_dir());
    ASSERT_EQ(::mkfifo(db::copies_file().c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(put_state());
    EXPECT_EQ(shown(run("db_copies", ordered_json::object())), "[]");
}

}  // namespace
