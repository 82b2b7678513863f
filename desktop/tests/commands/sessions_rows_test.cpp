// The checkpoint, saved-conversation, usage and audit rows of the command
// table reach their bodies: arguments read by key, the managed parts found
// by type.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "archive/checkpoints.hpp"
#include "async/runtime.hpp"
#include "db/audit_log.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "sessions/manager.hpp"
#include "sessions/neighbours.hpp"
#include "state/app_state.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"
#include "tabs/saved_chats.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::desktop {
namespace {

// Drops whatever is emitted. CheckpointStore takes a sink, and these tests judge commands by their
// answers alone.
class NoEvents final : public app::events::EventSink {
public:
    void emit(const std::string&, const json::ordered_json&) override {}
};

class SessionsRows : public ::testing::Test {
protected:
    // Sends one command and blocks until its answer is in. The arguments travel as raw JSON text,
    // so a test can pass a wrong type or leave a key out and see how the table's argument reading
    // reacts.
    CommandResult run(std::string command, std::string json_args) {
        Invocation c;
        c.command = std::move(command);
        c.body.bytes = std::move(json_args);
        c.window = "main";
        c.webview = "main";
        c.responder = answers_.responder(0);
        // Counted before the dispatch, since the answer may already be in when dispatch_command
        // returns. Counted afterwards, it could include that answer, and the wait would be for one
        // more that never comes.
        const std::size_t before = answers_.count();
        EXPECT_TRUE(dispatch_command(command_table(), app_, c));
        // The answers pile up over a test: the second run waits for a count of 2 and takes the
        // last one. This holds because a run does not return before its own answer or the end of
        // the wait.
        auto got = answers_.wait_for(before + 1);
        if (!got) return std::unexpected(std::string("no answer"));
        return got->back().result;
    }

    // Declaration order matters: app_ is built from runtime_ and loop_.context(), so both must
    // stand above it. They are also destroyed after it.
    testing::LoopThread loop_;
    async::Runtime runtime_{2, 1};
    AppHandle app_{runtime_, loop_.context()};
    testing::Answers answers_;
};

TEST_F(SessionsRows, TheRowsReachTheirBodiesOnTheManagedParts) {
    // Must run before anything is managed: the row exists, but its store cannot be found yet.
    EXPECT_NE(run("checkpoints", "{}").error().find("state not managed"), std::string::npos);

    app_.state().manage(
        std::make_shared<app::archive::CheckpointStore>(std::make_shared<NoEvents>(), runtime_));
    app_.state().manage(app::sessions::new_sessions_manager(
        runtime_, std::nullopt, std::make_shared<app::sessions::NullTabNeighbours>()));
    // Converted to a pointer to the base type before it is managed. Parts are found by type, so
    // managing it as NoSavedChatParts would register a type the rows do not ask for.
    app_.state().manage(
        std::shared_ptr<app::tabs::SavedChatParts>(std::make_shared<app::tabs::NoSavedChatParts>()));

    EXPECT_EQ(run("checkpoints", "{}"), CommandResult(json::ordered_json::array()));
    EXPECT_EQ(run("restore_checkpoint", R"({"id":"cp_1"})"),
              CommandResult(std::unexpected(std::string("That checkpoint is gone."))));
    // Forgetting an unknown id succeeds with null, while restoring the same id just above is an
    // error.
    EXPECT_EQ(run("forget_checkpoint", R"({"id":"cp_1"})"), CommandResult(json::ordered_json()));
    EXPECT_EQ(run("saved_chats", R"({"query":null})"), CommandResult(json::ordered_json::array()));
    EXPECT_EQ(run("delete_saved_chat", R"({"id":3})"),
              CommandResult(std::unexpected(std::string("History is unavailable."))));
    EXPECT_EQ(run("session_history", "{}"),
              CommandResult(std::unexpected(std::string("No session is available."))));
    // The id is a proper integer here, so the refusal comes from the body, which finds no session.
    EXPECT_EQ(run("resume_saved_chat", R"({"id":3})"),
              CommandResult(std::unexpected(std::string("No session is available."))));
    // A quoted number is not converted. The message names the key, the command and both types.
    EXPECT_EQ(run("load_saved_chat", R"({"id":"3"})").error(),
              "invalid args `id` for command `load_saved_chat`: invalid type: string \"3\", expected i64");
}

TEST_F(SessionsRows, UsageRowsReadTheirKeys) {
    app_.state().manage(app::sessions::new_sessions_manager(
        runtime_, std::nullopt, std::make_shared<app::sessions::NullTabNeighbours>()));
    // Without history this row reports an error, while the two list rows below answer an empty
    // array on the same state.
    EXPECT_EQ(run("session_usage", R"({"id":1})"),
              CommandResult(std::unexpected(std::string("History is unavailable."))));
    EXPECT_EQ(run("usage_breakdown", "{}"), CommandResult(json::ordered_json::array()));
    EXPECT_EQ(run("turn_stats", R"({"sinceMs":0})"), CommandResult(json::ordered_json::array()));
    // sinceMs has no default: 0 is accepted above, a missing key is not.
    EXPECT_FALSE(run("turn_stats", "{}"));
}

TEST_F(SessionsRows, AuditRowsReadTheirKeys) {
    trelvin::testing::TempDir dir;
    const auto path = dir.path() / "audit.log";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before AuditLog is given its path.
    std::ofstream(path) << R"({"at":5,"kind":"sql","decision":"denied"})"
                           "\n"
                        << R"({"at":9,"kind":"parent-approval","decision":"approved"})"
                           "\n";
    auto state = std::make_shared<app::state::AppState>();
    // A plain pointer, not ownership: the fixture's runtime_ outlives app_, which holds this
    // state.
    state->runtime = &runtime_;
    state->audit = std::make_shared<db::AuditLog>(path);
    app_.state().manage(state);

    auto tail = run("audit_tail", R"({"limit":null})");
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ((*tail)["path"], path.string());
    EXPECT_EQ((*tail)["entries"].size(), 2u);
    // Newest first: the entry at 9 is the second line of the file but comes out at index 0.
    EXPECT_EQ((*tail)["entries"][0]["at"], 9);
    EXPECT_EQ((*run("audit_tail", R"({"limit":1})"))["entries"].size(), 1u);
    // The start counts and the end does not: the denial at 5 is in the range from 5 to 9, the
    // parent approval at 9 is out, so by_parent stays 0.
    EXPECT_EQ(run("audit_counts", R"({"sinceMs":5,"untilMs":9})"),
              CommandResult(json::ordered_json::parse(R"({"by_parent":0,"denied":1,"blocked":0})")));
    // Without untilMs the range is open-ended: 5 falls before 6, and 9 is now counted.
    EXPECT_EQ(run("audit_counts", R"({"sinceMs":6})"),
              CommandResult(json::ordered_json::parse(R"({"by_parent":1,"denied":0,"blocked":0})")));
    // Negative, fractional and missing numbers are refused before the body runs.
    for (const char* args : {R"({"limit":-1})", R"({"limit":1.5})"})
        EXPECT_FALSE(run("audit_tail", args)) << args;
    // untilMs may be left out, as above, but once given it must be a whole number.
    for (const char* args : {"{}", R"({"sinceMs":-1})", R"({"sinceMs":0,"untilMs":2.5})"})
        EXPECT_FALSE(run("audit_counts", args)) << args;
}

}  // namespace
}  // namespace trelvin::desktop
