// Every call as the shell routes it, without a display: the permission
// check, then the shell's plugins or the dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/runtime.hpp"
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

class Route : public ::testing::Test {
protected:
    void SetUp() override {
        loop_.run([this] { app_.events().attach_windows(&sink_); });
    }
    void TearDown() override {
        loop_.run([this] { app_.events().attach_windows(nullptr); });
    }

    CommandResult route(std::string command, std::string args, std::string window = "main",
                        CallOrigin origin = CallOrigin::local()) {
        Invocation call;
        call.command = std::move(command);
        call.body.bytes = std::move(args);
        call.window = call.webview = std::move(window);
        call.origin = std::move(origin);
        call.responder = answers_.responder();
        const std::size_t before = answers_.count();
        route_ipc_call(permissions_, app_, handler_, std::move(call));
        auto got = answers_.wait_for(before + 1);
        if (!got) return std::unexpected(std::string("no answer"));
        return got->back().result;
    }

    testing::LoopThread loop_;
    async::Runtime runtime_{2, 1};
    AppHandle app_{runtime_, loop_.context()};
    const PermissionAuthority permissions_ = build_permission_authority();
    CommandHandler handler_ = [this](Invocation& call) {
        return dispatch_command(command_table(), app_, call);
    };
    testing::RecordingSink sink_;
    testing::Answers answers_;
};

TEST_F(Route, RefusedCallsGetTheAclTextAndRunNothing) {
    int heard = 0;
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
    EXPECT_EQ(route("Send_prompt", "{}").error(), "Command Send_prompt not found");
    EXPECT_EQ(route("spend_caps ", "{}").error(), "Command spend_caps  not found");
    EXPECT_EQ(route("", "{}").error(), "Command  not found");
    EXPECT_EQ(route("pet_fit", "{}", "capture").error(),
              "invalid args `width` for command `pet_fit`: command pet_fit missing required key width");
    EXPECT_EQ(route("signed_in", "{}", "capture").error(), kCommandNotBuilt);
}

TEST_F(Route, APageEventReachesCppListenersAndThePages) {
    std::vector<ordered_json> heard;
    app_.events().listen("page-said", [&](const ordered_json& p) { heard.push_back(p); });
    EXPECT_EQ(route("plugin:event|emit", R"({"event":"page-said","payload":{"n":1}})"), ordered_json());
    EXPECT_EQ(route("plugin:event|emit_to", R"({"target":"office","event":"page-said"})", "pet"),
              ordered_json());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (ordered_json{{"n", 1}}));
    EXPECT_TRUE(heard[1].is_null());
    auto delivered = sink_.wait_for(2);
    ASSERT_TRUE(delivered);
    EXPECT_EQ((*delivered)[0].target, "*");
    EXPECT_EQ((*delivered)[1].target, "office");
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

}  // namespace
}  // namespace trelvin::desktop
