// The savings counters of the running application: the tool bridge counts a
// tab's cut run_query result before the agent reads it, the window reports
// child reports and merged messages, and the counts come back over all tabs
// and for one tab, from a real sessions.db.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "sessions/session.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"
#include "testing/sqlite_rows.hpp"
#include "util/clock.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;
using trelvin::testing::sqlite_rows;

// Parameters, not captures: the coroutine outlives the expression that made it.
boost::asio::awaitable<std::optional<std::int64_t>> stored_id(app::sessions::SessionPtr tab) {
    // Empty until the conversation has been stored. The id is copied out while the temporary guard
    // still holds the lock.
    co_return (co_await tab->conversation.lock())->id;
}

boost::asio::awaitable<void> make_incognito(app::sessions::SessionPtr tab) {
    (co_await tab->state.write())->incognito = true;
}

// Each test starts the application itself, since the agent's script differs and one test has to
// prepare the path of sessions.db first. The tests then go around the application and read or
// change the database file directly.
class Savings : public trelvin::testing::AppCommandsTest {
protected:
    fs::path store() const { return paths::config_dir() / "sessions.db"; }

    // kind|session_id|before|after of every row, oldest first.
    std::vector<std::string> rows() const {
        // A row comes back as one string with its columns joined by a bar and SQL nulls spelled
        // NULL, for example "child_report|NULL|100|120".
        return sqlite_rows(store(), "SELECT kind, session_id, before, after FROM savings ORDER BY id");
    }

    app::sessions::SessionPtr tab(const std::string& id) {
        return trelvin::testing::finish(runtime_, app::sessions::find_session(*state_->sessions, id));
    }

    std::optional<std::int64_t> conversation_of(const std::string& id) {
        return trelvin::testing::finish(runtime_, stored_id(tab(id)));
    }

    // A tab whose first prompt has been answered and stored.
    std::string stored_tab() {
        // Waits for the conversation's id, because the tests that call this need rows tied to a
        // stored conversation or a tab that certainly has one. The checks are EXPECTs, so a
        // failure here is reported but the id is still returned.
        const std::string id = new_fake_tab(folder_);
        EXPECT_EQ(shown(run("send_prompt", {{"session", id}, {"prompt", "hello"}})), "null");
        EXPECT_TRUE(trelvin::testing::eventually([&] { return conversation_of(id).has_value(); }));
        return id;
    }
};

// The smallest script that completes a turn: the prompt is answered at once and no tool is called,
// so the savings rows in these tests come from the commands or from SQL.
constexpr const char* kAnswers = R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true}}
on session/prompt
  reply {"stopReason":"end_turn"}
)";

