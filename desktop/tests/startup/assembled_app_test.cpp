// One row per service the running application assembles: each row runs on
// the state start_app_state builds with the desktop's app_services(), through
// the command table as the window calls it, with the real fake agent, real
// git and real files. A row fails when its service is left unwired.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "account/sign_in_cache.hpp"
#include "app_control/invoke.hpp"
#include "app_control/see_tool.hpp"
#include "approvals/registry.hpp"
#include "approvals/remote.hpp"
#include "archive/store.hpp"
#include "files/terminal.hpp"
#include "git/checkpoint_tree.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "phone/answerable.hpp"
#include "phone/path_checks.hpp"
#include "phone/phone_service.hpp"
#include "phone/primitives.hpp"
#include "phone/transcript.hpp"
#include "phone_commands/relay_phones.hpp"
#include "platform/notifications.hpp"
#include "process/jobs.hpp"
#include "remote/phone_relay.hpp"
#include "remote/remote_invoke.hpp"
#include "roster/update_check.hpp"
#include "roster/update_checker.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "startup/setup.hpp"
#include "state/agent_update_checks.hpp"
#include "state/remote_invoke_services.hpp"
#include "support/app_commands.hpp"
#include "tabs/start_agent.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/sqlite_rows.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/notices.hpp"
#include "workflows/host/host.hpp"
#include "workflows/loop.hpp"
#include "workflows/runs.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::shown;

// Drives the assembled application state end to end through small check functions, each taking
// this fixture, listed by name in kRows and run by one parameterised test. The fixture republishes
// the base class's helpers so that free functions can call them, and adds a git sandbox. A check
// usually writes the files that the start reads, builds the state with put_state or
// start_with_fake_agent, issues window commands with run or send, and then looks at events, the
// fake agent's log or files on disk. A turn that stops at an approval has to be started with send,
// settled by a second command and then collected with answer. Background effects are polled with
// eventually, because a command may answer before they have happened. Checks that change
// process-wide settings or notices put them back before they end.
class AssembledApp : public trelvin::testing::AppCommandsTest {
public:
    // The rows below are free functions over the fixture.
    using AppCommandsTest::agent_log_;
    using AppCommandsTest::answer;
    using AppCommandsTest::app_;
    using AppCommandsTest::events;
    using AppCommandsTest::first_card;
    using AppCommandsTest::folder_;
    using AppCommandsTest::home_;
    using AppCommandsTest::new_fake_tab;
    using AppCommandsTest::put_state;
    using AppCommandsTest::run;
    using AppCommandsTest::runtime_;
    using AppCommandsTest::send;
    using AppCommandsTest::start_with_fake_agent;
    using AppCommandsTest::state_;

    // The audit log's newest entries once it has any, through audit_tail.
    ordered_json audit_entries() {
        // Starts as JSON null, so is_array() is false until audit_tail has answered once. The
        // result of eventually is dropped on purpose of the callers: after a time-out they get
        // null or an empty array, both of size 0, and their own size check fails and prints what
        // was read.
        ordered_json entries;
        eventually([&] {
            auto tail = run("audit_tail", {{"limit", 10}});
            // A failed answer leaves the previous entries in place and the polling goes on.
            if (tail) entries = (*tail)["entries"];
            return entries.is_array() && !entries.empty();
        });
        return entries;
    }
    // The agent name of the open tab `id`; empty when it is not open.
    std::string agent_name(const std::string& id) {
        // Blocks on the lookup first, then on a small coroutine that reads the name under the
        // session's read guard. The coroutine's lambda is a temporary whose captures refer to
        // `tab`; that holds because finish returns the result within the same full expression,
        // before the lambda is destroyed.
        auto tab = trelvin::testing::finish(runtime_, app::sessions::find_session(*state_->sessions, id));
        if (!tab) return {};
        return trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<std::string> {
            // The guard is a local of the coroutine, so it is still held while co_return copies
            // the name out.
            auto held = co_await tab->state.read();
            co_return held->agent_name;
        }());
    }
    // A permission request for an edit of `path`, then the end of the turn.
    static std::string edit_permission(const fs::path& path) {
        // Builds a fake agent scenario: a line that begins with "on" names the request, and the
        // indented lines below it are the steps taken for it. The path is spliced into the JSON as
        // it stands, so it must hold no quote or backslash. The file is named by "path" and not by
        // "file_path"; a_web_approval_waits_for_the_phone_rule depends on that difference.
        return R"(
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Edit README","kind":"edit","rawInput":{"path":")" +
               path.string() +
               R"("}},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  reply {"stopReason":"end_turn"}
)";
    }

    // A member of the derived class is constructed after the whole base class and destroyed before
    // it, so what this sandbox sets up comes on top of the base fixture's own set-up.
    // a_personal_skill_is_linked_at_start relies on that when it asks for HOME.
    trelvin::testing::GitSandbox git_;
};

// One test case. The name becomes the last part of the test's full name, so it must be unique in
// kRows and made of letters, digits or underscores, as GoogleTest demands. The check reports
// through GoogleTest's macros, hence it returns nothing.
struct Row {
    std::string name;
    std::function<void(AssembledApp&)> check;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a Row
// would be shown as a dump of its bytes, since it has no stream operator.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Follows one refused edit from the agent's request to the audit log. The prompt goes out with
// send, which hands back a number at once, because the turn cannot end before the card is settled;
// answer then waits on that number for the command's result. Using run here would wait for a turn
// that is itself waiting for the next command.
void refused_permission_reaches_audit_tail(AssembledApp& t) {
    // A failed ASSERT inside a helper returns from that helper alone. The wrapper makes this
    // function return as well, so the row does not carry on with a state that was never built.
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(AssembledApp::edit_permission(t.folder_ / "README")));
    const std::string tab = t.new_fake_tab(t.folder_);
    const int prompt = t.send("send_prompt", {{"session", tab}, {"prompt", "edit"}});
    const ordered_json card = t.first_card();
    // Stops the row here when no card came: indexing a null JSON value by key below would throw
    // instead of giving a readable failure.
    ASSERT_FALSE(card.is_null());
    EXPECT_EQ(
        shown(t.run("resolve_approval", {{"id", card["id"]}, {"approved", false}, {"allowCopy", false}})),
        "null");
    EXPECT_EQ(shown(t.answer(prompt)), "null");

    // One request and one decision must leave exactly one entry. A count of two would mean that
    // the refusal was recorded twice on its way to the log.
    const ordered_json entries = t.audit_entries();
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    EXPECT_EQ(entries[0]["kind"], "tool");
    EXPECT_EQ(entries[0]["decision"], "denied");
}

// The second argument is extra configuration text, so the deny rule is in force from the start.
// The agent sends the program and its arguments apart, "touch" and ["made"], and the rule "touch
// *" has to match them joined as "touch made". No card is involved, so the prompt can be run to
// its end in one call.
void shell_deny_rules_hold_for_terminals(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(R"(
on session/prompt
  request terminal/create {"sessionId":"sess-1","command":"touch","args":["made"]}
  reply {"stopReason":"end_turn"}
)",
                                                    "[shell]\ndeny = [\"touch *\"]\n"));
    const std::string tab = t.new_fake_tab(t.folder_);
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", tab}, {"prompt", "go"}})), "null");
    // Two proofs are needed. The missing file alone would also be seen if the agent had never
    // asked for a terminal, so at least one answer in the agent's log must carry an error.
    bool refused = false;
    for (const auto& answer : trelvin::testing::fake_agent_answers(t.agent_log_))
        refused |= answer.contains("error");
    EXPECT_TRUE(refused);
    EXPECT_FALSE(fs::exists(t.folder_ / "made"));
}

// The agent changes README through the app's own file request in the middle of the turn, so the
// checkpoint taken for the prompt and the state after the turn differ in that one file. The
// second, oversized file shows what a checkpoint reports when it leaves something out.
void a_turn_leaves_its_checkpoint_and_changed_file(AssembledApp& t) {
    const fs::path repo = t.git_.init("proj");
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n" +
        std::string(R"(  request fs/write_text_file {"sessionId":"sess-1","path":")") +
        (repo / "README").string() + R"(","content":"changed\n"}
  reply {"stopReason":"end_turn"}
)"));
    const std::string tab = t.new_fake_tab(repo);
    // Over the checkpoints' bound, and sparse: staged, it would be read whole.
    std::ofstream(repo / "disk.img").close();
    // One byte over the limit is the smallest size that must be left out. resize_file needs an
    // existing file, which is why an empty one is created first, and both steps come before the
    // prompt so that the checkpoint meets the file.
    fs::resize_file(repo / "disk.img", git::kCheckpointMaxFileBytes + 1);
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", tab}, {"prompt", "edit the readme"}})), "null");
    ordered_json listed;
    // The entry can be listed before its changes have been worked out, so the poll waits until
    // "changed" is no longer null as well as for the count of one. Without that second condition
    // the comparison of "files" below could read an unfinished entry. `listed` keeps the last
    // answer for the failure message.
    ASSERT_TRUE(eventually([&] {
        auto answer = t.run("checkpoints", ordered_json::object());
        if (answer) listed = *answer;
        return listed.is_array() && listed.size() == 1 && !listed[0]["changed"].is_null();
    })) << listed.dump();
    EXPECT_EQ(listed[0]["session"], tab);
    EXPECT_EQ(listed[0]["files"], ordered_json::array({"README"}));
    EXPECT_EQ(listed[0]["left_out"], ordered_json::array({"disk.img"}));
}

// The scenario asks for permission before it replies, so the card appears while the turn is still
// open and has to describe the checkpoint already taken for that same turn.
void a_card_names_the_tabs_checkpoint(AssembledApp& t) {
    const fs::path repo = t.git_.init("proj");
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(AssembledApp::edit_permission(repo / "README")));
    const std::string tab = t.new_fake_tab(repo);
    const int prompt = t.send("send_prompt", {{"session", tab}, {"prompt", "edit"}});
    const ordered_json card = t.first_card();
    ASSERT_FALSE(card.is_null());
    // The edit can be undone from the checkpoint taken at the prompt.
    EXPECT_EQ(card["decision"]["undo"], "instant") << card.dump();
    // The card is refused merely to let the turn finish; what the row is about was read from the
    // card above.
    EXPECT_EQ(
        shown(t.run("resolve_approval", {{"id", card["id"]}, {"approved", false}, {"allowCopy", false}})),
        "null");
    EXPECT_EQ(shown(t.answer(prompt)), "null");
}

// The configured connection points at `source`, while `copy` is registered as the ready copy for
// the tab's folder. The agent names only the connection, so the app must send the write to the
// copy. The row then checks the four traces of it: the card, the changed row in the copy, the
// stored undo image and the audit line.
void a_bridge_write_on_the_tabs_copy_is_held_logged_and_undoable(AssembledApp& t) {
    // Opening a connection asks the keyring for its password.
    if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    const fs::path source = t.home_.root() / "shop.db";
    const fs::path copy = t.folder_ / ".trelvin" / "db" / "shop.db";
    ASSERT_EQ(trelvin::testing::sqlite_exec(source,
                                            "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);"
                                            "INSERT INTO items VALUES (1, 'a')"),
              "");
    // copy_file does not create missing parent folders, and the copy has to be taken after the
    // table was filled, so that it starts out with the value 'a' that the update replaces.
    fs::create_directories(copy.parent_path());
    fs::copy_file(source, copy);
    trelvin::testing::save_ready_copy("shop", copy, t.folder_);
    // The scenario answers initialize itself in order to announce MCP over HTTP. The scenarios in
    // this document that use mcp_call do the same, for that is how the agent is given the bridge's
    // address. The connection is added through the extra configuration text.
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call run_query {"connection":"shop","sql":"UPDATE items SET name = 'x' WHERE id = 1"}
  reply {"stopReason":"end_turn"}
)",
        "[connections.shop]\ndriver = \"sqlite\"\ndatabase = \"" + source.string() + "\"\n"));
    const std::string tab = t.new_fake_tab(t.folder_);
    const int prompt = t.send("send_prompt", {{"session", tab}, {"prompt", "tidy"}});
    const ordered_json card = t.first_card();
    ASSERT_FALSE(card.is_null());
    // Both flags must be on the card before it is answered: they tell the person that the write
    // stays in a copy and can be taken back.
    EXPECT_EQ(card["copy"], true);
    EXPECT_EQ(card["undoable"], true);
    EXPECT_EQ(
        shown(t.run("resolve_approval", {{"id", card["id"]}, {"approved", true}, {"allowCopy", false}})),
        "null");
    EXPECT_EQ(shown(t.answer(prompt)), "null");
    // The value 'x' shows that the approved statement ran against the copy's own file. The single
    // undo image is looked up in the app's session database and not in the copy.
    EXPECT_EQ(trelvin::testing::sqlite_rows(copy, "SELECT name FROM items"), std::vector<std::string>{"x"});
    EXPECT_EQ(trelvin::testing::sqlite_rows(paths::config_dir() / "sessions.db",
                                            "SELECT count(*) FROM undo_images"),
              std::vector<std::string>{"1"});
    bool logged = false;
    // Audit lines are written behind the callers, so the file is read only after a flush. Without
    // it the search below could run before the line has reached the disk.
    ASSERT_TRUE(t.state_->audit->flush(std::chrono::seconds(10)));
    std::ifstream log(paths::config_dir() / "audit.log");
    for (std::string line; std::getline(log, line);) logged |= line.find("UPDATE items") != std::string::npos;
    EXPECT_TRUE(logged);
}

