// Every call as the shell routes it, without a display: the permission
// check, then the shell's plugins or the dispatcher.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "ipc/answered_requests.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/capabilities.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/router.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;

// Wires the real permission table, event bus and command table together and stands in only for the
// windows and for the page that waits for an answer. The members are declared in the order they
// depend on each other: app_ is built from runtime_ and loop_, so both must exist before it and
// outlive it.
class Route : public ::testing::Test {
protected:
    // The sink is attached on the loop's own thread, and from then on it records what would have
    // gone to the pages.
    void SetUp() override {
        loop_.run([this] { app_.events().attach_windows(&sink_); });
    }
    // Members are destroyed in reverse order, so sink_ goes before app_. Detaching it here keeps
    // the event bus from holding a pointer to a sink that is gone.
    void TearDown() override {
        loop_.run([this] { app_.events().attach_windows(nullptr); });
    }

    // Sends one call down the whole path and waits for its answer, so that a test reads like a
    // plain function call. The defaults describe a local call from the main window without
    // headers.
    CommandResult route(std::string command, std::string args, std::string window = "main",
                        CallOrigin origin = CallOrigin::local(), Headers headers = {}) {
        Invocation call;
        call.command = std::move(command);
        call.body.bytes = std::move(args);
        call.body.headers = std::move(headers);
        // Both labels get the same text: the argument is moved into webview, and window is then
        // copied from it.
        call.window = call.webview = std::move(window);
        call.origin = std::move(origin);
        call.responder = answers_.responder();
        // As the shell does for every call.
        answer_request_with_outcome(app_, call);
        // Counted before the call is routed, because an answer may arrive before route_ipc_call
        // returns. Counted afterwards, the wait would be for one answer too many.
        const std::size_t before = answers_.count();
        route_ipc_call(permissions_, app_, handler_, std::move(call));
        auto got = answers_.wait_for(before + 1);
        // A missing answer becomes an error text, so the comparison in the test fails with a
        // readable message instead of reading an empty result.
        if (!got) return std::unexpected(std::string("no answer"));
        return got->back().result;
    }

    testing::LoopThread loop_;
    async::Runtime runtime_{2, 1};
    AppHandle app_{runtime_, loop_.context()};
    const PermissionAuthority permissions_ = build_permission_authority();
    // Receives the calls that the router does not give to a plugin. It looks them up in the
    // application's own table.
    CommandHandler handler_ = [this](Invocation& call) {
        return dispatch_command(command_table(), app_, call);
    };
    testing::RecordingSink sink_;
    testing::Answers answers_;
};

// Remote pages get the same refusal for a real command and for a name that does not exist, so the
// answer does not tell them which commands there are.
TEST_F(Route, RefusedCallsGetTheAclTextAndRunNothing) {
    int heard = 0;
    // Both refused emits below name this event. A count of zero at the end proves that the refusal
    // came before the event plugin ran, and not just that the answer was an error.
    app_.events().listen("sneaky", [&](const ordered_json&) { ++heard; });
    const auto remote = CallOrigin::remote("http://127.0.0.1:8000/frame.html");
    EXPECT_EQ(route("plugin:window|set_size", "{}").error(),
              "Command plugin:window|set_size not allowed by ACL");
    EXPECT_EQ(route("spend_caps", "{}", "main", remote).error(), "Command spend_caps not allowed by ACL");
    EXPECT_EQ(route("no_such_thing", "{}", "main", remote).error(),
              "Command no_such_thing not allowed by ACL");
    EXPECT_EQ(route("plugin:event|emit", R"({"event":"sneaky"})", "main", remote).error(),
              "Command plugin:event|emit not allowed by ACL");
    EXPECT_EQ(route("plugin:event|emit", R"({"event":"sneaky"})", "capture").error(),
              "Command plugin:event|emit not allowed by ACL");
    EXPECT_EQ(heard, 0);
}

TEST_F(Route, OwnCommandsReachTheDispatcherFromAnyWindowOfTheApplication) {
    // The name is compared as it stands: a capital letter or a trailing blank makes it another
    // name. The error quotes it unchanged, hence the two blanks in the next message and around the
    // empty name.
    EXPECT_EQ(route("Send_prompt", "{}").error(), "Command Send_prompt not found");
    EXPECT_EQ(route("spend_caps ", "{}").error(), "Command spend_caps  not found");
    EXPECT_EQ(route("", "{}").error(), "Command  not found");
    // The capture window has no plugin permissions, yet the call gets as far as reading its
    // arguments, because own commands ask only for a local page.
    EXPECT_EQ(route("pet_fit", "{}", "capture").error(),
              "invalid args `width` for command `pet_fit`: command pet_fit missing required key width");
    EXPECT_EQ(route("relay_status", "{}", "capture").error(), kCommandNotBuilt);
}