TEST_F(Savings, CutToolOutputIsCountedBeforeTheAgentReadsTheAnswer) {
    // Opening a connection asks the keyring for its password.
    if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    // The recursive query fills the table with the numbers 1 to 600, more than the 500 rows that
    // run_query delivers, so reading the whole table is cut.
    const fs::path shop = home_.root() / "shop.db";
    EXPECT_EQ(trelvin::testing::sqlite_exec(shop,
                                            "CREATE TABLE n (i INTEGER PRIMARY KEY);"
                                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                            "WHERE x < 600) INSERT INTO n SELECT x FROM c"),
              "");
    // A page longer than fetch_url hands back, served on 127.0.0.1.
    trelvin::testing::HttpServer server;
    // The body is 50000 characters long, and that number is expected back as the row's "before".
    server.push(trelvin::testing::ScriptedResponse::text(200, std::string(50000, 'a')));
    // The agent reads the savings table itself right after the cut calls:
    // the rows are there before its answer.
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(
        R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call fetch_url {"url":")" +
            server.base_url() + R"(/page"}
  mcp_call run_query {"connection":"shop","sql":"SELECT i FROM n"}
  mcp_call run_query {"connection":"store","sql":"SELECT kind, before, after FROM savings"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  mcp_call run_query {"connection":"shop","sql":"SELECT i FROM n WHERE i < 3"}
  mcp_call list_connections {}
  reply {"stopReason":"end_turn"}
)",
        "[connections.shop]\ndriver = \"sqlite\"\ndatabase = \"" + shop.string() +
            "\"\n[connections.store]\ndriver = \"sqlite\"\ndatabase = \"" + store().string() + "\"\n"));
    // fetch_url has to reach the test's own server, so the address check is replaced by one that
    // accepts exactly 127.0.0.1. This comes after the start, which assembles state_, and before
    // the prompt that sets off the fetch.
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    state_->fetch.allow_address = [loopback](const boost::asio::ip::address& a) { return a == loopback; };
    const std::string id = new_fake_tab(folder_);
    EXPECT_EQ(shown(run("send_prompt", {{"session", id}, {"prompt", "count"}})), "null");

    // The log is read without polling, so the agent's turn has to be over when send_prompt
    // answers. The one notification carries the result of the query on the savings table, the
    // third call of the script.
    const auto results = trelvin::testing::fake_agent_sent(agent_log_, "bridge/result");
    ASSERT_EQ(results.size(), 1u);
    const std::string seen = results[0]["params"]["content"][0]["text"];
    EXPECT_NE(seen.find("fetch_url"), std::string::npos) << seen;
    EXPECT_NE(seen.find("run_query"), std::string::npos) << seen;

    // The page's length and what was delivered (the cut marker counted);
    // the rows delivered. The uncut calls and the store's own read record
    // nothing.
    const auto conversation = conversation_of(id);
    ASSERT_TRUE(conversation);
    // The marker is 13 characters long, two line breaks and eleven more, so the delivered length
    // is 40000 + 13 = 40013.
    const std::string delivered = std::to_string(40000 + std::string_view("\n\n[truncated]").size());
    const std::string tied = std::to_string(*conversation);
    // Five tool calls leave two rows. For fetch_url the sizes are characters, for run_query they
    // are rows, and its "before" is NULL: the 600 rows of the table are not recorded. Both rows
    // carry the conversation's id although the calls were made during the tab's first prompt.
    EXPECT_EQ(rows(), (std::vector<std::string>{"fetch_url|" + tied + "|50000|" + delivered,
                                                "run_query|" + tied + "|NULL|500"}));
}