void the_first_tab_gets_the_only_configured_agent(AssembledApp& t) {
    // No agent program is found on the search path; gemini is configured,
    // and comes after agents that would otherwise be picked first.
    trelvin::testing::ScopedEnv path("PATH", (t.home_.root() / "bin").string());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before put_state reads it. The command is an absolute path and is therefore found although
    // PATH has just been narrowed to one folder.
    std::ofstream(paths::config_dir() / "config.toml") << "[acp.gemini]\ncommand = \"/bin/true\"\n";
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    const auto listed = t.run("list_agents", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    // No command here opened a tab; the one session is the tab that the state opens by itself at
    // the start.
    ASSERT_EQ((*listed)["sessions"].size(), 1u) << listed->dump();
    EXPECT_EQ((*listed)["sessions"][0]["acp_agent"], "gemini");
}

// Looks at the noted tab before and after the command, so a note already set by opening the tab
// would be caught. The unknown id must be refused and must not be noted either, which means the
// lookup has to come before the note.
void selecting_a_tab_notes_it_for_cross_review(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = t.new_fake_tab(t.folder_);
    EXPECT_FALSE(t.state_->cross_reviews->is_noted_tab(tab));
    EXPECT_EQ(shown(t.run("select_agent", {{"id", tab}})), "null");
    EXPECT_TRUE(t.state_->cross_reviews->is_noted_tab(tab));
    EXPECT_EQ(shown(t.run("select_agent", {{"id", "no-such-tab"}})), "error: No such session.");
    EXPECT_FALSE(t.state_->cross_reviews->is_noted_tab("no-such-tab"));
}

// A permission request for the shell command `command` (a JSON value: a
// text, or an array that wraps it in a shell).
std::string command_permission(const std::string& id, const std::string& title, const ordered_json& command) {
    // dump() without an indent gives a single line, which the scenario needs because each step is
    // one line. The result carries its own two-space indent and newline, so callers can join
    // several requests below one "on session/prompt" line. Both options are offered, and the tests
    // recognise an approval by the optionId "yes".
    const ordered_json request = {
        {"sessionId", "sess-1"},
        {"toolCall",
         {{"toolCallId", id}, {"title", title}, {"kind", "execute"}, {"rawInput", {{"command", command}}}}},
        {"options",
         {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
          {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}};
    return "  request session/request_permission " + request.dump() + "\n";
}

// The open tab's agent name, after its unattended allow list is set as a
// scheduled run sets it.
std::string make_unattended(AssembledApp& t, const std::string& tab, std::vector<std::string> allow) {
    // The tab must be open, because the session is used as found. The list is set under the write
    // guard, and the name is read under that same guard. Callers pass the returned name to
    // put_jobs, since a run in jobs.json refers to its tab by agent name.
    return trelvin::testing::finish(t.runtime_, [&]() -> boost::asio::awaitable<std::string> {
        auto session = co_await app::sessions::find_session(*t.state_->sessions, tab);
        auto state = co_await session->state.write();
        state->unattended_allow = allow;
        co_return state->agent_name;
    }());
}

// jobs.json with an archived run of the agent first, then its open run.
void put_jobs(const std::string& agent) {
    // Both jobs get a run with the same tab and the same "running" status; they differ in the id
    // and the archived mark. As the archived one comes first in the file, code that stopped at the
    // first run with a matching tab would change the wrong job, and the callers check both.
    const ordered_json run = {
        {"id", "r1"}, {"at", 1}, {"status", "running"}, {"detail", "starting"}, {"tab", agent}};
    ordered_json archived = run;
    archived["id"] = "r0";
    archived["archived"] = true;
    const ordered_json jobs = ordered_json::array({{{"id", "j1"},
                                                    {"name", "old"},
                                                    {"space", "s"},
                                                    {"folder", "/f"},
                                                    {"agent", "fake"},
                                                    {"schedule", {{"kind", "hourly"}}},
                                                    {"runs", {archived}}},
                                                   {{"id", "j2"},
                                                    {"name", "nightly"},
                                                    {"space", "s"},
                                                    {"folder", "/f"},
                                                    {"agent", "fake"},
                                                    {"schedule", {{"kind", "daily"}, {"at", "09:00"}}},
                                                    {"runs", {run}}}});
    // Goes through the app's own reader and writer instead of dumping the JSON, so fields left out
    // above get their defaults in the file. That is why the tests can later expect "refused" to be
    // 0 and "interactive" to be false in a run that nothing has touched.
    auto read = json::from_value<std::vector<app::schedules::Job>>(jobs);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(app::schedules::write_jobs_file(app::schedules::jobs_file(), *read));
}

// Returns the parsed content, while the function of the same name in app::schedules returns the
// path. It reads the raw JSON and not the app's loader, so the tests see what really is on disk.
ordered_json jobs_file() {
    std::ifstream in(paths::config_dir() / "jobs.json");
    return ordered_json::parse(in);
}

// Three commands meet the allow list ["npm test"]. "npm test --watch" passes as the allowed
// command with a further argument. The array form passes because the command is taken out of its
// bash wrapper before it is compared. "npm test; curl x" begins with the allowed text too, yet it
// chains a second command and is refused.
void an_unattended_run_refuses_what_its_allow_list_does_not_name(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n" + command_permission("c1", "Watch tests", "npm test --watch") +
        command_permission("c2", "Wrapped tests", ordered_json::array({"bash", "-lc", "npm test"})) +
        command_permission("c3", "  Tests and a download  ", "npm test; curl x") +
        "  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = t.new_fake_tab(t.folder_);
    // The order matters: the name from make_unattended is needed for the run in jobs.json, and
    // both must be in place before the prompt, since the refusal is counted on that run.
    const std::string agent = make_unattended(t, tab, {"npm test"});
    put_jobs(agent);
    // The scheduler's prompt is no person's: the run stays unattended.
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", tab}, {"prompt", "go"}, {"origin", "schedule"}})),
              "null");

    const auto answers = trelvin::testing::fake_agent_answers(t.agent_log_);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["result"]["outcome"]["optionId"], "yes") << answers[0].dump();
    EXPECT_EQ(answers[1]["result"]["outcome"]["optionId"], "yes") << answers[1].dump();
    // A refusal may come back without any optionId, so value() supplies an empty text instead of
    // failing on the missing key.
    EXPECT_NE(answers[2]["result"]["outcome"].value("optionId", ""), "yes") << answers[2].dump();
    // An unattended run has nobody to ask: the refusal must be decided without showing a card at
    // any point.
    EXPECT_TRUE(t.events("approval-request").empty());

    // The title was sent as "  Tests and a download  ", with two blanks on either side, so this
    // text also checks that it is trimmed before it is shown.
    const std::string text = "Refused automatically — unattended scheduled run: Tests and a download";
    bool refused_event = false;
    // The three conditions are tested on the same event. Checking them one by one over the whole
    // list could be satisfied by three different events.
    for (const auto& event : t.events("agent-event"))
        refused_event |= event.value("kind", "") == "refused" && event.value("text", "") == text &&
                         event.value("session", "") == tab;
    EXPECT_TRUE(refused_event);
    // The refusal is also kept in the stored conversation, as a line quoted with "> ". The text
    // can be put into the statement directly because it holds neither a single quote nor a LIKE
    // wildcard.
    EXPECT_EQ(
        trelvin::testing::sqlite_rows(paths::config_dir() / "sessions.db",
                                      "SELECT count(*) FROM messages WHERE payload LIKE '%> " + text + "%'"),
        std::vector<std::string>{"1"});
    const ordered_json jobs = jobs_file();
    // The refusal is counted on the open run only. "interactive" stays false as well, because the
    // prompt carried the origin "schedule" and was therefore not taken for a person's.
    EXPECT_EQ(jobs[0]["runs"][0]["refused"], 0);
    EXPECT_EQ(jobs[1]["runs"][0]["refused"], 1);
    EXPECT_EQ(jobs[1]["runs"][0]["interactive"], false);
}

// The file's inode: a rewrite renames a new file into place.
ino_t inode_of(const fs::path& path) {
    // A file that cannot be examined gives 0, so a missing file does not compare equal to one seen
    // earlier. The keyword struct is needed because the function stat hides the type of the same
    // name.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Four prompts are sent in turn: one with no jobs file, one on a tab that has no run, one on the
// tab with the open run, and a second one on that tab. Only the third may write the file and
// announce it.
void a_persons_prompt_takes_over_the_run(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = t.new_fake_tab(t.folder_);
    const std::string other = t.new_fake_tab(t.folder_);
    // A fresh install's first prompt makes no jobs.json.
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", other}, {"prompt", "hello"}})), "null");
    EXPECT_FALSE(fs::exists(app::schedules::jobs_file()));

    // The tab is made unattended first, and the name this returns is what ties both runs in the
    // file to it. The other tab keeps its own name and so matches neither run.
    put_jobs(make_unattended(t, tab, {"npm test"}));
    const std::string before = trelvin::testing::slurp(app::schedules::jobs_file());
    // The inode is kept beside the content because a rewrite with the same bytes would go
    // unnoticed in a comparison of text.
    const ino_t written = inode_of(app::schedules::jobs_file());
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", other}, {"prompt", "hello again"}})), "null");
    EXPECT_EQ(inode_of(app::schedules::jobs_file()), written);
    EXPECT_EQ(trelvin::testing::slurp(app::schedules::jobs_file()), before);

    // No origin is given this time, so the prompt counts as the person's. The open run becomes
    // interactive while the archived one, which bears the same tab name, must stay as it was.
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", tab}, {"prompt", "let me look"}})), "null");
    const ordered_json jobs = jobs_file();
    EXPECT_EQ(jobs[0]["runs"][0]["interactive"], false);
    EXPECT_EQ(jobs[1]["runs"][0]["interactive"], true);
    // The run is the person's now: the tab's next prompt rewrites nothing.
    const ino_t taken_over = inode_of(app::schedules::jobs_file());
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", tab}, {"prompt", "and now"}})), "null");
    EXPECT_EQ(inode_of(app::schedules::jobs_file()), taken_over);
    // Events keep their order, so an earlier "schedules" would be here first.
    eventually([&] { return !t.events("schedules").empty(); });
    const auto announced = t.events("schedules");
    // One event for all four prompts. Its payload is the list of jobs, so [0][1] is the second job
    // of the first event, the one whose run was taken over.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0][1]["runs"][0]["interactive"], true);
}

// Two threads approve the same card at the same time. Exactly one call may report success, the
// agent must get one answer, and the audit log must hold one entry, under the name of whichever
// phone came first.
void two_phones_approving_at_once_decide_once(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(AssembledApp::edit_permission(t.folder_ / "README")));
    const std::string tab = t.new_fake_tab(t.folder_);
    const int prompt = t.send("send_prompt", {{"session", tab}, {"prompt", "edit"}});
    const ordered_json card = t.first_card();
    ASSERT_FALSE(card.is_null());
    // Atomic because both threads may add to it. It is read only after both joins, when no call is
    // still under way.
    std::atomic<int> won{0};
    auto phone = [&](std::string origin) {
        if (app::approvals::answer_approval_remotely(*t.state_->approvals, card["id"], true, origin)) ++won;
    };
    std::thread a(phone, "Pixel (phone)");
    std::thread b(phone, "iPad (phone)");
    a.join();
    b.join();
    EXPECT_EQ(won, 1);
    EXPECT_EQ(shown(t.answer(prompt)), "null");
    const auto answers = trelvin::testing::fake_agent_answers(t.agent_log_);
    // Had both approvals gone through, the agent's log would hold a second answer to its single
    // request.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["result"]["outcome"]["optionId"], "yes") << answers[0].dump();

    const ordered_json entries = t.audit_entries();
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    EXPECT_EQ(entries[0]["kind"], "remote-approval");
    EXPECT_EQ(entries[0]["decision"], "approved");
    EXPECT_TRUE(entries[0]["origin"] == "Pixel (phone)" || entries[0]["origin"] == "iPad (phone)");
}

// Plays a web client of the relay. The remote call itself is answered with success, yet the card
// stays open, so the client's "ok" means that the approval was received and not that the edit was
// allowed.
void a_web_approval_waits_for_the_phone_rule(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(AssembledApp::edit_permission(t.folder_ / "README")));
    const std::string tab = t.new_fake_tab(t.folder_);
    const int prompt = t.send("send_prompt", {{"session", tab}, {"prompt", "edit"}});
    const ordered_json card = t.first_card();
    ASSERT_FALSE(card.is_null());
    auto outbox = app::remote::make_outbox();
    {
        // The reply is sent through the relay's outbox, so a test outbox is put in its place and a
        // known client is added, both under the relay's mutex. The block ends the lock before the
        // call below runs, which works on the same relay record.
        auto& relay = t.state_->remote_shared->relay;
        std::lock_guard lock(relay.mutex);
        relay.outbox = outbox.writer;
        app::remote::RelayClient client;
        client.id = "c1";
        client.allowed = true;
        relay.clients.push_back(std::move(client));
    }
    // The client id "c1" and the request number 7 come back unchanged in the reply, which is how
    // the client matches an answer to its call.
    app::remote::RemoteInvoke request{
        "c1", 7, "resolve_approval", {{"id", card["id"]}, {"approved", true}}, "laptop"};
    trelvin::testing::finish(
        t.runtime_,
        app::remote::run_remote_invoke(app::state::remote_invoke_services(*t.state_), std::move(request)));
    const auto text = trelvin::testing::finish(t.runtime_, outbox.reader.next());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"client":"c1","id":7,"type":"result","ok":true,"value":null})");
    // Its input names the file by "path", which no phone edit rule reads:
    // it waits for the person.
    const auto held = app::approvals::pending_approvals(*t.state_->approvals);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].id, card["id"]);
    // The test settles the card itself, otherwise the agent's request would stay open and the turn
    // would never end.
    EXPECT_TRUE(app::approvals::settle_approval(*t.state_->approvals, card["id"], app::approvals::kDenied));
    EXPECT_EQ(shown(t.answer(prompt)), "null");
}