TEST_F(Route, APageEventReachesCppListenersAndThePages) {
    std::vector<ordered_json> heard;
    // The C++ listener hears both events, also the one addressed to a single window: the target
    // only decides which pages get it.
    app_.events().listen("page-said", [&](const ordered_json& p) { heard.push_back(p); });
    EXPECT_EQ(route("plugin:event|emit", R"({"event":"page-said","payload":{"n":1}})"), ordered_json());
    EXPECT_EQ(route("plugin:event|emit_to", R"({"target":"office","event":"page-said"})", "pet"),
              ordered_json());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (ordered_json{{"n", 1}}));
    // The second call sent no payload, and listeners then receive a JSON null.
    EXPECT_TRUE(heard[1].is_null());
    auto delivered = sink_.wait_for(2);
    ASSERT_TRUE(delivered);
    // A plain emit is handed to the windows with "*" as its target, while emit_to passes on the
    // label it was given.
    EXPECT_EQ((*delivered)[0].target, "*");
    EXPECT_EQ((*delivered)[1].target, "office");
    // Plugin commands name themselves without their prefix in argument errors: "emit", not
    // "plugin:event|emit".
    EXPECT_EQ(route("plugin:event|emit", "{}").error(),
              "invalid args `event` for command `emit`: command emit missing required key event");
}

TEST_F(Route, AGrantedCommandOfAPluginThatIsNotSetUpSaysItIsNotBuilt) {
    // Without a window shell nobody set the window plugin up.
    EXPECT_EQ(route("plugin:window|start_dragging", "{}").error(), kCommandNotBuilt);
    // The event plugin is built in: its listen reads its arguments.
    EXPECT_EQ(route("plugin:event|listen", R"({"event":"x"})").error(),
              "invalid args `handler` for command `listen`: command listen missing required key handler");
}

// A call that names the backend request it answers: its outcome, refusals
// included, is that request's answer from the calling window, and the page
// gets null; a header that is no id changes nothing.
TEST_F(Route, ACallAnsweringABackendRequestHandsItsOutcomeOverAsTheAnswer) {
    std::vector<std::string> heard;
    app_.events().listen_sourced("app-invoke-result",
                                 [&](const ordered_json& p, std::optional<std::string_view> source) {
                                     // Joins the answer and the window it came from into one line,
                                     // so one comparison covers both. A dash would show that no
                                     // source was given.
                                     heard.push_back(p.dump() + " from " + std::string(source.value_or("-")));
                                 });
    const auto answering = [](std::string id) { return Headers{{"trelvin-answers-request", std::move(id)}}; };
    EXPECT_EQ(route("plugin:event|listen", R"({"event":"x","handler":4})", "main", CallOrigin::local(),
                    answering("7")),
              ordered_json());
    // The command fails, but the page still sees a null success. The error travels in the answer
    // to request 8 instead.
    EXPECT_EQ(route("Send_prompt", "{}", "main", CallOrigin::local(), answering("8")), ordered_json());
    // A frame that is not the application's is refused as ever and answers nothing.
    EXPECT_EQ(route("spend_caps", "{}", "main", CallOrigin::remote("http://localhost:5173"), answering("9"))
                  .error(),
              "Command spend_caps not allowed by ACL");
    // Id 9 is used again on purpose. The refused remote call above must not have used it up, so
    // this local call can still answer request 9.
    EXPECT_EQ(route("plugin:event|listen", R"({"event":"x","handler":4})", "main", CallOrigin::local(),
                    answering("9")),
              ordered_json());
    EXPECT_EQ(route("plugin:event|emit", "{}", "office", CallOrigin::local(), answering("10")),
              ordered_json());
    // Five calls carried an id and four answers arrived, for 7, 8, 9 and 10. The remote one left
    // no trace.
    ASSERT_EQ(heard.size(), 4u);
    // Only the start and the end are compared, because the value that listen returns is not fixed
    // by this test.
    EXPECT_TRUE(heard[0].starts_with(R"({"id":7,"ok":true,"result":)")) << heard[0];
    EXPECT_TRUE(heard[0].ends_with(" from main")) << heard[0];
    EXPECT_EQ(heard[1], R"({"id":8,"ok":false,"error":"Command Send_prompt not found"} from main)");
    EXPECT_TRUE(heard[2].starts_with(R"({"id":9,"ok":true,"result":)")) << heard[2];
    EXPECT_TRUE(heard[3].starts_with(R"({"id":10,"ok":false,"error":"invalid args)")) << heard[3];
    EXPECT_TRUE(heard[3].ends_with(" from office")) << heard[3];

    // An id has to be digits from end to end and fit its integer type. The empty text, a letter, a
    // trailing blank, a minus sign and a number beyond 64 bits are each no id, so the caller gets
    // its error directly.
    for (const std::string odd : {"", "x7", "7 ", "-1", "99999999999999999999999"}) {
        EXPECT_EQ(route("Send_prompt", "{}", "main", CallOrigin::local(), answering(odd)).error(),
                  "Command Send_prompt not found")
            << odd;
    }
    // Still the four from before: the odd headers caused no answer at all.
    EXPECT_EQ(heard.size(), 4u);
}

}  // namespace
}  // namespace trelvin::desktop
