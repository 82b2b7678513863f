// The dispatcher without a display: argument reading with its fixed texts,
// the two ways of running, and the application's own command table.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "async/notifier.hpp"
#include "async/runtime.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;
using testing::Answers;

struct Counter {
    std::atomic<int> value{0};
};

// A gate that tasks wait behind until another call opens it.
struct Gate {
    // The opener sets this before it notifies, and a waiter registers before it reads it. The two
    // orders together leave no gap in which an opening could be missed.
    std::atomic<bool> open{false};
    async::Notifier opened;
};

CommandResult area(double width, double height) { return width * height; }

// An optional parameter arrives empty both when its key is left out and when it is null, so
// value_or covers the two cases.
CommandResult greet(std::string name, std::optional<std::string> greeting) {
    return greeting.value_or("hello") + " " + name;
}

CommandResult anything() { return "ran"; }

CommandResult where(const AppHandle&, CallingWindow window) { return window.label; }

// Managed state is looked up by its type and not read from the call, so the row for this command
// names only the key `by`.
CommandResult count(Managed<Counter> counter, int by) { return counter->value += by; }

// Takes the body unparsed, which lets a byte payload through where a keyed parameter would refuse
// it.
CommandResult body_size(const AppHandle&, RawRequest request) {
    return ordered_json{{"bytes", request.body.size()}, {"headers", request.headers.size()}};
}

// The exception must not leave the dispatcher: its what() text becomes the command's error answer.
CommandResult throws(std::string) { throw std::runtime_error("the disk is on fire"); }

boost::asio::awaitable<CommandResult> wait_gate(Managed<Gate> gate) {
    // Registering comes before the look at `open`. The other way round, a notify_all between the
    // check and the registration would be lost and the task would wait for ever.
    auto registration = gate->opened.listen();
    if (!gate->open) co_await registration.wait();
    co_return "passed";
}

// The text is taken by value, so the coroutine owns it whenever it runs. It never suspends, yet it
// still answers from a task and not from the dispatching thread.
boost::asio::awaitable<CommandResult> echo_later(std::string text) { co_return text; }

using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;
constexpr CommandKind async = CommandKind::Async;

// Each row gives the handler, the command's name, its kind, its marks and then the JSON keys in
// the order of the keyed parameters. Handle, window, raw request and managed state parameters get
// no key; the first three are told by marks instead.
constexpr StaticCommandTable kTestCommands{std::array{
    command<body<&area>>("area", sync, none, "width", "height"),
    command<body<&greet>>("greet", sync, none, "name", "greeting"),
    command<body<&anything>>("anything", sync, none),
    command<body<&where>>("where", sync, app | window),
    command<body<&count>>("count", sync, none, "by"),
    command<body<&body_size>>("body_size", sync, app | raw),
    command<body<&throws>>("throws", sync, none, "text"),
    command<body<&wait_gate>>("wait_gate", async, none),
    command<body<&echo_later>>("echo_later", async, none, "text"),
}};

// Shared by the tests of both tables. Members are built in the order they are declared, and `app_`
// needs the runtime and the loop's context, so it has to stay below both.
class Dispatch : public ::testing::Test {
protected:
    // The arguments go in as raw text, not as a JSON value, so a test can send malformed input.
    // `id` comes back with the answer and tells concurrent calls apart.
    Invocation call(std::string command, std::string json_args, int id = 0) {
        Invocation c;
        c.command = std::move(command);
        c.body.bytes = std::move(json_args);
        c.window = "office";
        c.webview = "office";
        c.responder = answers_.responder(id);
        return c;
    }

    // The two headers are counted by the body_size test, and X-Name is the file name that
    // export_clip reads.
    Invocation bytes_call(std::string command, std::string bytes) {
        Invocation c = call(std::move(command), std::move(bytes));
        c.body.kind = IpcBody::Kind::Bytes;
        c.body.headers = {{"Content-Type", "application/octet-stream"}, {"X-Name", "clip.png"}};
        return c;
    }