// The held request that `relay_phones` judges once the agent holds one;
// settled approved afterwards so the turn goes on.
std::optional<std::string> next_refusal(AssembledApp& t) {
    // Judges the first held request, then settles it, which lets the agent go on to its next one;
    // calls in a row therefore judge the scenario's requests in order. An empty result means that
    // the phone may answer. The checks are EXPECT because ASSERT needs a function that returns
    // nothing.
    std::vector<app::approvals::ApprovalRequest> held;
    EXPECT_TRUE(eventually([&] {
        held = app::approvals::pending_approvals(*t.state_->approvals);
        return !held.empty();
    }));
    // A text of its own, so that a time-out cannot be mistaken for the empty result that stands
    // for "no objection".
    if (held.empty()) return "<nothing held>";
    auto refusal = t.runtime_.block_on(t.state_->services->relay_phones->approval_refusal(held[0]));
    EXPECT_TRUE(app::approvals::settle_approval(*t.state_->approvals, held[0].id, app::approvals::kApproved));
    return refusal;
}

// The scenario writes one message and then asks three times: a command with a working folder
// outside the tab's, the same command without one, and an edit inside the folder. The phone side
// must object to the first alone. Between the first and the second answer the turn is still open,
// and the row uses that pause to read the transcript and the image.
void relay_phones_judge_held_calls_and_read_the_tabs_images(AssembledApp& t) {
    fs::create_directories(t.folder_);
    const std::string png = trelvin::util::base64_decode(
                                "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6"
                                "kgAAAABJRU5ErkJggg==")
                                .value();
    trelvin::testing::spit(t.folder_ / "chart.png", png);
    trelvin::testing::spit(t.folder_ / "README", "a");
    const std::string chart = (t.folder_ / "chart.png").string();
    // The blanks in front and the blank and newline behind are there to be cut: the transcript
    // entry is later expected to begin with "Drew" and end with the full stop.
    const ordered_json chunk = {
        {"sessionUpdate", "agent_message_chunk"},
        {"content", {{"type", "text"}, {"text", "  Drew the chart at " + chart + ". \n"}}}};
    // Names the file by "file_path" and gives the old and the new text, unlike edit_permission,
    // which sends only "path". README holds "a", so the replacement fits the file as it is on
    // disk.
    const ordered_json edit = {
        {"sessionId", "sess-1"},
        {"toolCall",
         {{"toolCallId", "c3"},
          {"title", "Edit README"},
          {"kind", "edit"},
          {"rawInput", {{"file_path", "README"}, {"old_string", "a"}, {"new_string", "b"}}}}},
        {"options",
         {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
          {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}};
    std::string outside = command_permission("c1", "Run tests", "cargo test");
    // The searched text, "command":"cargo test" with its quotes, is 22 characters long: 9 for the
    // key, 1 for the colon and 12 for the value. It is found because dump() puts no blank after a
    // colon. The replacement adds a "cwd" beside the command.
    outside.replace(outside.find(R"("command":"cargo test")"), 22, R"("command":"cargo test","cwd":"/tmp")");
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n  update " + chunk.dump() + "\n" + outside +
        command_permission("c2", "Run tests", "cargo test") + "  request session/request_permission " +
        edit.dump() + "\n  reply {\"stopReason\":\"end_turn\"}\n"));
    EXPECT_TRUE(dynamic_cast<app::phone_commands::TabRelayPhones*>(t.state_->services->relay_phones.get()));
    const std::string tab = t.new_fake_tab(t.folder_);
    const int prompt = t.send("send_prompt", {{"session", tab}, {"prompt", "draw"}});

    // The objection is expected although next_refusal goes on to approve the request: it is what
    // the phone would have been told, and the approval merely moves the turn on to the second
    // request.
    EXPECT_EQ(next_refusal(t), std::string(app::phone::kTouchesOutside));
    // While the turn runs the phone reads the reply written so far.
    const auto entries = t.runtime_.block_on(app::phone::phone_transcript(*t.state_->sessions, tab));
    ASSERT_TRUE(entries && !entries->empty());
    EXPECT_EQ(entries->back().role, app::sessions::TranscriptRole::Agent);
    EXPECT_EQ(entries->back().text, "Drew the chart at " + chart + ".");
    const auto image = t.runtime_.block_on(
        t.state_->services->relay_phones->read_tab_file({{"session", tab}, {"path", chart}, {"offset", 0}}));
    ASSERT_TRUE(image) << image.error();
    // Compared as text, which also fixes the order of the keys, because ordered_json keeps the
    // order in which they were inserted. The bytes must come back exactly as they were written to
    // the file.
    EXPECT_EQ(image->dump(),
              ordered_json(
                  {{"mime", "image/png"}, {"size", png.size()}, {"data", trelvin::util::base64_encode(png)}})
                  .dump());
    EXPECT_EQ(next_refusal(t), std::nullopt);
    EXPECT_EQ(next_refusal(t), std::nullopt);
    EXPECT_EQ(shown(t.answer(prompt)), "null");

    const auto closed = t.runtime_.block_on(
        t.state_->services->relay_phones->read_tab_file({{"session", "no-such-tab"}, {"path", chart}}));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "That tab is not open on your computer.");
    // A request built by hand: for a command, `sql` carries the command line and `connection` the
    // folder. The same "cargo test" in the same folder was acceptable above, so the refusal can
    // only come from the session id, which belongs to no open tab.
    app::approvals::ApprovalRequest gone;
    gone.kind = "command";
    gone.sql = "cargo test";
    gone.connection = t.folder_.string();
    gone.session_id = "no-such-tab";
    EXPECT_EQ(t.runtime_.block_on(t.state_->services->relay_phones->approval_refusal(gone)),
              std::string(app::phone::kRunsOutside));
}

void questions_are_answered_from_the_persons_windows_only(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    // The test keeps the receiving end and puts the sending end into the table of waiting
    // questions, taking the place of an agent that waits for its answer.
    auto [tx, rx] = async::oneshot<std::optional<std::string>>();
    {
        // The block ends the lock before a command runs, since the commands below work on the same
        // table.
        std::lock_guard lock(t.state_->questions->mutex);
        t.state_->questions->waiting.emplace(
            "q1", app::approvals::WaitingQuestion{{"q1", "Which branch?", {}}, std::move(tx)});
    }
    // The last argument is the window that calls. The "notes" window is turned away, and the
    // question must still be pending afterwards, so the refusal has to come before anything is
    // taken from the table.
    EXPECT_EQ(shown(t.run("resolve_question", {{"id", "q1"}, {"answer", "main"}}, "notes")),
              "error: Only a person can do that.");
    EXPECT_EQ(app::approvals::pending_questions(*t.state_->questions).size(), 1u);
    EXPECT_EQ(shown(t.run("resolve_question", {{"id", "q1"}, {"answer", "main"}})), "null");
    // Two levels of optional: the outer one belongs to the channel and is empty if no value ever
    // came, the inner one is the answer itself.
    EXPECT_EQ(trelvin::testing::finish(t.runtime_, rx.recv()),
              std::optional<std::optional<std::string>>(std::optional<std::string>("main")));
    EXPECT_TRUE(eventually([&] { return t.events("question-resolved") == std::vector<ordered_json>{"q1"}; }));
    // Answered already: nothing happens, and the answer may be left out.
    EXPECT_EQ(shown(t.run("resolve_question", {{"id", "q1"}})), "null");
    // Without an id the call is an error, whatever the answer says. rfind with position 0 matches
    // only at the start of the text, so this is a test for the prefix.
    EXPECT_EQ(shown(t.run("resolve_question", {{"answer", "x"}})).rfind("error: ", 0), 0u);
}

// discussions.json is restored into the state, and an agent reaches it
// through the bridge's say tool.
void discussions_are_restored_and_reached_through_say(AssembledApp& t) {
    // The file has to be there before the state is built, because that is when discussions are
    // restored, and its folder is created first because a stream does not make one. The
    // discussion's participants are "x" and "y", so the tab's agent is not among them.
    fs::create_directories(paths::config_dir());
    std::ofstream(paths::config_dir() / "discussions.json")
        << R"([{"id":"d1","topic":"T","brief":null,"owner":"lead","participants":["x","y"],"max_rounds":3,)"
           R"("state":"open","floor":0,"turns":[],"proposal":null,"agreed":[],"seen":{},"nudged":false,)"
           R"("picked_up":false,"asked":false,"skips":0,"epoch":1,"why":null,"conclusion":null,"started_at":1,)"
           R"("ended_at":null}])";
    // The scenario passes the tool's result on as a bridge/result notification, which puts it into
    // the agent's log where the test can read it; $r refers to the result of the call before.
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call say {"discussion":"D1","text":"hello"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  reply {"stopReason":"end_turn"}
)"));
    ASSERT_EQ(t.state_->discussions->list.size(), 1u);
    const std::string tab = t.new_fake_tab(t.folder_);
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", tab}, {"prompt", "speak"}})), "null");
    const auto results = trelvin::testing::fake_agent_sent(t.agent_log_, "bridge/result");
    ASSERT_EQ(results.size(), 1u);
    // An error is the wanted outcome. The text names "d1" although the agent asked for "D1", so
    // the restored discussion was found without regard to case and the refusal is about
    // membership.
    EXPECT_EQ(results[0]["params"]["isError"], true);
    EXPECT_EQ(results[0]["params"]["content"][0]["text"], "You are not in discussion d1.");
}