TEST_F(Savings, ReportsAreRecordedForOpenTabsAndCountedByKind) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kAnswers));
    const std::string id = new_fake_tab(folder_);

    // Not stored yet: counted over all tabs, never shown for the tab.
    EXPECT_EQ(shown(run("record_child_report", {{"session", id}, {"before", 100}, {"after", 120}})), "null");
    EXPECT_EQ(rows(), (std::vector<std::string>{"child_report|NULL|100|120"}));
    // The report grew from 100 to 120. The row keeps both sizes as given, but the cut is 0 and not
    // -20.
    EXPECT_EQ(shown(run("saving_counts", {{"sinceMs", 0}})),
              R"([{"kind":"child_report","count":1,"cut":0}])");
    EXPECT_EQ(shown(run("tab_savings", {{"session", id}})), R"({"turns":[],"counts":[]})");

    // Unknown tabs: nothing written, null and two empty arrays.
    EXPECT_EQ(shown(run("record_child_report", {{"session", "nope"}, {"before", 9}, {"after", 1}})), "null");
    EXPECT_EQ(shown(run("record_merged_message", {{"session", "nope"}})), "null");
    EXPECT_EQ(shown(run("tab_savings", {{"session", "nope"}})), R"({"turns":[],"counts":[]})");
    EXPECT_EQ(rows().size(), 1u);

    // Refused by argument reading, naming the key and the command.
    struct Refused {
        // Held as JSON, so that negative and fractional numbers reach the command unchanged.
        ordered_json before;
        ordered_json after;
        std::string key;
    };
    // When "before" is valid, "after" is still checked: 5 and -3 must name "after" in the error.
    for (const auto& r : std::vector<Refused>{{-1, 5, "before"}, {2.5, 5, "before"}, {5, -3, "after"}}) {
        const auto got =
            run("record_child_report", {{"session", id}, {"before", r.before}, {"after", r.after}});
        ASSERT_FALSE(got) << r.before << " " << r.after;
        EXPECT_NE(got.error().find(r.key), std::string::npos) << got.error();
        EXPECT_NE(got.error().find("record_child_report"), std::string::npos) << got.error();
    }
    // A time has to be a whole number of milliseconds.
    EXPECT_FALSE(run("saving_counts", {{"sinceMs", 1.5}}));
    EXPECT_EQ(rows().size(), 1u);

    // Once stored, the tab's own rows with its turns; sizes beyond the
    // column are kept as its largest value.
    const std::string stored = stored_tab();
    const auto conversation = conversation_of(stored);
    ASSERT_TRUE(conversation);
    // This is the largest unsigned 64-bit number, 2^64 - 1. It passes argument reading and is
    // stored as 2^63 - 1, the largest value of a signed column, 9223372036854775807.
    EXPECT_EQ(shown(run("record_child_report",
                        {{"session", stored}, {"before", 18446744073709551615ull}, {"after", 7}})),
              "null");
    EXPECT_EQ(shown(run("record_merged_message", {{"session", stored}})), "null");
    // A merged message has no sizes, so both columns are NULL and it adds 0 to the cut while still
    // being counted.
    EXPECT_EQ(rows().back(), "merged_message|" + std::to_string(*conversation) + "|NULL|NULL");
    EXPECT_EQ(rows()[1], "child_report|" + std::to_string(*conversation) + "|9223372036854775807|7");
    const auto own = run("tab_savings", {{"session", stored}});
    ASSERT_TRUE(own) << own.error();
    // The cut is 9223372036854775807 - 7 = 9223372036854775800. The count of child reports is 1
    // and not 2, because the earlier row without a conversation belongs to no tab.
    EXPECT_EQ((*own)["counts"].dump(), R"([{"kind":"child_report","count":1,"cut":9223372036854775800},)"
                                       R"({"kind":"merged_message","count":1,"cut":0}])");
    // The single turn is the "hello" prompt sent by stored_tab().
    ASSERT_EQ((*own)["turns"].size(), 1u) << own->dump();
    EXPECT_EQ((*own)["turns"][0]["session_id"], *conversation);
}

TEST_F(Savings, CountsComeByKindSinceATime) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kAnswers));
    const std::string id = new_fake_tab(folder_);
    // Written by SQL to give the rows known times. The table exists by now, since the application
    // has started, and the report recorded next is stamped with the present time, long after 4000.
    EXPECT_EQ(
        trelvin::testing::sqlite_exec(store(),
                                      "INSERT INTO savings (at_ms, session_id, kind, before, after) VALUES "
                                      "(2000, NULL, 'fetch_url', 50000, 40020),"
                                      "(3000, NULL, 'check', NULL, NULL),"
                                      "(4000, 7, 'fetch_url', NULL, 10)"),
        "");
    EXPECT_EQ(shown(run("record_child_report", {{"session", id}, {"before", 30}, {"after", 10}})), "null");
    // Kinds come in alphabetical order, not in the order of the rows. The fetch_url cut is 50000 -
    // 40020 = 9980: the second row has no "before", so it is counted but adds nothing. The child
    // report gives 30 - 10 = 20.
    const std::string all =
        R"([{"kind":"check","count":1,"cut":0},{"kind":"child_report","count":1,"cut":20},)"
        R"({"kind":"fetch_url","count":2,"cut":9980}])";
    struct Case {
        std::int64_t since;
        std::string counts;
    };
    // A minute ahead of the clock, so that even the report just recorded is too old to be counted.
    const std::int64_t later = util::now_ms() + 60'000;
    // The bound is inclusive: with 3000 the check stamped 3000 is still there, while the fetch_url
    // row at 2000 drops out and leaves one with a cut of 0. A negative time gives the same as 0.
    for (const auto& c : std::vector<Case>{{0, all},
                                           {-5, all},
                                           {3000, R"([{"kind":"check","count":1,"cut":0},)"
                                                  R"({"kind":"child_report","count":1,"cut":20},)"
                                                  R"({"kind":"fetch_url","count":1,"cut":0}])"},
                                           {later, "[]"}})
        EXPECT_EQ(shown(run("saving_counts", {{"sinceMs", c.since}})), c.counts) << c.since;
}