    // Dispatches and gives the one answer.
    CommandResult run(const CommandTable& table, Invocation c) {
        // Answers pile up over a test, so this waits for one more than there were and takes the
        // last. That is right only while no other call is in flight.
        const std::size_t before = answers_.count();
        EXPECT_TRUE(dispatch_command(table, app_, c)) << c.command;
        auto got = answers_.wait_for(before + 1);
        if (!got) return std::unexpected(std::string("no answer"));
        return got->back().result;
    }
    CommandResult run(Invocation c) { return run(kTestCommands.table(), std::move(c)); }

    testing::LoopThread loop_;
    async::Runtime runtime_{2, 1};
    AppHandle app_{runtime_, loop_.context()};
    Answers answers_;
};

TEST_F(Dispatch, KeyedArgumentsAreReadInOrderWithTheFixedTexts) {
    struct Case {
        const char* command;
        const char* args;
        CommandResult expected;
    };
    // Reading stops at the first argument that fails: `{}` lacks both keys but only `width` is
    // named. An array is not taken as positional arguments, so `[3, 2]` also counts as a missing
    // `width`. In `{not json` the brace is column 1 and the offending `n` column 2.
    const Case cases[] = {
        {"area", R"({"width":3,"height":2.5})", 7.5},
        {"area", "{}",
         std::unexpected("invalid args `width` for command `area`: command area missing required key width")},
        {"area", R"({"width":3})",
         std::unexpected(
             "invalid args `height` for command `area`: command area missing required key height")},
        {"area", R"({"width":"wide","height":1})",
         std::unexpected(
             "invalid args `width` for command `area`: invalid type: string \"wide\", expected f64")},
        {"area", R"({"width":null,"height":1})",
         std::unexpected("invalid args `width` for command `area`: invalid type: null, expected f64")},
        // Members no parameter names are ignored.
        {"area", R"({"height":2,"width":2,"depth":9})", 4.0},
        {"area", "[3, 2]",
         std::unexpected("invalid args `width` for command `area`: command area missing required key width")},
        {"area", "{not json",
         std::unexpected("invalid args `width` for command `area`: key must be a string at line 1 column 2")},
        // Left out and null are the same for an optional argument.
        {"greet", R"({"name":"Ada"})", "hello Ada"},
        {"greet", R"({"name":"Ada","greeting":null})", "hello Ada"},
        {"greet", R"({"name":"Ada","greeting":"hi"})", "hi Ada"},
        // No keyed arguments: any arguments object will do.
        {"anything", "{}", "ran"},
        {"anything", R"({"x":[1,2]})", "ran"},
        {"anything", "", "ran"},
        {"where", "{}", "office"},
        {"throws", R"({"text":"x"})", std::unexpected("the disk is on fire")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(call(c.command, c.args)), c.expected) << c.command << " " << c.args;
}

TEST_F(Dispatch, ACommandOfTheCallingWindowIsRefusedWithoutOne) {
    // Both labels are needed: one alone is refused just like none.
    for (auto [window, webview] : {std::pair{"", ""}, std::pair{"office", ""}, std::pair{"", "office"}}) {
        Invocation c = call("where", "{}");
        c.window = window;
        c.webview = webview;
        EXPECT_EQ(run(std::move(c)), CommandResult(std::unexpected(std::string(kNotAWindowsCall))));
    }
    // This row has no window mark, so the same empty labels do not matter to it.
    Invocation keyless = call("anything", "{}");
    keyless.window = keyless.webview = "";
    EXPECT_EQ(run(std::move(keyless)), CommandResult("ran"));
}

TEST_F(Dispatch, ABytePayloadFailsTheFirstKeyedArgumentAndReachesARawBody) {
    EXPECT_EQ(
        run(bytes_call("area", "\x89PNG")).error(),
        "invalid args `width` for command `area`: command area expected a value for key width but the IPC "
        "call used a bytes payload");
    // The length is given because the data starts with a zero byte; built from the literal alone,
    // the string would end there and be empty.
    EXPECT_EQ(*run(bytes_call("body_size", std::string("\0\1\2\3", 4))),
              (ordered_json{{"bytes", 4}, {"headers", 2}}));
}

TEST_F(Dispatch, ManagedStateIsFoundByTypeOrNamedMissing) {
    // State is looked up when the command runs, not when the table is built, so the same call
    // succeeds below once a counter is managed.
    EXPECT_EQ(
        run(call("count", R"({"by":2})")).error(),
        "state not managed for field `state` on command `count`. The application state must be registered "
        "before this command is used.");
    auto counter = std::make_shared<Counter>();
    ASSERT_TRUE(app_.state().manage(counter));
    EXPECT_FALSE(app_.state().manage(std::make_shared<Counter>()));  // the first one stays
    EXPECT_EQ(*run(call("count", R"({"by":2})")), 2);
    // 2 + 3 makes 5: both calls worked on one counter, and the check after this shows it is the
    // one registered first.
    EXPECT_EQ(*run(call("count", R"({"by":3})")), 5);
    EXPECT_EQ(counter->value, 5);
}

TEST_F(Dispatch, ASynchronousCommandHasAnsweredWhenDispatchReturns) {
    Invocation c = call("area", R"({"width":1,"height":2})");
    // Dispatched directly because run() waits for the answer and would hide one that came late.
    ASSERT_TRUE(dispatch_command(kTestCommands.table(), app_, c));
    ASSERT_EQ(answers_.count(), 1u);
    auto got = answers_.wait_for(1);
    EXPECT_EQ(got->front().thread, std::this_thread::get_id());
}

TEST_F(Dispatch, AsynchronousCommandsAnswerFromTheirTasksInAnyOrder) {
    auto gate = std::make_shared<Gate>();
    ASSERT_TRUE(app_.state().manage(gate));
    // Answers are kept in order of arrival, so the ids 1 and 2 are what show that the second call
    // overtook the first.
    Invocation first = call("wait_gate", "{}", 1);
    ASSERT_TRUE(dispatch_command(kTestCommands.table(), app_, first));
    Invocation second = call("echo_later", R"({"text":"second"})", 2);
    ASSERT_TRUE(dispatch_command(kTestCommands.table(), app_, second));
    auto got = answers_.wait_for(1);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].call, 2);
    // Opened before notifying: a task that has not registered yet will see the flag, and one
    // already waiting gets the notification.
    gate->open = true;
    gate->opened.notify_all();
    got = answers_.wait_for(2);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[1].call, 1);
    EXPECT_EQ((*got)[1].result, "passed");
    for (const auto& a : *got) EXPECT_NE(a.thread, std::this_thread::get_id());
}