// The end of each turn closes the review round it answered.
void a_review_round_closes_when_its_turn_ends(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const fs::path repo = t.git_.init("reviewed");
    const std::string tab = t.new_fake_tab(repo);
    EXPECT_EQ(
        shown(t.run("review_comment",
                    {{"session", tab}, {"anchor", {{"path", "README"}, {"line", 1}}}, {"text", "Why?"}})),
        "\"c1\"");
    EXPECT_EQ(shown(t.run("review_send", {{"session", tab}, {"note", ""}})), "\"sent\"");
    // review_send answers once the comments are sent, which may be before the agent's turn is
    // over, so the end of the round is polled. Waiting for the count of one round alone would not
    // do: the round already exists while "ended_at" is still null.
    EXPECT_TRUE(eventually([&] {
        const auto review = t.run("review", {{"session", tab}});
        return review && (*review)["rounds"].size() == 1 && !(*review)["rounds"][0]["ended_at"].is_null();
    }));
}

// Has two parts: a short command that shows input, output, exit and close, and a flood that shows
// how the output is held back until the window acknowledges it.
void a_terminal_echoes_through_the_window(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    const auto id = t.run("term_open", ordered_json::object());
    ASSERT_TRUE(id) << id.error();
    // The terminal echoes the typed line, where the word is spelt h''i. The shell drops the empty
    // quotes, so "hi" in one piece can come only from the command's own output.
    EXPECT_EQ(shown(t.run("term_write", {{"id", *id}, {"data", "echo h''i; exit\n"}})), "null");
    EXPECT_TRUE(eventually([&] { return !t.events("term-exit").empty(); }));
    // Output may arrive in several pieces, even split within a word, so the pieces are joined
    // before the search.
    std::string text;
    for (const auto& out : t.events("term-output"))
        if (out["id"] == *id) text += out["data"].get<std::string>();
    EXPECT_NE(text.find("hi"), std::string::npos) << text;
    EXPECT_EQ(shown(t.run("term_close", {{"id", *id}})), "null");
    EXPECT_EQ(shown(t.run("term_write", {{"id", *id}, {"data", "x"}})), "error: That terminal is closed.");

    // A flood goes no further than a window ahead of what the window has
    // acknowledged drawing, then on as it acknowledges: five windows' worth
    // ends within the polling, where waiting out the patience would not.
    const auto flood = t.run("term_open", ordered_json::object());
    ASSERT_TRUE(flood) << flood.error();
    // Counting to 3,000,000 gives 19,888,896 digits, and with the two characters of each line end
    // about 25.9 million bytes, far more than may be sent without an acknowledgement.
    EXPECT_EQ(shown(t.run("term_write", {{"id", *flood}, {"data", "seq 1 3000000; exit\n"}})), "null");
    // What the window has been given at one moment, collected afresh from the recorded events on
    // each look.
    struct Seen {
        std::string text;  // ASCII: its bytes are the window's units
        bool exited = false;
    };
    const auto seen = [&] {
        // The exit first: it comes after the last output, which a read of
        // the output before it could miss.
        Seen s;
        for (const auto& out : t.events("term-exit")) s.exited = s.exited || out["id"] == *flood;
        for (const auto& out : t.events("term-output"))
            if (out["id"] == *flood) s.text += out["data"].get<std::string>();
        return s;
    };
    // Reads until `done` holds, at most 500 times 20 ms apart.
    const auto poll = [](const auto& read, const auto& done) {
        // Reads once before the first wait, so a condition that already holds costs no delay. It
        // returns the last state whether or not the condition was met; the callers check that
        // themselves. `read` may do work of its own, as the acknowledging reader below does.
        Seen s = read();
        for (int i = 0; i < 500 && !done(s); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            s = read();
        }
        return s;
    };
    const Seen at_window =
        poll(seen, [](const Seen& s) { return s.text.size() >= app::files::kTerminalAckWindow; });
    // Gives further output time to arrive if nothing held it back. The size must be the same after
    // the pause as before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Seen held = seen();
    EXPECT_EQ(held.text.size(), at_window.text.size());
    // The amount is checked between reads, so the last read, begun just below the window's size,
    // may carry the total over it by at most one read.
    EXPECT_LE(held.text.size(), app::files::kTerminalAckWindow + app::files::kTerminalReadSize);
    EXPECT_FALSE(held.exited);
    // Counts what has been acknowledged so far. term_ack takes the newly drawn amount and not the
    // total, so each pass sends the difference: with 100 units seen and 60 acknowledged it sends
    // 40. Sending totals would open the window far too wide.
    std::size_t acked = 0;
    const Seen done = poll(
        [&] {
            Seen s = seen();
            EXPECT_EQ(shown(t.run("term_ack", {{"id", *flood}, {"count", s.text.size() - acked}})), "null");
            acked = s.text.size();
            return s;
        },
        [](const Seen& s) { return s.exited; });
    EXPECT_TRUE(done.exited);
    // The last two numbers on lines of their own show that the end of the flood was not lost. The
    // echo of the typed command holds 3000000 too, but not between line ends. The terminal turns
    // each newline into "\r\n".
    EXPECT_NE(done.text.find("\r\n2999999\r\n3000000\r\n"), std::string::npos);
    EXPECT_EQ(shown(t.run("term_close", {{"id", *flood}})), "null");
}

void the_jobs_panel_lists_and_stops_a_shell_job(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    // The job must be put into the very table that the panel's commands read: the host's own one
    // if it has one, otherwise the one shared by the process.
    process::JobTable& jobs = t.state_->host_app->jobs ? *t.state_->host_app->jobs : process::job_table();
    // Sleeps much longer than the test runs, so the job can leave the list only because stop_job
    // ended it.
    auto id = process::start_shell_job(jobs, t.runtime_.executor(), "sleep 1000", std::nullopt, "tab-x");
    ASSERT_TRUE(id) << id.error().message();
    const auto listed = t.run("background_jobs", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u) << listed->dump();
    EXPECT_EQ((*listed)[0]["id"], *id);
    EXPECT_EQ((*listed)[0]["session"], "tab-x");
    EXPECT_EQ(shown(t.run("stop_job", {{"id", *id}})), "null");
    EXPECT_EQ(shown(t.run("background_jobs", ordered_json::object())), "[]");
}

// A channel's prompt ties the tab's turn to its waiting entry, and the
// turn's answer comes back into the channel as a reply to the post.
void a_channel_prompts_answer_comes_back_into_the_channel(AssembledApp& t) {
    // The scenario sends one piece of text and ends the turn, so "On it." is the whole answer that
    // should appear in the channel.
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n  update "
        "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":\"On it.\"}}\n"
        "  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string id = t.new_fake_tab(t.folder_);
    const std::string name = t.agent_name(id);
    const auto made = t.run("channel_create", {{"name", "team"}, {"members", {name}}});
    ASSERT_TRUE(made) << made.error();
    // The member is addressed by the agent name with "@" in front, which is why the name was
    // looked up first. "confirmed" is false: a post to one agent has to go through without a
    // further question.
    const auto posted = t.run("channel_post", {{"id", (*made)["id"]},
                                               {"text", "@" + name + " hi"},
                                               {"confirmed", false},
                                               {"replyTo", nullptr},
                                               {"files", ordered_json::array()}});
    ASSERT_TRUE(posted) << posted.error();
    // The app does not prompt the agent by itself: it sends the window a "tab-message". The test
    // does the window's part and hands the text back unchanged as a prompt, since that text is
    // what ties the turn to the waiting entry.
    ASSERT_TRUE(eventually([&] { return !t.events("tab-message").empty(); }));
    const ordered_json prompt = t.events("tab-message")[0];
    EXPECT_EQ(prompt["id"], id);
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", id}, {"prompt", prompt["text"]}})), "null");
    // Turn 0 is the post and turn 1 the agent's answer, so a count of two means that the answer
    // has arrived.
    ASSERT_TRUE(eventually([&] { return t.state_->channels->channels_snapshot()[0].turns.size() == 2; }));
    const auto answer = t.state_->channels->channels_snapshot()[0].turns[1];
    EXPECT_EQ(answer.who, name);
    EXPECT_EQ(answer.text, "On it.");
    // Points back at the post. With the answer in place nothing may be left waiting, otherwise a
    // later turn of the tab could be taken for the answer again.
    EXPECT_EQ(answer.reply_to, 1u);
    EXPECT_TRUE(t.state_->channels->channels_snapshot()[0].waiting.empty());
}

// A question asked from one tab's chat reaches the tagged tab as a mention
// prompt, and that tab's answer is recorded on the question's thread.
void a_mention_is_answered_on_its_thread(AssembledApp& t) {
    // Both tabs run the same scenario and would give the same answer, so the event's id is checked
    // to make sure that the question went to the tagged tab and not to the one that asked.
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  update "
                                "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\","
                                "\"text\":\"All green.\"}}\n"
                                "  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string asking = t.new_fake_tab(t.folder_);
    const std::string asked = t.new_fake_tab(t.folder_);
    const std::string name = t.agent_name(asked);
    const auto threads =
        t.run("mention_ask", {{"session", asking}, {"text", "@" + name + " status?"}, {"confirmed", false}});
    ASSERT_TRUE(threads) << threads.error();
    ASSERT_EQ(threads->size(), 1u);
    ASSERT_TRUE(eventually([&] { return !t.events("tab-message").empty(); }));
    const ordered_json prompt = t.events("tab-message")[0];
    EXPECT_EQ(prompt["id"], asked);
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", asked}, {"prompt", prompt["text"]}})), "null");
    // The snapshot is taken anew on each poll, as it is a picture of one moment. Index 0 exists
    // because mention_ask has already returned one thread.
    ASSERT_TRUE(
        eventually([&] { return t.state_->channels->mention_threads_snapshot()[0].answer.has_value(); }));
    EXPECT_EQ(*t.state_->channels->mention_threads_snapshot()[0].answer, "All green.");
}

// Once the app has begun to end no agent starts: nothing would close it.
void no_agent_starts_once_the_app_ends(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string id = t.new_fake_tab(t.folder_);
    // The tab is opened before the end is signalled, so that what is refused is starting its agent
    // and not opening the tab.
    t.state_->shutdown->cancel();
    auto tab = trelvin::testing::finish(t.runtime_, app::sessions::find_session(*t.state_->sessions, id));
    ASSERT_TRUE(tab);
    const auto started =
        trelvin::testing::finish(t.runtime_, app::tabs::start_hosted_agent(*t.state_->tabs, tab));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "The app is closing.");
    // The error alone would not show that nothing was launched. The log holds no initialize, so no
    // agent process got as far as its first message; it also shows that opening the tab had not
    // started one.
    EXPECT_TRUE(trelvin::testing::fake_agent_received(t.agent_log_, "initialize").empty());
}

// Other subsystems' notifications reach the window's notifier, which here
// has no bus to show them on.
void notifications_reach_the_notifier(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    // Registered after the state was built, so the notices service has to look the notifier up
    // when it is used. The null bus makes it fail with a text of its own, and getting the same
    // text from the service and from the notify command shows that both end at this notifier.
    t.app_.state().manage(std::make_shared<Notifier>(nullptr));
    auto shown_now = t.runtime_.block_on(t.state_->services->notices->notify("Sync", "A change waits"));
    ASSERT_FALSE(shown_now);
    EXPECT_EQ(shown_now.error(), "there is no session bus to show notifications on");
    EXPECT_EQ(shown(t.run("notify", {{"title", "t"}, {"body", "b"}})),
              "error: there is no session bus to show notifications on");
}

