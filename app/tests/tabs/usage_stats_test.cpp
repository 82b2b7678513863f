// The usage figures over a real sessions.db: conversation totals and their
// fall-back, tokens per model summed from the recorded turns, and turn
// statistics filled in from the open tabs.
#include "tabs/usage_stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/sessions_fixture.hpp"

// A recorded turn names only the columns its case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace trelvin::app::tabs {
namespace {

using json::ordered_json;

// One row for record(). The defaults let a test name only the columns it is about: no tokens, no
// recorded tab, and, with session_id left empty, a turn that belongs to no conversation.
struct Turn {
    std::optional<std::int64_t> session_id;
    std::string provider = "anthropic";
    std::string model = "claude-sonnet-4";
    std::int64_t started_ms = 1000;
    std::int64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
    std::optional<std::string> tab;
};

// The store and the manager share one database: record() and exec() write straight into it, and
// the usage functions read the same rows back through the manager. Open tabs live only in the
// manager, so a test can change them without touching a recorded turn.
class UsageStats : public testing::SessionsTest {
protected:
    void SetUp() override {
        store_ = open_store();
        manager_ = make_manager(store_);
    }
    // The agent, the duration and a NULL branch are fixed in the SQL, so the bind numbers count
    // only the question marks, not the columns. The assertion inside ends this helper, not the
    // test that called it.
    void record(const Turn& t) {
        auto done = store_.pool->with([&](sqlite::Connection& c) -> Result<void> {
            auto stmt = TRY(c.prepare(
                "INSERT INTO turns (session_id, agent, provider, model, started_ms, ms, input_tokens, "
                "output_tokens, cache_read_tokens, cache_write_tokens, tab, project, branch) "
                "VALUES (?, 'claude', ?, ?, ?, 5, ?, ?, ?, ?, ?, ?, NULL)"));
            TRY_VOID(stmt.bind(1, t.session_id));
            TRY_VOID(stmt.bind(2, std::string_view(t.provider)));
            TRY_VOID(stmt.bind(3, std::string_view(t.model)));
            TRY_VOID(stmt.bind(4, t.started_ms));
            TRY_VOID(stmt.bind(5, t.input));
            TRY_VOID(stmt.bind(6, t.output));
            TRY_VOID(stmt.bind(7, t.cache_read));
            TRY_VOID(stmt.bind(8, t.cache_write));
            TRY_VOID(stmt.bind(9, t.tab));
            // The project follows the tab: a turn recorded with a tab also gets the project
            // "recorded", one without gets NULL for both. This lets a test tell stored values from
            // those filled in later.
            TRY_VOID(stmt.bind(10, t.tab ? std::optional<std::string>("recorded") : std::nullopt));
            TRY_VOID(stmt.run());
            return {};
        });
        ASSERT_TRUE(done) << done.error().message();
    }
    void exec(const std::string& sql) {
        auto done = store_.pool->with([&](sqlite::Connection& c) { return c.exec(sql); });
        ASSERT_TRUE(done) << done.error().message();
    }
    std::int64_t conversation(const std::string& title) { return store_conversation(store_, title, {}); }

    session::SessionStore store_;
    std::shared_ptr<sessions::SessionsManager> manager_;
};

// The answer has no cache figures of its own; they are folded into the input. Two turns of 100 +
// 50 + 10 give 2 × 160 = 320 input, and 2 × 20 = 40 output.
TEST_F(UsageStats, SessionUsageCountsCacheAsInputAndFallsBackToTheConversation) {
    const auto busy = conversation("busy");
    record({.session_id = busy, .input = 100, .output = 20, .cache_read = 50, .cache_write = 10});
    record({.session_id = busy, .input = 100, .output = 20, .cache_read = 50, .cache_write = 10});
    EXPECT_EQ(run(session_usage(*manager_, busy)),
              UsageAnswer(ordered_json::parse(R"({"input":320,"output":40})")));

    // Turns without tokens: the conversation's own counters answer.
    const auto quiet = conversation("quiet");
    // The turn exists but all four of its token counts are zero, so it is the empty sum, not a
    // lack of rows, that brings in the conversation's counters.
    record({.session_id = quiet});
    exec("UPDATE sessions SET input_tokens = 7, output_tokens = 8 WHERE id = " + std::to_string(quiet));
    EXPECT_EQ(run(session_usage(*manager_, quiet)),
              UsageAnswer(ordered_json::parse(R"({"input":7,"output":8})")));

    // Neither turns nor a conversation: an error, not zeros.
    const auto missing = run(session_usage(*manager_, 999));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("database error: ")) << missing.error();
}

// This manager is made without a store, unlike the fixture's. A total then has to be an error,
// because zeros would read as real usage, while the two lists can be empty.
TEST_F(UsageStats, WithoutTheDatabaseListsAreEmptyAndTotalsUnavailable) {
    auto manager = make_manager();
    EXPECT_EQ(run(session_usage(*manager, 1)),
              UsageAnswer(std::unexpected(std::string("History is unavailable."))));
    EXPECT_EQ(run(usage_breakdown(*manager)), UsageAnswer(ordered_json::array()));
    EXPECT_EQ(run(turn_stats(*manager, 0)), UsageAnswer(ordered_json::array()));
}