TEST_F(Dispatch, AsynchronousCommandsReadTheirArgumentsInTheTask) {
    EXPECT_EQ(run(call("echo_later", R"({"text":"later"})")), "later");
    // run() also expects dispatch_command to return true, so a missing key does not make the
    // dispatch fail; it arrives as the task's answer.
    EXPECT_EQ(run(call("echo_later", "{}")).error(),
              "invalid args `text` for command `echo_later`: command echo_later missing required key text");
}

TEST_F(Dispatch, AnUnknownNameIsLeftUnansweredToTheCaller) {
    // Names match exactly: another case, a trailing space or a mere beginning such as `ar` finds
    // nothing.
    for (const char* name : {"Area", "area ", "", "ar", "x_name_longer_than_any_command_is"}) {
        Invocation c = call(name, "{}");
        EXPECT_FALSE(dispatch_command(kTestCommands.table(), app_, c)) << name;
        // The invocation is lent, not consumed, so after a false return the caller still holds an
        // unused responder and can answer in its own way.
        EXPECT_FALSE(c.responder.answered()) << name;
    }
    EXPECT_EQ(answers_.count(), 0u);
}

TEST(Responder, AnswersOnce) {
    Answers answers;
    Responder r = answers.responder();
    r.respond(1);
    r.respond(2);
    EXPECT_TRUE(r.answered());
    auto got = answers.wait_for(1);
    // The second respond() is ignored without an error, and the value kept is the first.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().result, 1);
}

// ---- The application's own table ----