TEST_F(Savings, AnIncognitoTabRecordsNothing) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kAnswers));
    // The conversation is stored before the flag is set, so the tab has an id its rows could be
    // tied to. It is the flag alone that keeps them out, and it also empties the answer about the
    // tab, its earlier turn included.
    const std::string id = stored_tab();
    trelvin::testing::finish(runtime_, make_incognito(tab(id)));
    EXPECT_EQ(shown(run("record_child_report", {{"session", id}, {"before", 3}, {"after", 1}})), "null");
    EXPECT_EQ(shown(run("record_merged_message", {{"session", id}})), "null");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(shown(run("tab_savings", {{"session", id}})), R"({"turns":[],"counts":[]})");
}

TEST_F(Savings, AClockBeforeTheEpochStampsZero) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kAnswers));
    const std::string id = new_fake_tab(folder_);
    // One day before the epoch. The override starts after the tab is open, so the start itself
    // runs on the real clock, and the clock is declared first because it has to outlive the
    // override that uses it.
    util::TestClock clock(-86'400'000);
    util::ScopedClockOverride at(clock);
    EXPECT_EQ(shown(run("record_merged_message", {{"session", id}})), "null");
    // The negative time is stored as 0, not as -86400000.
    EXPECT_EQ(sqlite_rows(store(), "SELECT at_ms FROM savings"), (std::vector<std::string>{"0"}));
}

TEST_F(Savings, WithoutASessionStoreTheCountsAreEmpty) {
    // A folder where sessions.db belongs: the history cannot open.
    fs::create_directories(store());
    // The folder has to be in place before this start, because the database is opened during it.
    // The application still starts and opens tabs without its history.
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kAnswers));
    const std::string id = new_fake_tab(folder_);
    EXPECT_EQ(shown(run("record_child_report", {{"session", id}, {"before", 3}, {"after", 1}})), "null");
    // A store that could not be opened gives empty answers, unlike one that is open and fails a
    // query, which gives an error.
    EXPECT_EQ(shown(run("saving_counts", {{"sinceMs", 0}})), "[]");
    EXPECT_EQ(shown(run("tab_savings", {{"session", id}})), R"({"turns":[],"counts":[]})");
}

TEST_F(Savings, AFailingStoreIsReportedByTheReadersAndPassedOverByTheWriters) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kAnswers));
    // The prompt is sent while the table still exists, so the tab has a stored conversation and
    // tab_savings really has to query the table.
    const std::string id = stored_tab();
    EXPECT_EQ(trelvin::testing::sqlite_exec(store(), "DROP TABLE savings"), "");
    // The insert fails with a warning line only.
    EXPECT_EQ(shown(run("record_merged_message", {{"session", id}})), "null");
    // Both readers pass the database's own message on, with the same words in front.
    const std::string failed = "error: database error: no such table: savings";
    EXPECT_EQ(shown(run("saving_counts", {{"sinceMs", 0}})), failed);
    EXPECT_EQ(shown(run("tab_savings", {{"session", id}})), failed);
}

}  // namespace
}  // namespace trelvin::desktop