// Turns are grouped by conversation, provider and model together, so "newer" with model "a" gives
// two rows, one for each provider. The two "b" turns of "older" merge: input 1 + 3 cache read + 10
// = 14, output 2 + 20 = 22.
TEST_F(UsageStats, BreakdownSumsTheTurnsPerConversationProviderAndModel) {
    EXPECT_EQ(run(usage_breakdown(*manager_)), UsageAnswer(ordered_json::array()));
    const auto older = conversation("older");
    const auto newer = conversation("newer");
    const auto deleted = conversation("deleted");
    record({.session_id = older, .model = "b", .input = 1, .output = 2, .cache_read = 3});
    record({.session_id = older, .model = "b", .input = 10, .output = 20});
    record({.session_id = newer, .model = "b", .input = 5, .output = 6});
    record({.session_id = newer, .model = "a", .input = 1, .output = 1});
    record({.session_id = newer, .provider = "openai", .model = "a", .input = 4, .output = 4});
    record({.session_id = deleted, .model = "a", .input = 9, .output = 9});
    record({.session_id = std::nullopt, .model = "a", .input = 9, .output = 9});
    // Deleting the conversation leaves its turn behind. Neither that turn nor the one without a
    // conversation may show up in the breakdown, so the 9s appear nowhere below.
    exec("DELETE FROM sessions WHERE id = " + std::to_string(deleted));

    const auto rows = run(usage_breakdown(*manager_));
    ASSERT_TRUE(rows) << rows.error();
    const std::string n = std::to_string(newer), o = std::to_string(older);
    // Comparing the dumped text also fixes the key order and the row order: provider first, then
    // model, and for the same pair "newer" ahead of "older".
    EXPECT_EQ(rows->dump(),
              "[{\"session_id\":" + n +
                  R"(,"title":"newer","provider":"anthropic","model":"a","input":1,"output":1},)"
                  "{\"session_id\":" +
                  n +
                  R"(,"title":"newer","provider":"anthropic","model":"b","input":5,"output":6},)"
                  "{\"session_id\":" +
                  o +
                  R"(,"title":"older","provider":"anthropic","model":"b","input":14,"output":22},)"
                  "{\"session_id\":" +
                  n + R"(,"title":"newer","provider":"openai","model":"a","input":4,"output":4}])");
}

// The three turns cover the three sources of a tab name: the open tab that shows the conversation,
// the name recorded with the turn, and none at all. Their start times of 100, 200 and 300 also
// give the order in which the rows are indexed below.
TEST_F(UsageStats, TurnStatsNameTheOpenTabThatShowsTheConversation) {
    const auto shown = conversation("shown");
    const auto gone = conversation("gone");
    record({.session_id = shown, .started_ms = 100});
    record({.session_id = shown, .started_ms = 200, .tab = std::string("kept")});
    record({.session_id = gone, .started_ms = 300});
    exec("DELETE FROM sessions WHERE id = " + std::to_string(gone));

    // Two tabs show the conversation: the later in rail order is named.
    for (const char* name : {"first", "second"}) {
        auto tab = add(*manager_);
        // The state is reached through an asynchronous write lock, hence the small coroutine. Its
        // closure is a temporary that lasts until the full expression ends, so the captured
        // references stay valid while run() waits for it.
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->saved_id = shown;
            state->agent_name = name;
            state->group = "";
            state->auto_branch = std::string(name) + "-branch";
        }());
    }

    auto stats = run(turn_stats(*manager_, 0));
    ASSERT_TRUE(stats) << stats.error();
    ASSERT_EQ(stats->size(), 3u);
    const ordered_json& filled = (*stats)[0];
    EXPECT_EQ(filled["tab"], "second");
    EXPECT_EQ(filled["project"], "");  // an empty group is given as it is
    EXPECT_EQ(filled["branch"], "second-branch");
    EXPECT_EQ(filled["title"], "shown");
    // A recorded tab is not overridden, although "second" shows the same conversation. Its NULL
    // branch also stays null instead of being taken from the open tab.
    EXPECT_EQ((*stats)[1]["tab"], "kept");
    EXPECT_EQ((*stats)[1]["project"], "recorded");
    EXPECT_TRUE((*stats)[1]["branch"].is_null());
    // The turn outlives its conversation and keeps the id, but there is no title left to look up
    // and no open tab shows it.
    EXPECT_EQ((*stats)[2]["session_id"], gone);
    EXPECT_TRUE((*stats)[2]["title"].is_null());
    EXPECT_TRUE((*stats)[2]["tab"].is_null());

    // The second argument is a lower bound on the start time: 201 drops the turns at 100 and 200
    // and keeps the one at 300.
    EXPECT_EQ(run(turn_stats(*manager_, 201))->size(), 1u);
    EXPECT_EQ(run(turn_stats(*manager_, 1'000'000))->size(), 0u);

    // Once the tabs leave the rail the turn has no tab again.
    run([&]() -> boost::asio::awaitable<void> {
        // Only the rail changes here, not the database. The names filled in earlier must therefore
        // have been worked out for that answer and not written back to the turn.
        auto tabs = co_await manager_->tabs.write();
        tabs->clear();
    }());
    stats = run(turn_stats(*manager_, 0));
    EXPECT_TRUE((*stats)[0]["tab"].is_null());
    EXPECT_TRUE((*stats)[0]["project"].is_null());
}

}  // namespace
}  // namespace trelvin::app::tabs