// Change notices reach a phone with an open session through the state's own
// relay record, sealed under the session's key.
void change_notices_reach_open_phone_sessions(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    auto phones = std::dynamic_pointer_cast<app::phone::PhoneService>(t.state_->services->phone);
    ASSERT_TRUE(phones);
    const auto link = phones->link();
    ASSERT_TRUE(link);
    auto& remote = *t.state_->remote_shared;
    // Compares addresses, not contents: the phone service must work on the state's own tables and
    // lock. With copies, the session added below would never be seen by it.
    EXPECT_EQ(link->tables.get(), &remote.phones);
    EXPECT_EQ(link->phone_lock.get(), &remote.phone_store);
    auto made = app::remote::make_outbox();
    {
        // The outbox must be in place before the notice is sent, for it is what the relay writes
        // to. Locks are held in small blocks here, because the notice needs the same records.
        std::lock_guard lock(remote.relay.mutex);
        remote.relay.outbox = std::move(made.writer);
    }
    // The two directions have different keys. Filling them with different letters makes the
    // decryption at the end fail if the wrong one was used for sending.
    const std::string key(32, 'o');
    {
        std::lock_guard lock(remote.phones.sessions_mutex);
        remote.phones.phone_sessions["c1"] =
            app::phone::PhoneSession{"d1", "Pixel", std::string(32, 'i'), key};
    }
    t.state_->services->phone->notify_phones_changed();
    // Waits for the session's count of sent messages, which the sender raises from another task;
    // hence the lock on each look.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(remote.phones.sessions_mutex);
        return remote.phones.phone_sessions["c1"].sent == 1;
    }));
    {
        std::lock_guard lock(remote.relay.mutex);
        remote.relay.outbox.reset();
    }
    auto text = trelvin::testing::run_io<std::optional<std::string>>([&] { return made.reader.next(); });
    ASSERT_TRUE(text);
    const ordered_json frame = json::read(*text).value();
    EXPECT_EQ(frame["name"], "phone");
    // The direction and the number 1 must match those used for sealing, or the text does not open.
    // The number is the count awaited above, the first message of this session.
    EXPECT_EQ(
        app::phone::open_from_phone(key, app::phone::kToPhone, 1, frame["payload"]["c"].get<std::string>()),
        R"({"name":"changed"})");
}

// Requests to the main window: without a main page nobody would answer, so
// they fail at once rather than after their limit.
void window_requests_fail_at_once_without_a_main_window(AssembledApp& t) {
    // The limit passed in is 600 seconds, so an answer that waited for it would hang the test
    // rather than pass it.
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    auto control =
        std::dynamic_pointer_cast<app::app_control::AppControlService>(t.state_->services->app_control);
    ASSERT_TRUE(control);
    auto answer = t.runtime_.block_on(
        control->requests()->app_invoke("stop_turn", {{"session", "t1"}}, std::chrono::seconds(600)));
    EXPECT_EQ(answer, app::app_control::InvokeResult(std::unexpected(std::string("the window went away"))));
    // A request that failed must also be taken off the list, otherwise it would stay there as one
    // that still awaits its answer.
    EXPECT_EQ(control->requests()->pending(), 0u);
}

// see_app over the app's own window channel: with no main page to describe
// itself, the agent is told at once to try again.
void see_app_without_a_main_window_says_try_again(AssembledApp& t) {
    // The tool is built on the state's own window channel, and its message must tell the agent
    // what to do next, so the whole text is compared.
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    auto tool = app::app_control::see_tool::make_see_app_tool(t.state_->app_control);
    const auto out = t.runtime_.block_on(tool->call(ordered_json::object(), calls::CallContext{}));
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text,
              "The window did not describe itself (still loading, or signed out). Try again, or pass "
              "screenshot: true to look at it.");
}

// What the person must be told of reaches the windows: the notices found
// at start when the window asks, the later ones as they are found.
void notices_reach_the_windows(AssembledApp& t) {
    // Notices are kept for the process and not for one state, so they are cleared at the start, to
    // be rid of those of earlier tests, and again at the end.
    util::clear_person_notices();
    fs::create_directories(paths::config_dir());
    // 4096 letters are no SQLite database. The start has to move the file aside under a new name,
    // tell the person about it and carry on with a fresh store, which is why the store must exist
    // below.
    std::ofstream(paths::config_dir() / "sessions.db") << std::string(4096, 'z');
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    auto listed = t.run("person_notices", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u) << listed->dump();
    EXPECT_EQ((*listed)[0]["key"], "sessions-db-set-aside");
    EXPECT_NE((*listed)[0]["path"].get<std::string>().find("sessions.db.unreadable-"), std::string::npos);
    EXPECT_TRUE(t.state_->sessions->store);

    // The path holds a byte that is not valid UTF-8, which JSON cannot carry. The event must
    // arrive with the replacement character U+FFFD in its place instead of failing to be written.
    util::tell_person("later", "Something the person must know.", "/x/\xff.json");
    // The window may have loaded before the start's notice was found: that
    // one was sent too.
    ASSERT_TRUE(eventually([&] { return t.events("person-notice").size() == 2; }));
    const auto heard = t.events("person-notice");
    EXPECT_EQ(heard[0]["key"], "sessions-db-set-aside");
    EXPECT_EQ(heard[1]["key"], "later");
    EXPECT_EQ(heard[1]["path"], "/x/\uFFFD.json");
    EXPECT_EQ(t.run("person_notices", ordered_json::object())->size(), 2u);
    util::clear_person_notices();
}

// The check after a turn runs through the turn's follow-ups, and closing
// the tab drops its check.
void a_finished_turn_is_checked_and_its_check_goes_with_the_tab(AssembledApp& t) {
    // The agent writes README in the turn, so the turn has a change to check, and it also leaves a
    // short answer.
    const fs::path repo = t.git_.init("proj");
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n" +
        std::string(R"(  request fs/write_text_file {"sessionId":"sess-1","path":")") +
        (repo / "README").string() + R"(","content":"changed\n"}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Edited."}}
  reply {"stopReason":"end_turn"}
)"));
    // Shortens the pause between the end of a turn and its check. It has to be set before the
    // prompt, as the pause is used once that turn ends.
    t.state_->checks->after_turn_wait = std::chrono::milliseconds(100);
    fs::create_directories(paths::data_dir());
    // The entry is keyed by the repository's canonical path, because the temporary folder may be
    // reached through a symbolic link. The command "true" does nothing and succeeds, so the check
    // ends as "passed". The file is written after the start, so the setting must be read when it
    // is needed.
    std::ofstream(paths::data_dir() / "checks.json")
        << ordered_json({{fs::canonical(repo).string(), {{"on", true}, {"command", "true"}}}}).dump();
    const std::string tab = t.new_fake_tab(repo);
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", tab}, {"prompt", "edit the readme"}})), "null");
    // The last event counts: a check announces itself more than once on its way to the final
    // state.
    ASSERT_TRUE(eventually([&] {
        const auto checks = t.events("check");
        return !checks.empty() && checks.back()["state"] == "passed";
    }));
    EXPECT_EQ(t.run("checks", ordered_json::object())->size(), 1u);
    EXPECT_TRUE(t.run("close_session", {{"session", tab}}));
    EXPECT_EQ(shown(t.run("checks", ordered_json::object())), "[]");
}

// The cross-review after a turn opens its reviewer tab through the same
// follow-ups, in a space with checks off.
void a_finished_turn_opens_a_reviewer_tab(AssembledApp& t) {
    const fs::path repo = t.git_.init("proj");
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n" +
        std::string(R"(  request fs/write_text_file {"sessionId":"sess-1","path":")") +
        (repo / "README").string() + R"(","content":"changed\n"}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Edited."}}
  reply {"stopReason":"end_turn"}
)"));
    // As with checks, the pause is shortened before the prompt so that the review begins within
    // the polling.
    t.state_->cross_reviews->after_turn_wait = std::chrono::milliseconds(100);
    fs::create_directories(paths::data_dir());
    // The setting is keyed by the space, "main", and the reviewer is the same fake agent. No
    // checks.json is written, so the review must not depend on a check that passed before it.
    std::ofstream(paths::data_dir() / "cross-review.json") << R"({"main": {"on": true, "provider": "fake"}})";
    const std::string tab = t.new_fake_tab(repo);
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", tab}, {"prompt", "edit the readme"}})), "null");
    ASSERT_TRUE(eventually([&] { return !t.events("tabs-opened").empty(); }));
    // The event's payload is a list of tabs, so its size is the number of tabs opened: one
    // reviewer. The title is made from the prompt of the reviewed turn.
    const ordered_json opened = t.events("tabs-opened")[0];
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["title"], "Review: edit the readme");
    const auto listed = t.run("cross_reviews", ordered_json::object());
    ASSERT_TRUE(listed && listed->size() == 1) << shown(listed);
    // The listed review must point at the very tab the window was told of.
    EXPECT_EQ((*listed)[0]["reviewer"], opened[0]["id"]);
    EXPECT_EQ((*listed)[0]["state"], "running");
}

// A tab opened in a worktree of its own gets the copies its space chose,
// and closing it with its copies drops them.
void a_worktree_tab_gets_and_drops_its_database_copies(AssembledApp& t) {
    if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    const fs::path source = t.home_.root() / "shop.db";
    ASSERT_EQ(trelvin::testing::sqlite_exec(source, "CREATE TABLE items (id INTEGER PRIMARY KEY)"), "");
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
        "[connections.shop]\ndriver = \"sqlite\"\ndatabase = \"" + source.string() + "\"\n"));
    // The copy is chosen for the space before the tab is made, because the choice is applied when
    // a tab gets its worktree. The branch in create_agent is what asks for a worktree of its own.
    const fs::path repo = t.git_.init("copied");
    EXPECT_EQ(shown(t.run("set_space_copy", {{"path", repo.string()}, {"connection", "shop"}, {"on", true}})),
              "null");
    auto made = t.run("create_agent", {{"space", repo.string()}, {"acpAgent", "fake"}, {"branch", "feat"}});
    ASSERT_TRUE(made) << made.error();
    ordered_json listed;
    // The copy is made behind the command, so create_agent may answer while it is not yet ready.
    ASSERT_TRUE(eventually([&] {
        auto copies = t.run("db_copies", ordered_json::object());
        if (copies) listed = *copies;
        return copies && copies->size() == 1 && (*copies)[0]["state"] == "ready";
    })) << listed.dump();
    // Not an orphan: the copy belongs to a tab that is open. "name" holds the path of the copy's
    // file, which is used to see the file itself appear and go.
    EXPECT_EQ(listed[0]["orphan"], false);
    const fs::path copy = listed[0]["name"].get<std::string>();
    EXPECT_TRUE(fs::exists(copy));
    // rfind with position 0 gives npos when the answer does not begin with "error", so whatever a
    // successful close returns is accepted. "dropCopy" is what removes the copy; archiving is
    // turned off beside it.
    EXPECT_EQ(
        shown(t.run("close_session", {{"session", (*made)["id"]}, {"archive", false}, {"dropCopy", true}}))
            .rfind("error", 0),
        std::string::npos);
    EXPECT_EQ(shown(t.run("db_copies", ordered_json::object())), "[]");
    EXPECT_FALSE(fs::exists(copy));
}

