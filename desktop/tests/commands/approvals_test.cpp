// The approvals rows through the real dispatcher and command table: a held
// call raises "approval-request", resolve_approval from a person's window
// wakes it with the answer, other windows are refused, a short window and a
// stopped turn clear the card, and a denial is written to audit.log.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <future>
#include <sstream>

#include "approvals/hold.hpp"
#include "approvals/registry.hpp"
#include "async/runtime.hpp"
#include "db/audit_log.hpp"
#include "ipc/app_events.hpp"
#include "ipc/call.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"
#include "testing/async_run.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;
namespace approvals = app::approvals;

// hold() starts a held call on the runtime, the registry's callback sends its request through
// events_ to sink_, and invoke() answers it through the dispatcher as a window would. The call's
// outcome then comes back through the future. Each test has a new registry, so its first held call
// is "ap_1".
class ApprovalCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is attached and detached on the loop's own thread.
        loop_.run([&] { app_.events().attach_windows(&sink_); });
        events_ = std::make_shared<AppEvents>(app_);
        manager_ = app::sessions::new_sessions_manager(runtime_, std::nullopt,
                                                       std::make_shared<app::sessions::NullTabNeighbours>());
        // The callback keeps its own share of the events object, so it does not depend on the
        // fixture's member.
        registry_ = approvals::new_approvals([events = events_](const approvals::ApprovalRequest& r) {
            approvals::emit_approval_request(*events, r);
        });
        approvals::approvals_with_hooks(registry_, events_, manager_);
        log_ = std::make_shared<db::AuditLog>(paths::config_dir() / "audit.log");
        registry_->audit_hook = [log = log_](const db::AuditRecord& r) { log->append_audit(r); };
        // The commands find the registry through the application's state, so it has to be placed
        // there before invoke() is used.
        app_.state().manage(registry_);
        // Held calls carry this tab's id, and the stopped turn is cancelled through it.
        tab_ = trelvin::testing::finish(
            runtime_, app::sessions::add_tab(*manager_, "main", std::nullopt, std::nullopt, "Fix login"));
    }
    void TearDown() override {
        // sink_ is declared after app_ and so is destroyed first. Without this step app_ would be
        // left with a pointer to a sink that is gone.
        loop_.run([&] { app_.events().attach_windows(nullptr); });
    }

    // Returns at once while the call waits on the runtime. The future becomes ready when the call
    // is answered, times out or is cancelled.
    std::future<approvals::HoldOutcome> hold(std::string command,
                                             std::vector<acp::PermissionOption> options = {}) {
        const ordered_json call = {
            {"kind", "execute"}, {"title", "Run"}, {"rawInput", {{"command", command}}}};
        approvals::HeldCall held{tab_->id, registry_,         "Claude", "Run\n\n" + call["rawInput"].dump(2),
                                 call,     std::move(options)};
        return boost::asio::co_spawn(runtime_.make_strand(), approvals::hold_tool_call(std::move(held)),
                                     boost::asio::use_future);
    }

    // Gives up after ten seconds, so a call that nobody wakes fails the test instead of blocking
    // it for good. get() empties the future, so each one can be read once.
    static approvals::HoldOutcome outcome_of(std::future<approvals::HoldOutcome>& f) {
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw trelvin::testing::DidNotFinish();
        return f.get();
    }

    // Runs a command as the window `window` sends it; gives its answer.
    CommandResult invoke(std::string command, ordered_json args, std::string window = "main") {
        Invocation call;
        call.command = std::move(command);
        // The arguments travel as JSON text, so they pass through the same decoding as a real
        // call, including its type checks.
        call.body.bytes = args.dump();
        call.window = window;
        call.webview = window;
        // The count so far numbers this answer: with two already in, the responder is 2 and the
        // wait is for three. Taking the last answer is right only while commands are sent one at a
        // time.
        const std::size_t before = answers_.count();
        call.responder = answers_.responder(static_cast<int>(before));
        // The dispatcher accepts refused calls as well; the refusal arrives as the answer.
        EXPECT_TRUE(dispatch_command(command_table(), app_, call));
        auto got = answers_.wait_for(before + 1);
        if (!got) return std::unexpected(std::string("no answer"));
        return got->back().result;
    }

    // The payloads delivered to every window under `event`, once there are
    // at least `n`.
    std::vector<ordered_json> delivered(std::string_view event, std::size_t n) {
        std::vector<ordered_json> out;
        EXPECT_TRUE(trelvin::testing::eventually([&] {
            // The check runs again until it holds, and each pass rebuilds the list from all
            // deliveries. Without the clear, one event would be counted once per pass.
            out.clear();
            // Asking for zero deliveries returns what has been recorded so far without waiting for
            // more.
            auto all = sink_.wait_for(0);
            for (const auto& d : all.value_or(std::vector<trelvin::testing::RecordingSink::Delivery>{}))
                if (d.event == event && d.target == "*") out.push_back(d.payload);
            return out.size() >= n;
        })) << event;
        return out;
    }

    std::string audit_text() const {
        std::ifstream in(paths::config_dir() / "audit.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared first, so it is set up before the other members and outlives them.
    trelvin::testing::TestHome home_;
    trelvin::testing::LoopThread loop_;
    async::Runtime runtime_{2, 2};
    // Built from runtime_ and loop_, so it has to stay below both.
    AppHandle app_{runtime_, loop_.context()};
    trelvin::testing::RecordingSink sink_;
    trelvin::testing::Answers answers_;
    std::shared_ptr<AppEvents> events_;
    app::sessions::ManagerPtr manager_;
    approvals::ApprovalsPtr registry_;
    std::shared_ptr<db::AuditLog> log_;
    app::sessions::SessionPtr tab_;
};

TEST_F(ApprovalCommands, ThePersonsAnswerWakesTheHeldCall) {
    auto outcome = hold("make deploy");
    // Waiting for the request also proves that the call is held. An answer sent earlier would find
    // no such id, return null and leave the call waiting.
    const ordered_json request = delivered("approval-request", 1).front();
    EXPECT_EQ(request["id"], "ap_1");
    EXPECT_EQ(request["session_id"], tab_->id);

    EXPECT_EQ(invoke("resolve_approval", {{"id", "ap_1"}, {"approved", true}, {"allowCopy", false}}),
              CommandResult(nullptr));
    EXPECT_TRUE(outcome_of(outcome).approved);
    EXPECT_EQ(delivered("approval-resolved", 1).front(), "ap_1");
    // Again, or for an id nobody holds: null, and nothing more is sent.
    EXPECT_EQ(invoke("resolve_approval", {{"id", "ap_1"}, {"approved", false}, {"allowCopy", false}}),
              CommandResult(nullptr));
    EXPECT_EQ(invoke("escalate_approval", {{"id", "ap_7"}}), CommandResult(nullptr));
    // The wait is met at once by the first event; the size is what would show a second one.
    EXPECT_EQ(delivered("approval-resolved", 1).size(), 1u);
}

TEST_F(ApprovalCommands, ThePersonMayPickOneOfTheAgentsOwnAnswers) {
    auto outcome = hold("make test", {{"once", "Allow", "allow_once"},
                                      {"always", "Always allow", "allow_always"},
                                      {"no", "Reject", "reject_once"}});
    const ordered_json request = delivered("approval-request", 1).front();
    EXPECT_EQ(request["options"][1],
              ordered_json::parse(R"({"option_id":"always","name":"Always allow","kind":"allow_always"})"));
    // One it did not offer decides nothing.
    EXPECT_EQ(invoke("resolve_approval",
                     {{"id", "ap_1"}, {"approved", true}, {"allowCopy", false}, {"option", "forever"}}),
              CommandResult(std::unexpected(std::string(approvals::kNotOffered))));
    // The refused choice leaves the call pending, so the valid answer below can still decide it.
    EXPECT_EQ(approvals::pending_approvals(*registry_).size(), 1u);
    EXPECT_EQ(invoke("resolve_approval",
                     {{"id", "ap_1"}, {"approved", true}, {"allowCopy", false}, {"option", "always"}}),
              CommandResult(nullptr));
    const approvals::HoldOutcome decided = outcome_of(outcome);
    EXPECT_TRUE(decided.approved);
    // The chosen option reaches the agent's call along with the approval, not just a yes or no.
    EXPECT_EQ(decided.option, "always");
}

TEST_F(ApprovalCommands, OnlyAPersonsWindowMayAnswer) {
    auto outcome = hold("make deploy");
    delivered("approval-request", 1);
    // "Main" differs from the accepted "main" only in case, so the window's name has to match
    // exactly.
    for (const char* window : {"pet", "capture", "preview-1", "", "Main"}) {
        // A call from no window at all is refused before the command runs.
        const std::string refusal = *window ? "Only a person can do that." : std::string(kNotAWindowsCall);
        EXPECT_EQ(
            invoke("resolve_approval", {{"id", "ap_1"}, {"approved", true}, {"allowCopy", false}}, window),
            CommandResult(std::unexpected(refusal)))
            << window;
        EXPECT_EQ(invoke("escalate_approval", {{"id", "ap_1"}}, window),
                  CommandResult(std::unexpected(refusal)))
            << window;
    }
    // Five windows sent two commands each, and after those ten refusals the call is still waiting.
    EXPECT_EQ(approvals::pending_approvals(*registry_).size(), 1u);
    // "office" is accepted as a person's window too, so "main" is not the only one.
    EXPECT_EQ(
        invoke("resolve_approval", {{"id", "ap_1"}, {"approved", false}, {"allowCopy", true}}, "office"),
        CommandResult(nullptr));
    EXPECT_FALSE(outcome_of(outcome).approved);
    // A denied agent tool call is kept in audit.log.
    const std::string line = audit_text();
    EXPECT_NE(line.find(R"("origin":"you","connection":"Claude")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("kind":"tool","decision":"denied")"), std::string::npos) << line;
}

TEST_F(ApprovalCommands, AShortWindowRefusesAndTellsTheWindows) {
    // Has to be set before the call is held. Nobody answers, so after 20 milliseconds the call
    // ends as not approved.
    registry_->person_window = std::chrono::milliseconds(20);
    auto outcome = hold("make deploy");
    EXPECT_FALSE(outcome_of(outcome).approved);
    EXPECT_EQ(delivered("approval-resolved", 1).front(), "ap_1");
    // The late approval gets null, like any answer to an id that is no longer held, and cannot
    // turn the refusal around.
    EXPECT_EQ(invoke("resolve_approval", {{"id", "ap_1"}, {"approved", true}, {"allowCopy", false}}),
              CommandResult(nullptr));
}

TEST_F(ApprovalCommands, AStoppedTurnClearsTheCard) {
    auto outcome = hold("make deploy");
    delivered("approval-request", 1);
    {
        // The lock covers the use of the tab's cancel handle and is released before the wait for
        // the outcome.
        std::lock_guard lock(tab_->cancel_mutex);
        tab_->cancel->cancel();
    }
    // A stopped turn is reported as cancelled, which is a separate flag from approved.
    EXPECT_TRUE(outcome_of(outcome).cancelled);
    EXPECT_EQ(delivered("approval-resolved", 1).front(), "ap_1");
    EXPECT_TRUE(approvals::pending_approvals(*registry_).empty());
}

TEST_F(ApprovalCommands, AMistypedArgumentNeverReachesTheRegistry) {
    auto outcome = hold("make deploy");
    delivered("approval-request", 1);
    const auto refused =
        invoke("resolve_approval", {{"id", "ap_1"}, {"approved", "yes"}, {"allowCopy", false}});
    // Reading error() from a result that holds a value is undefined, so the test must stop here if
    // the call was accepted.
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("invalid args `approved` for command `resolve_approval`"),
              std::string::npos);
    EXPECT_EQ(approvals::pending_approvals(*registry_).size(), 1u);
    // The call is still held, so it is settled directly and waited for; otherwise it would still
    // be running while the fixture is torn down.
    approvals::settle_approval(*registry_, "ap_1", approvals::kDenied);
    outcome_of(outcome);
}

}  // namespace
}  // namespace trelvin::desktop