TEST(OwnCommands, TheTableHoldsEveryCommandWithItsKindAndMarks) {
    const auto rows = command_table().rows();
    std::size_t sync_rows = 0, with_app = 0, with_window = 0, without_keys = 0;
    for (const auto& row : rows) {
        // Compares addresses, not names, so two rows sharing a name would fail here: find() can
        // return only one of them.
        EXPECT_EQ(command_table().find(row.name), &row) << row.name;
        EXPECT_FALSE(row.name.starts_with("plugin:")) << row.name;
        sync_rows += row.kind == CommandKind::Sync;
        with_app += (row.marks & marks::app) != 0;
        with_window += (row.marks & marks::window) != 0;
        without_keys += row.key_count == 0;
        // Holds in both directions: export_clip must carry the raw mark and no other row may.
        EXPECT_EQ(row.marks & marks::raw ? 1 : 0, row.name == "export_clip" ? 1 : 0) << row.name;
    }
    // These totals cover the whole table, so adding or removing a command means updating each
    // count that its kind, marks and keys touch.
    EXPECT_EQ(rows.size(), 342u);
    EXPECT_EQ(sync_rows, 18u);
    EXPECT_EQ(with_app, 113u);
    EXPECT_EQ(with_window, 57u);
    EXPECT_EQ(without_keys, 77u);
    for (const char* name :
         {"btw", "send_prompt", "discard_new_workspace_path", "spend_caps", "cad_addon_status"})
        EXPECT_NE(command_table().find(name), nullptr) << name;
    for (const char* name : {"Send_prompt", "send_prompt ", "", "plugin:dialog|open", "send-prompt"})
        EXPECT_EQ(command_table().find(name), nullptr) << name;
    const auto* create_agent = command_table().find("create_agent");
    ASSERT_EQ(create_agent->key_count, 9u);
    // Keys keep the order of the parameters, and index 3 is the fourth of the nine.
    EXPECT_EQ(create_agent->key_names[3], "remoteHost");
}

TEST_F(Dispatch, OwnCommandsReadTheirKnownKeysBeforeSayingTheyAreNotBuilt) {
    const auto& table = command_table();
    const std::string not_built(kCommandNotBuilt);
    struct Case {
        const char* command;
        const char* args;
        std::string expected;
    };
    // The fixture manages no state, so cad_read_model gets past its `path`, ignores `extra` and
    // then stops at the missing state. Commands with a bad key report that key first.
    const Case cases[] = {
        {"pet_fit", "{}",
         "invalid args `width` for command `pet_fit`: command pet_fit missing required key width"},
        {"pet_fit", R"({"width":200})",
         "invalid args `height` for command `pet_fit`: command pet_fit missing required key height"},
        {"cad_read_model", R"({"path":"m.ifc","extra":true})", state_not_managed("cad_read_model")},
        {"quick_height", R"({"height":"tall"})",
         "invalid args `height` for command `quick_height`: invalid type: string \"tall\", expected f64"},
        {"set_menubar", "{}", "the menu bar is not available"},
        {"confirm_quit", R"({"title":"t","message":"m","quit":"q"})",
         "invalid args `cancel` for command `confirm_quit`: command confirm_quit missing required key "
         "cancel"},
        {"relay_status", "{}", not_built},
        {"sync_status", "{}", not_built},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(table, call(c.command, c.args)).error(), c.expected) << c.command;
    // Built: with both keys read, a pet that is not there needs no change.
    EXPECT_EQ(run(table, call("pet_fit", R"({"width":200,"height":100})")),
              CommandResult(json::ordered_json()));

    Invocation raw = bytes_call("pet_fit", "bytes");
    EXPECT_EQ(
        run(table, std::move(raw)).error(),
        "invalid args `width` for command `pet_fit`: command pet_fit expected a value for key width but the "
        "IPC call used a bytes payload");
    // The raw row reads its name from a header, not from keys.
    EXPECT_EQ(run(table, bytes_call("export_clip", "bytes")).error(), "not a clip's file name: \"clip.png\"");
}

TEST_F(Dispatch, OwnSynchronousCommandsAnswerAtOnceAndAsynchronousOnesFromATask) {
    Invocation caps = call("spend_caps", "{}");
    ASSERT_TRUE(dispatch_command(command_table(), app_, caps));
    // Checked before the second dispatch, which fixes the positions below: index 0 is the
    // synchronous answer, index 1 the one from the task.
    EXPECT_EQ(answers_.count(), 1u);
    Invocation profile = call("account_profile", "{}");
    ASSERT_TRUE(dispatch_command(command_table(), app_, profile));
    auto got = answers_.wait_for(2);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].thread, std::this_thread::get_id());
    EXPECT_NE((*got)[1].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace trelvin::desktop