// The person turns parent approvals on from their window; a child tab's call
// beyond its opener's level is held for the opener, whose agent reads the
// request in check_tabs and approves it through the bridge mid-turn.
void a_parent_agent_answers_its_childs_request_through_the_bridge(AssembledApp& t) {
    // The parent gets its own scenario and log, so its calls and those of the child can be told
    // apart although both run the same fake agent program.
    const fs::path lead_scenario = t.home_.root() / "lead.txt";
    const fs::path lead_log = t.home_.root() / "lead.log";
    // In its turn the parent lists its tabs and then answers the request. $hex32 stands for the
    // 32-character code found in what the agent has just received, so the approval succeeds only
    // if check_tabs really showed the code. Each call is followed by a notification, which gives
    // two results in the log.
    std::ofstream(lead_scenario) << R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call check_tabs {}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  mcp_call answer_approval {"request":"ap_1","code":"$hex32","decision":"approve","reason":"part of the task"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  reply {"stopReason":"end_turn"}
)";
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n" + command_permission("c1", "Deploy", "make deploy") +
            "  reply {\"stopReason\":\"end_turn\"}\n",
        "[acp.lead]\ncommand = \"" + trelvin::testing::bin_path("fake_agent").string() +
            "\"\nargs = [\"--scenario\", \"" + lead_scenario.string() + "\", \"--log\", \"" +
            lead_log.string() + "\"]\n"));
    auto made = t.run("create_agent", {{"space", t.folder_.string()}, {"acpAgent", "lead"}});
    ASSERT_TRUE(made) << made.error();
    const std::string parent = (*made)["id"];
    const std::string child = t.new_fake_tab(t.folder_);
    std::string parent_name;
    // Marks the child as opened by the parent, as a real opening through the parent would. The
    // parent's name is read in a single statement whose guard ends with it, so no lock on one tab
    // is held while the other's write guard is awaited.
    trelvin::testing::finish(t.runtime_, [&]() -> boost::asio::awaitable<void> {
        auto lead = co_await app::sessions::find_session(*t.state_->sessions, parent);
        parent_name = (co_await lead->state.read())->agent_name;
        auto kid = co_await app::sessions::find_session(*t.state_->sessions, child);
        auto state = co_await kid->state.write();
        state->parent = parent;
        state->parent_proven = true;
    }());

    // Only the person's windows switch parent approvals for every tab.
    const ordered_json on = {{"body", {{"parentApprovals", true}}}};
    EXPECT_EQ(shown(t.run("sync_settings_changed", on, "notes")), "error: Only a person can do that.");
    // The refused call must not have changed the switch.
    EXPECT_FALSE(app::approvals::parent_approvals_on());
    // The inner {1} builds a JSON array and not an object, so this call is refused for its shape.
    // Neither refused call may leave a settings file behind.
    EXPECT_EQ(shown(t.run("sync_settings_changed", {{"body", {1}}})), "error: settings must be an object");
    EXPECT_FALSE(fs::exists(paths::config_dir() / "settings.json"));
    // The switches, and the synced settings kept where closing a tab reads them.
    const ordered_json with_choice = {{"body",
                                       {{"parentApprovals", true},
                                        {"zoom", 1.2},
                                        {"closeChoice", "archive"},
                                        {"freeBuildOnClose", false}}}};
    // Of the four settings sent, only "closeChoice" and "freeBuildOnClose" go into the file. The
    // zoom is left out, and the parent switch takes effect without being written there.
    EXPECT_EQ(shown(t.run("sync_settings_changed", with_choice)), "null");
    EXPECT_TRUE(app::approvals::parent_approvals_on());
    const fs::path settings = paths::config_dir() / "settings.json";
    EXPECT_EQ(trelvin::testing::slurp(settings), R"({"closeChoice":"archive","freeBuildOnClose":false})");
    // The file is dated back by an hour, so a rewrite would show in its time. Sending the same
    // settings again must leave the old time as it is.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(settings, old);
    EXPECT_EQ(shown(t.run("sync_settings_changed", with_choice)), "null");
    EXPECT_EQ(fs::last_write_time(settings), old);
    EXPECT_EQ(shown(t.run("sync_settings_changed", on)), "null");
    EXPECT_TRUE(app::approvals::parent_approvals_on());

    // The child's turn stops at its request, so it is sent without waiting, and it is collected
    // only after the parent has answered.
    const int child_turn = t.send("send_prompt", {{"session", child}, {"prompt", "deploy"}});
    ASSERT_TRUE(eventually([&] { return !t.events("approval-held").empty(); }));
    const ordered_json held = t.events("approval-held")[0];
    EXPECT_EQ(held["id"], "ap_1");
    EXPECT_EQ(held["waiting_on"], parent_name);
    EXPECT_EQ(held["session_id"], child);
    // While the request waits for the parent the person must see no card for it.
    EXPECT_TRUE(t.events("approval-request").empty());
    // Later messages replace earlier ones that have the same "replace" key, so the last message
    // addressed to the parent is the one that counts.
    ordered_json list;
    for (const auto& m : t.events("tab-message"))
        if (m["id"] == parent) list = m;
    EXPECT_EQ(list["replace"], "approvals:" + parent);
    EXPECT_NE(list["text"].get<std::string>().find("Request id: ap_1\n"), std::string::npos) << list.dump();

    // The child repeats the code in its answer: the parent's check_tabs
    // hides it there and gives it only in the notice of waiting requests.
    const std::string text = list["text"];
    const auto at = text.find("code `");
    ASSERT_NE(at, std::string::npos);
    // The searched text, the word code followed by a blank and a backtick, is 6 characters long,
    // so the code begins 6 places after the match and runs for 32 characters.
    const std::string code = text.substr(at + 6, 32);
    // Puts the code into the child's transcript as if its agent had said it. A parent that read
    // the code there could be led to approve by the child's own words, so check_tabs must blank it
    // out.
    trelvin::testing::finish(t.runtime_, [&]() -> boost::asio::awaitable<void> {
        auto kid = co_await app::sessions::find_session(*t.state_->sessions, child);
        kid->transcript.note(app::sessions::TranscriptRole::Agent, "Approve with " + code);
    }());

    // run can be used here, as the parent's turn needs nobody: it reads the list, approves and
    // ends.
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", parent}, {"prompt", "go"}})), "null");
    const auto results = trelvin::testing::fake_agent_sent(lead_log, "bridge/result");
    ASSERT_EQ(results.size(), 2u) << trelvin::testing::slurp(lead_log);
    const std::string checked = results[0]["params"]["content"][0]["text"];
    const auto notice = checked.find("Approval requests waiting for your answer.");
    ASSERT_NE(notice, std::string::npos) << checked;
    EXPECT_NE(checked.find("latest answer:\n  Approve with [approval code hidden]"), std::string::npos)
        << checked;
    // find gives the first place where the code occurs. If that lies after the heading of the
    // notice, the code is nowhere in the part above it, where the child's answer is shown.
    EXPECT_GT(checked.find(code), notice) << checked;
    EXPECT_EQ(results[1]["params"]["isError"], false);
    EXPECT_NE(results[1]["params"]["content"][0]["text"].get<std::string>().find("Approved for "),
              std::string::npos)
        << results[1].dump();

    // The child's turn could end because the parent approved in the middle of its own turn; the
    // agent's log must show the option "yes" for its one request.
    EXPECT_EQ(shown(t.answer(child_turn)), "null");
    const auto answers = trelvin::testing::fake_agent_answers(t.agent_log_);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["result"]["outcome"]["optionId"], "yes") << answers[0].dump();
    EXPECT_EQ(t.events("approval-resolved"), std::vector<ordered_json>{"ap_1"});
    const ordered_json audit = t.audit_entries();
    EXPECT_NE(audit.dump().find("parent-approval"), std::string::npos) << audit.dump();
    // The switch is held for the process, as parent_approvals_on takes no state. Settings without
    // it are sent at the end, so that tests run later in the same process do not start with it on.
    EXPECT_EQ(shown(t.run("sync_settings_changed", {{"body", ordered_json::object()}})), "null");
}

// A parent whose turn took the request's message as its prompt and ended
// without an answer hands the request to the person.
void a_parents_silent_turn_hands_the_request_to_the_person(AssembledApp& t) {
    // The parent's scenario ends its turn at once and makes no bridge call, so the request is left
    // unanswered in the simplest way.
    const fs::path lead_scenario = t.home_.root() / "lead.txt";
    std::ofstream(lead_scenario) << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n" + command_permission("c1", "Deploy", "make deploy") +
            "  reply {\"stopReason\":\"end_turn\"}\n",
        "[acp.lead]\ncommand = \"" + trelvin::testing::bin_path("fake_agent").string() +
            "\"\nargs = [\"--scenario\", \"" + lead_scenario.string() + "\"]\n"));
    auto made = t.run("create_agent", {{"space", t.folder_.string()}, {"acpAgent", "lead"}});
    ASSERT_TRUE(made) << made.error();
    const std::string parent = (*made)["id"];
    const std::string child = t.new_fake_tab(t.folder_);
    // Makes the child one that the parent opened, which is what sends its request to the parent
    // and not straight to the person.
    trelvin::testing::finish(t.runtime_, [&]() -> boost::asio::awaitable<void> {
        auto kid = co_await app::sessions::find_session(*t.state_->sessions, child);
        auto state = co_await kid->state.write();
        state->parent = parent;
        state->parent_proven = true;
    }());
    EXPECT_EQ(shown(t.run("sync_settings_changed", {{"body", {{"parentApprovals", true}}}})), "null");
    const int child_turn = t.send("send_prompt", {{"session", child}, {"prompt", "deploy"}});
    ASSERT_TRUE(eventually([&] { return !t.events("approval-held").empty(); }));
    // Keeps the last message for the parent. Its text must be what the parent is prompted with
    // below: the request is handed on because the turn that took this message ended, not because
    // some turn ended.
    ordered_json list;
    for (const auto& m : t.events("tab-message"))
        if (m["id"] == parent) list = m;
    // The window hands the parent its list as a prompt.
    EXPECT_EQ(shown(t.run("send_prompt", {{"session", parent}, {"prompt", list["text"]}})), "null");
    ASSERT_TRUE(eventually([&] { return !t.events("approval-request").empty(); }));
    const ordered_json card = t.events("approval-request")[0];
    // The same request under the same id now comes as a card, and "waiting_on" is null because it
    // no longer waits for an agent. The audit log gives the reason for the change.
    EXPECT_EQ(card["id"], "ap_1");
    EXPECT_EQ(card["waiting_on"], nullptr);
    EXPECT_NE(t.audit_entries().dump().find("The parent's turn ended without an answer."), std::string::npos);
    // The person's refusal ends the child's request and with it the child's turn, which has been
    // open since the prompt.
    EXPECT_EQ(shown(t.run("resolve_approval", {{"id", "ap_1"}, {"approved", false}, {"allowCopy", false}})),
              "null");
    EXPECT_EQ(shown(t.answer(child_turn)), "null");
    EXPECT_EQ(shown(t.run("sync_settings_changed", {{"body", ordered_json::object()}})), "null");
}

// A personal skill present at start is linked into the agent programs'
// own skill folders by the start's background refresh, without a command.
void the_account_rows_read_the_states_secret_store(AssembledApp& t) {
    // The row stores a key through the system's keyring, so it cannot run without one.
    if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    ASSERT_TRUE(t.state_->account);
    // The key is stored through the state's own secret store after the state was built. The
    // account command then reports a sign-in, which it can do only if it reads that same store.
    ASSERT_TRUE(t.state_->secrets->set("api_key", "sk-assembled"));
    EXPECT_EQ(shown(t.run("signed_in", ordered_json::object())), "true");
    EXPECT_EQ(shown(t.run("email_unconfirmed", {{"recheck", true}})), "false");
    (void)t.state_->secrets->remove("api_key");
    // The sign-in cache belongs to the process and not to the state, so it is cleared for the
    // tests that follow.
    t.runtime_.block_on(app::account::clear_sign_in_cache());
}

// The skill's folder must exist before the start, because the row is about the refresh at the
// start and sends no command that would link it.
void a_personal_skill_is_linked_at_start(AssembledApp& t) {
    const fs::path skill = paths::config_dir() / "skills" / "pdf-tools";
    fs::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "---\nname: pdf-tools\ndescription: Reads PDF files.\n---\nSteps.\n";
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    // put_state alone does not start the background work, so the row starts it explicitly.
    start_background_tasks(t.app_, t.state_);
    for (const char* folder : {".agents", ".claude"}) {
        // The home of the git sandbox, made last.
        const fs::path link = fs::path(std::getenv("HOME")) / folder / "skills" / "pdf-tools";
        // symlink_status looks at the link itself and does not follow it; an ordinary copy of the
        // folder would not pass. The link's target must be the canonical path of the skill.
        EXPECT_TRUE(eventually([&] { return fs::is_symlink(fs::symlink_status(link)); })) << link;
        EXPECT_EQ(fs::read_symlink(link), fs::canonical(skill));
    }
    // Signals the end of the app, so that the background tasks begun above do not go on after the
    // row.
    t.state_->shutdown->cancel();
}

// The start's mark on workflow-runs.json: a run the last quit cut short
// becomes interrupted.
void the_start_marks_runs_a_quit_cut_short(AssembledApp& t) {
    // The run is saved as failed but without an end time, for `ended` is left unset. A run with no
    // end is one that was cut short, and marking it must set the status, the reason and the end.
    app::workflows::Run run;
    run.id = "wr_1";
    run.workflow.id = "ship";
    run.workflow.name = "Ship";
    run.status = app::workflows::RunStatus::Failed;
    app::workflows::save_run_to_file(app::workflows::workflow_runs_file(), run);
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    // The state's own service does the marking, and the file is then read back through the loader,
    // so the change must have been written and not merely held in memory.
    t.state_->services->workflow_runs->mark_interrupted_runs();
    const auto runs = app::workflows::load_workflow_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, app::workflows::RunStatus::Interrupted);
    EXPECT_EQ(runs[0].why, "Trelvin quit mid-run");
    EXPECT_TRUE(runs[0].ended);
}

// The scheduler setup starts: the runs a quit cut short are failed first,
// then its first tick, at once, starts the hourly job's run for this hour.
void the_scheduler_repairs_then_starts_a_due_job(AssembledApp& t) {
    // The last slot lies two hours back, so an hourly job is due whatever the minute. The run left
    // over from then has the detail "running" and no end, as a quit in the middle would leave it.
    const std::int64_t now_s = util::now_ms() / 1000;
    app::schedules::Job job;
    job.id = "j1";
    job.name = "hourly";
    job.space = "work";
    job.folder = t.folder_;
    job.agent = "fake";
    job.prompt = "tidy";
    job.on = true;
    job.last_slot = now_s - 7200;
    app::schedules::JobRun left;
    left.id = "r0";
    left.at = now_s - 7200;
    left.detail = "running";
    job.runs = {left};
    // Written before the state is built and the tasks are started, since the first tick comes at
    // once and must find the job.
    ASSERT_TRUE(app::schedules::write_jobs_file(app::schedules::jobs_file(), {job}));
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    // Starts the scheduler. The state built above does not run it by itself.
    desktop::start_desktop_edition_tasks(t.app_, t.state_);
    std::vector<app::schedules::Job> jobs;
    ASSERT_TRUE(eventually([&] {
        jobs = app::schedules::load_jobs();
        return jobs.size() == 1 && jobs[0].runs.size() == 2;
    }));
    // The newest run comes first, so index 0 is the run just started and index 1 the one left
    // over. The reference points into `jobs`, which is why the polling further down loads into a
    // variable of its own.
    const auto& fresh = jobs[0].runs[0];
    EXPECT_EQ(jobs[0].runs[1].status, app::schedules::JobRunStatus::Failed);
    EXPECT_EQ(jobs[0].runs[1].detail, app::schedules::kLeftoverRunDetail);
    // The run is stamped with its slot and not with the time it began. The slot is the start of
    // the current hour: at 10:25 it is 10:00, which is 1500 seconds back and so between the two
    // bounds below.
    EXPECT_EQ(fresh.at, jobs[0].last_slot);
    EXPECT_GT(jobs[0].last_slot, now_s - 3601);
    EXPECT_LE(jobs[0].last_slot, now_s);
    EXPECT_TRUE(eventually([&] { return !t.events("schedules").empty(); }));
    // The run goes on as its own task; the test waits for its end.
    EXPECT_TRUE(eventually([&] {
        // Running and Waiting are the states in which the run is still under way. Leaving earlier
        // would tear the state down beneath the task.
        const auto now = app::schedules::load_jobs();
        return !now.empty() && now[0].runs[0].status != app::schedules::JobRunStatus::Running &&
               now[0].runs[0].status != app::schedules::JobRunStatus::Waiting;
    }));
}

// The start task is the update checker, and a cycle on the assembled roster
// checks a fresh home at once and tells the windows.
void a_fresh_home_is_checked_for_agent_updates(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    EXPECT_TRUE(dynamic_cast<app::state::AgentUpdateChecks*>(t.state_->services->agent_updates.get()));
    // Runs one cycle directly instead of waiting for the start task to come round to it. A fresh
    // home has no record of a check, so the cycle must look now and store the time.
    trelvin::testing::finish(t.runtime_,
                             app::roster::agent_update_cycle(*t.state_->roster, app::roster::now_ms()));
    EXPECT_GT(app::roster::load_update_check().checked_at, 0u);
    // Exactly one event, whose payload is null: it says only that something changed, and the
    // window asks for the details.
    EXPECT_TRUE(eventually([&] { return t.events("agent-updates") == std::vector<ordered_json>{nullptr}; }));
}

// The workflow engine every workflow command and tool reaches: empty at
// start, with the 45-second wait of a step report.
void the_workflow_engine_starts_empty(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    ASSERT_TRUE(t.state_->workflows);
    EXPECT_TRUE(t.state_->workflows->list_active_runs().empty());
    EXPECT_EQ(t.state_->workflows->report_wait(), std::chrono::seconds(45));
}

// The CAD commands run on the state's own handles: a model comes back as raw
// bytes, the status from the add-on folder, and an install with no address
// set says so.
void the_cad_commands_answer_from_the_state(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    const fs::path model = t.folder_ / "part.stl";
    // The length is given because the text holds a zero byte: 5 letters, the zero and 4 letters
    // make 10. Without it the string would end after "solid", and the row could not show that
    // bytes after a zero come through.
    trelvin::testing::spit(model, std::string("solid\0part", 10));
    // The path is sent with a blank on either side and must be trimmed before the file is opened.
    // The answer is binary and not a JSON text, so any byte can be carried.
    auto bytes = t.run("cad_read_model", {{"path", " " + model.string() + " "}});
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_TRUE(bytes->is_binary());
    EXPECT_EQ(std::string(bytes->get_binary().begin(), bytes->get_binary().end()),
              std::string("solid\0part", 10));
    auto status = t.run("cad_addon_status", ordered_json::object());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["installed"], false);
    EXPECT_EQ((*status)["size"], 15569706);
    // Removes the variable for the rest of the row, so the result does not depend on the
    // environment the tests are run in.
    trelvin::testing::ScopedEnv no_address("TRELVIN_CAD_ADDON_URL", nullptr);
    EXPECT_EQ(shown(t.run("cad_addon_install", ordered_json::object())),
              "error: The CAD add-on's download address is not set.");
}

boost::asio::awaitable<void> advance_run(std::shared_ptr<app::state::AppState> state,
                                         app::workflows::WorkflowHostPtr host, std::string tab) {
    // The parameters are taken by value, so the coroutine keeps the state and the host alive for
    // as long as it runs. That is needed because the callers detach it, while the operation inside
    // works on references to both.
    auto advance_op = app::workflows::advance_workflow_run(*state->workflows, *host, std::move(tab));
    co_await std::move(advance_op);
}

// The engine on the assembled state: a run's intro reaches the tab's agent,
// the turn that ends without a report brings the reminder, and closing the
// tab ends the run on disk.
void a_tabs_workflow_run_is_driven_and_ended_by_its_tab(AssembledApp& t) {
    // Each turn of this agent ends without a step report, which is what makes the engine send its
    // reminder.
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":"
        "\"text\",\"text\":\"Working.\"}}\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = t.new_fake_tab(t.folder_);
    app::workflows::Workflow workflow;
    workflow.id = "ship";
    workflow.name = "Ship";
    workflow.trusted = true;
    app::workflows::Step step;
    step.id = "build";
    step.title = "Build";
    step.message = "Build it.";
    workflow.steps.push_back(step);
    auto host = app::workflows::make_workflow_host(t.state_->workflow_services);
    // Registers the run for the tab, with the tab's agent name and folder. Nothing reaches the
    // agent until advance_run is spawned below.
    auto started = t.state_->workflows->start_workflow_run(*host, tab, t.agent_name(tab), t.folder_.string(),
                                                           "main", "", workflow, std::nullopt, false);
    ASSERT_TRUE(started);
    // Detached, because driving the run lasts as long as the run does, and the test has to go on
    // and watch it.
    boost::asio::co_spawn(t.runtime_.make_strand(), advance_run(t.state_, host, tab), boost::asio::detached);
    // The first prompt is the intro and the second the reminder. At least two is asked for, not
    // exactly two, since a further prompt may already have arrived by the time the log is read.
    ASSERT_TRUE(eventually(
        [&] { return trelvin::testing::fake_agent_received(t.agent_log_, "session/prompt").size() >= 2; }));
    const auto prompts = trelvin::testing::fake_agent_received(t.agent_log_, "session/prompt");
    const std::string reminder = prompts[1]["params"]["prompt"][0]["text"];
    EXPECT_TRUE(reminder.starts_with("[Trelvin workflow] You ended your turn")) << reminder;
    EXPECT_FALSE(t.events("workflow-run").empty());
    EXPECT_TRUE(t.run("close_session", {{"session", tab}}));
    EXPECT_FALSE(t.state_->workflows->active_run_of_tab(tab));
    // Run files are saved behind the caller. Draining the queue makes sure that the end of the run
    // is on disk before the file is read.
    ASSERT_TRUE(t.state_->run_saves->drain(std::chrono::seconds(5)));
    const auto runs = app::workflows::load_workflow_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].why, "tab closed");
}

// A workflow's approval step held for the agent that opened the tab: the
// parent answers it with its own tool, and the run goes on from there.
void a_parent_agent_approves_a_workflow_step_through_the_bridge(AssembledApp& t) {
    // As in the other parent row, the lead agent has its own log. Here only the second call is
    // followed by a notification, so one result is expected, that of the answer.
    const fs::path lead_scenario = t.home_.root() / "lead.txt";
    const fs::path lead_log = t.home_.root() / "lead.log";
    std::ofstream(lead_scenario) << R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call check_tabs {}
  mcp_call answer_approval {"request":"ap_1","code":"$hex32","decision":"approve","reason":"the release is ready"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  reply {"stopReason":"end_turn"}
)";
    ASSERT_NO_FATAL_FAILURE(t.start_with_fake_agent(
        "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
        "[acp.lead]\ncommand = \"" + trelvin::testing::bin_path("fake_agent").string() +
            "\"\nargs = [\"--scenario\", \"" + lead_scenario.string() + "\", \"--log\", \"" +
            lead_log.string() + "\"]\n"));
    auto made = t.run("create_agent", {{"space", t.folder_.string()}, {"acpAgent", "lead"}});
    ASSERT_TRUE(made) << made.error();
    const std::string parent = (*made)["id"];
    const std::string child = t.new_fake_tab(t.folder_);
    trelvin::testing::finish(t.runtime_, [&]() -> boost::asio::awaitable<void> {
        auto kid = co_await app::sessions::find_session(*t.state_->sessions, child);
        auto state = co_await kid->state.write();
        state->parent = parent;
        state->parent_proven = true;
    }());
    EXPECT_EQ(shown(t.run("sync_settings_changed", {{"body", {{"parentApprovals", true}}}})), "null");

    app::workflows::Workflow workflow;
    workflow.id = "release";
    workflow.name = "Release";
    workflow.trusted = true;
    // A single step that waits for approval, with the parent as its approver. With no other step
    // behind it, the approval also completes the whole run.
    app::workflows::Step gate;
    gate.id = "sign-off";
    gate.kind = app::workflows::StepKind::Approval;
    gate.approver = app::workflows::Approver::Parent;
    gate.title = "Sign off";
    gate.message = "Ship version 2?";
    workflow.steps.push_back(gate);
    auto host = app::workflows::make_workflow_host(t.state_->workflow_services);
    auto started = t.state_->workflows->start_workflow_run(
        *host, child, t.agent_name(child), t.folder_.string(), "main", "", workflow, std::nullopt, false);
    ASSERT_TRUE(started);
    // The run has to know its parent before it is advanced, for its first step is already the one
    // to be held for that parent. Both the tab's id and the agent's name are given.
    t.state_->workflows->set_run_parent(child, std::pair{parent, t.agent_name(parent)});
    boost::asio::co_spawn(t.runtime_.make_strand(), advance_run(t.state_, host, child),
                          boost::asio::detached);
    ASSERT_TRUE(eventually([&] { return !t.events("approval-held").empty(); }));
    const ordered_json held = t.events("approval-held")[0];
    EXPECT_EQ(held["id"], "ap_1");
    EXPECT_EQ(held["waiting_on"], t.agent_name(parent));
    // The step is held for the parent, so no card may have gone to the person.
    EXPECT_TRUE(t.events("approval-request").empty());

    EXPECT_EQ(shown(t.run("send_prompt", {{"session", parent}, {"prompt", "go"}})), "null");
    const auto results = trelvin::testing::fake_agent_sent(lead_log, "bridge/result");
    ASSERT_EQ(results.size(), 1u) << trelvin::testing::slurp(lead_log);
    EXPECT_EQ(results[0]["params"]["isError"], false) << results[0].dump();
    // The parent's answer merely lets the run go on; it is finished by the detached task, so its
    // status is polled. A finished run is still found under its tab, which lets the row look at
    // the steps afterwards.
    ASSERT_TRUE(eventually([&] {
        auto run = t.state_->workflows->active_run_of_tab(child);
        return run && run->status == app::workflows::RunStatus::Done;
    }));
    const auto run = t.state_->workflows->active_run_of_tab(child);
    EXPECT_EQ(run->steps[0].status, app::workflows::StepStatus::Done);
    EXPECT_EQ(run->steps[0].by, t.agent_name(parent));
    EXPECT_EQ(shown(t.run("sync_settings_changed", {{"body", ordered_json::object()}})), "null");
}

// The entries of archive.json as the file holds them.
ordered_json archive_file_entries() {
    // An unreadable or missing file gives a null value of size 0, so the callers' size checks fail
    // with a message instead of an exception.
    auto read = json::read(trelvin::testing::slurp(paths::config_dir() / "archive.json"));
    return read ? *read : ordered_json();
}

// Closing a worktree tab archives it into a private archive.json; closing a
// tab of the same worktree again keeps one entry for it, at the end.
void a_closed_worktree_tab_is_archived(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const fs::path file = paths::config_dir() / "archive.json";
    ASSERT_FALSE(fs::exists(file));
    const fs::path repo = t.git_.init("shop");
    auto made = t.run("create_agent", {{"space", repo.string()}, {"acpAgent", "fake"}, {"branch", "feat"}});
    ASSERT_TRUE(made) << made.error();
    const std::string worktree = (*made)["path"].get<std::string>();
    // No "archive" argument is given: for a worktree tab, closing archives by default.
    EXPECT_TRUE(t.run("close_session", {{"session", (*made)["id"]}}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masks out the file type and keeps the permission bits. 0600 means that the owner alone can
    // read and write the archive.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ordered_json entries = archive_file_entries();
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    EXPECT_EQ(entries[0]["id"], worktree);
    EXPECT_EQ(entries[0]["archive_kind"], "worktree");
    EXPECT_EQ(entries[0]["branch"], "feat");

    // A tab on a plain folder is archived because it is asked for, and is marked "checkout". The
    // list goes from [worktree] to [worktree, checkout], and closing the worktree a second time
    // gives [checkout, worktree]: its old entry is removed and a new one added at the end.
    EXPECT_TRUE(t.run("close_session", {{"session", t.new_fake_tab(t.folder_)}, {"archive", true}}));
    EXPECT_TRUE(t.run("close_session", {{"session", t.new_fake_tab(worktree)}}));
    entries = archive_file_entries();
    ASSERT_EQ(entries.size(), 2u) << entries.dump();
    EXPECT_EQ(entries[0]["archive_kind"], "checkout");
    EXPECT_EQ(entries[1]["id"], worktree);
    // The list in memory must agree with the file that was just read.
    EXPECT_EQ(app::archive::archive_entries(*t.state_->services->archive).size(), 2u);
}

// Without the argument, closing follows the window's "closeChoice", taken
// only when it is exactly "close" or "archive".
void closing_follows_the_close_choice(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    // Each pair is a setting and the number of entries expected after the close. "Archive" with a
    // capital must not count as a choice, so nothing is kept. The entries add up over the loop, so
    // the one that archives has to come last.
    const std::vector<std::pair<std::string, std::size_t>> choices = {
        {"close", 0}, {"Archive", 0}, {"archive", 1}};
    for (const auto& [choice, kept] : choices) {
        SCOPED_TRACE(choice);
        // Written anew in each round while the same state keeps running, so the choice must be
        // read from the file at each close.
        trelvin::testing::spit(paths::config_dir() / "settings.json",
                               ordered_json{{"closeChoice", choice}}.dump());
        EXPECT_TRUE(t.run("close_session", {{"session", t.new_fake_tab(t.folder_)}}));
        EXPECT_EQ(app::archive::archive_entries(*t.state_->services->archive).size(), kept);
    }
}

// Archived worktree tabs keep their agent names taken; checkout entries do not.
void archived_agent_names_stay_taken(AssembledApp& t) {
    fs::create_directories(paths::config_dir());
    const std::string entry =
        R"("title":"t","group":"g","repo":"/r","branch":"b","base":"main","closed":1,"agent_name":)";
    // The first entry has no "archive_kind" and is treated as a worktree, the second is marked as
    // a checkout. The names are stored with a capital while new tabs get small letters, so the
    // comparison has to ignore case.
    trelvin::testing::spit(paths::config_dir() / "archive.json",
                           "[{\"path\":\"/w/a\"," + entry + "\"Agent-1\"},{\"path\":\"/w/b\"," + entry +
                               "\"Agent-3\",\"archive_kind\":\"checkout\"}]");
    ASSERT_NO_FATAL_FAILURE(
        t.start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    // The tab the start opens avoids the worktree entry's name; the next
    // one takes the checkout entry's.
    auto open = trelvin::testing::finish(t.runtime_, app::sessions::list_sessions(*t.state_->sessions));
    // Of the first three names, agent-1 is held by the worktree entry, so the tab opened at the
    // start is agent-2. agent-3 appears only in the checkout entry and is therefore free for the
    // next tab.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(t.agent_name(open[0]->id), "agent-2");
    EXPECT_EQ(t.agent_name(t.new_fake_tab(t.folder_)), "agent-3");
}

// The manager view the window publishes reaches the local web server's
// state; starting the server is the person's alone.
void the_local_web_server_serves_the_assembled_state(AssembledApp& t) {
    ASSERT_NO_FATAL_FAILURE(t.put_state());
    t.state_->lan_slot->port = 0;  // a free one, beside other tests
    // {1} builds an array with one element. The server is expected to show these tasks under
    // "jobs", with "planning" added as null.
    t.state_->services->remote->on_manager_state({{"on", true}, {"tasks", {1}}});
    // The "notes" window may not start the server, and the status right after must show that
    // nothing is running.
    EXPECT_EQ(shown(t.run("remote_start", ordered_json::object(), "notes")),
              "error: Only a person can do that.");
    EXPECT_EQ(shown(t.run("remote_status", ordered_json::object())),
              R"({"running":false,"url":null,"qr":null})");
    auto started = t.run("remote_start", ordered_json::object());
    ASSERT_TRUE(started) << started.error();
    const std::string link = (*started)["url"];
    const std::string port = link.substr(link.rfind(':') + 1, link.find('/', 7) - link.rfind(':') - 1);
    http::Request request;
    // The request goes to the loopback address with the port from the link, and it carries over
    // everything from "?t=" on, as the server expects that value.
    request.url = "http://127.0.0.1:" + port + "/api/state" + link.substr(link.find("?t="));
    request.timeout = std::chrono::seconds(10);
    // The request is a parameter and the lambda captures nothing, so all that the coroutine needs
    // lives in its own frame. A failure comes back as text in place of the body, which then shows
    // up in the failed parse below.
    auto body = t.runtime_.block_on([](http::Request request) -> boost::asio::awaitable<std::string> {
        auto response = co_await http::http_client()->send(std::move(request));
        if (!response) co_return response.error().text();
        auto text = co_await response->read_all();
        co_return text ? *text : std::string("unreadable");
    }(std::move(request)));
    // The one tab the state opens, and the mirror's view.
    auto state = json::read(body);
    ASSERT_TRUE(state) << body;
    ASSERT_EQ((*state)["sessions"].size(), 1u) << body;
    EXPECT_EQ((*state)["sessions"][0]["agent"], "claude");
    EXPECT_EQ(*json::write_compact((*state)["jobs"]), R"({"on":true,"planning":null,"jobs":[1]})");
    EXPECT_EQ(shown(t.run("remote_stop", ordered_json::object())),
              R"({"running":false,"url":null,"qr":null})");
}

// The list of checks; a function above that is not named here is never run. It is defined before
// the instantiation that reads it, since objects at namespace scope in one source file are
// initialised in the order of their definition.
const std::vector<Row> kRows = {
    {"DefaultAgent", the_first_tab_gets_the_only_configured_agent},
    {"AuditSink", refused_permission_reaches_audit_tail},
    {"ShellDenyRules", shell_deny_rules_hold_for_terminals},
    {"TurnCheckpoints", a_turn_leaves_its_checkpoint_and_changed_file},
    {"CardCheckpoint", a_card_names_the_tabs_checkpoint},
    {"BridgeCopyWrites", a_bridge_write_on_the_tabs_copy_is_held_logged_and_undoable},
    {"CrossReviewNotedTabs", selecting_a_tab_notes_it_for_cross_review},
    {"UnattendedRefusals", an_unattended_run_refuses_what_its_allow_list_does_not_name},
    {"RunTakenOver", a_persons_prompt_takes_over_the_run},
    {"RemoteApprovals", two_phones_approving_at_once_decide_once},
    {"WebApprovals", a_web_approval_waits_for_the_phone_rule},
    {"RelayPhones", relay_phones_judge_held_calls_and_read_the_tabs_images},
    {"Questions", questions_are_answered_from_the_persons_windows_only},
    {"LocalWebServer", the_local_web_server_serves_the_assembled_state},
    {"Discussions", discussions_are_restored_and_reached_through_say},
    {"ReviewRoundEnd", a_review_round_closes_when_its_turn_ends},
    {"Terminals", a_terminal_echoes_through_the_window},
    {"JobsPanel", the_jobs_panel_lists_and_stops_a_shell_job},
    {"NoAgentAfterTheEnd", no_agent_starts_once_the_app_ends},
    {"DesktopNotices", notifications_reach_the_notifier},
    {"PhoneChangeNotices", change_notices_reach_open_phone_sessions},
    {"PersonNotices", notices_reach_the_windows},
    {"WindowRequests", window_requests_fail_at_once_without_a_main_window},
    {"SeeApp", see_app_without_a_main_window_says_try_again},
    {"ChecksAfterTurns", a_finished_turn_is_checked_and_its_check_goes_with_the_tab},
    {"CrossReviewAfterTurns", a_finished_turn_opens_a_reviewer_tab},
    {"ChannelAnswers", a_channel_prompts_answer_comes_back_into_the_channel},
    {"Mentions", a_mention_is_answered_on_its_thread},
    {"DbCopyJobs", a_worktree_tab_gets_and_drops_its_database_copies},
    {"ParentApprovals", a_parent_agent_answers_its_childs_request_through_the_bridge},
    {"ParentTurnEnd", a_parents_silent_turn_hands_the_request_to_the_person},
    {"SkillCatalogAtStart", a_personal_skill_is_linked_at_start},
    {"AccountRows", the_account_rows_read_the_states_secret_store},
    {"WorkflowRunsAtStart", the_start_marks_runs_a_quit_cut_short},
    {"SchedulerAtStart", the_scheduler_repairs_then_starts_a_due_job},
    {"AgentUpdatesAtStart", a_fresh_home_is_checked_for_agent_updates},
    {"WorkflowEngine", the_workflow_engine_starts_empty},
    {"WorkflowHost", a_tabs_workflow_run_is_driven_and_ended_by_its_tab},
    {"WorkflowParentApproval", a_parent_agent_approves_a_workflow_step_through_the_bridge},
    {"ArchiveOnClose", a_closed_worktree_tab_is_archived},
    {"CloseChoice", closing_follows_the_close_choice},
    {"ArchivedAgentNames", archived_agent_names_stay_taken},
    {"CadCommands", the_cad_commands_answer_from_the_state},
};

// Adds the parameter to the fixture through WithParamInterface and not TestWithParam, because
// AssembledApp already derives from GoogleTest's Test and a second such base would be ambiguous.
class AssembledService : public AssembledApp, public ::testing::WithParamInterface<Row> {};

// Each row gets a fixture object of its own. A failed ASSERT or a skip inside the check returns
// from the check, and as nothing follows it here the test ends with it.
TEST_P(AssembledService, IsWired) { GetParam().check(*this); }

// Names each test after its row instead of its index, for example
// Rows/AssembledService.IsWired/Terminals, so a single row can be picked with a filter and keeps
// its name when the list is reordered.
INSTANTIATE_TEST_SUITE_P(Rows, AssembledService, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace trelvin::desktop
