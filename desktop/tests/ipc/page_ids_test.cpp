// What pages are handed ids for (event listeners, resources): numbered per
// window, usable only by that window, and gone with its page. Routed as the
// shell routes calls, permission check included, without a display.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/capabilities.hpp"
#include "ipc/page_listeners.hpp"
#include "ipc/resources.hpp"
#include "ipc/router.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;

struct Thing final : Resource {
    explicit Thing(int* gone) : gone_(gone) {}
    ~Thing() override { ++*gone_; }
    int* gone_;
};

class PageIds : public ::testing::Test {
protected:
    CommandResult route(const std::string& command, const ordered_json& args, const std::string& window) {
        Invocation call;
        call.command = command;
        call.body.bytes = args.dump();
        call.window = call.webview = window;
        call.responder = answers_.responder();
        const std::size_t before = answers_.count();
        route_ipc_call(
            permissions_, app_, [](Invocation&) { return false; }, std::move(call));
        auto got = answers_.wait_for(before + 1);
        if (!got) return std::unexpected(std::string("no answer"));
        return got->back().result;
    }

    CommandResult listen(const std::string& window, const std::string& event, std::uint32_t handler,
                         std::optional<std::string> target = std::nullopt) {
        ordered_json args = {{"event", event}, {"handler", handler}};
        if (target) args["target"] = *target;
        return route("plugin:event|listen", args, window);
    }

    std::vector<std::uint32_t> handlers(const std::string& window, const std::string& event,
                                        std::optional<std::string_view> target) {
        return page_listeners(app_)->handlers(window, event, target);
    }

    testing::LoopThread loop_;
    async::Runtime runtime_{2, 1};
    AppHandle app_{runtime_, loop_.context()};
    const PermissionAuthority permissions_ = build_permission_authority();
    testing::Answers answers_;
};

TEST_F(PageIds, AListenerIsNumberedAndHeardInItsOwnWindowOnly) {
    EXPECT_EQ(listen("main", "tick", 7), ordered_json(1));
    EXPECT_EQ(listen("main", "tick", 8, "office"), ordered_json(2));
    EXPECT_EQ(listen("main", "tock", 9), ordered_json(3));
    // Numbered afresh in every window.
    EXPECT_EQ(listen("office", "tick", 3), ordered_json(1));

    using V = std::vector<std::uint32_t>;
    // Sent to every window: both of main's listeners hear it.
    EXPECT_EQ(handlers("main", "tick", std::nullopt), (V{7, 8}));
    // Sent to one window: the listener without a target hears its own
    // window's events, the other those of the window it names.
    EXPECT_EQ(handlers("main", "tick", "main"), (V{7}));
    EXPECT_EQ(handlers("main", "tick", "office"), (V{8}));
    EXPECT_EQ(handlers("office", "tick", "office"), (V{3}));
    EXPECT_EQ(handlers("pet", "tick", std::nullopt), V{});

    // Another window cannot take main's listener away.
    EXPECT_EQ(route("plugin:event|unlisten", {{"event", "tick"}, {"eventId", 2}}, "office").error(),
              "This window has no listener 2 of the event \"tick\".");
    EXPECT_EQ(route("plugin:event|unlisten", {{"event", "tock"}, {"eventId", 2}}, "main").error(),
              "This window has no listener 2 of the event \"tock\".");
    EXPECT_EQ(route("plugin:event|unlisten", {{"event", "tick"}, {"eventId", 2}}, "main"), ordered_json());
    EXPECT_EQ(handlers("main", "tick", "office"), V{});
    EXPECT_FALSE(route("plugin:event|unlisten", {{"event", "tick"}, {"eventId", 2}}, "main"));

    // A reload takes the page's listeners; numbers go on, never reused.
    forget_page(app_, "main");
    EXPECT_EQ(handlers("main", "tick", std::nullopt), V{});
    EXPECT_EQ(handlers("office", "tick", "office"), (V{3}));
    EXPECT_EQ(listen("main", "tick", 7), ordered_json(4));
}

TEST_F(PageIds, EventNamesAreCheckedBeforeAListenerIsKept) {
    for (const char* good : {"a", "session-event", "tauri/x:y_z", "A1"})
        EXPECT_TRUE(listen("main", good, 1)) << good;
    for (const std::string& bad : {std::string(), std::string("two words"), std::string("dot.ted"),
                                   std::string("ünïcode"), std::string(257, 'x')}) {
        auto r = listen("main", bad, 1);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("An event name is 1 to 256 letters")) << r.error();
    }
    // The capture bar is granted no plugin command at all.
    EXPECT_EQ(listen("capture", "tick", 1).error(), "Command plugin:event|listen not allowed by ACL");
}

TEST_F(PageIds, AResourceIsClosedOnlyByItsWindowAndOnlyOnce) {
    auto table = resource_table(app_);
    int gone = 0;
    const auto first = table->add("main", std::make_shared<Thing>(&gone));
    const auto second = table->add("main", std::make_shared<Thing>(&gone));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(*second, 2u);

    EXPECT_EQ(route("plugin:resources|close", {{"rid", 1}}, "office").error(),
              "This window has no resource 1.");
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(route("plugin:resources|close", {{"rid", 1}}, "main"), ordered_json());
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(route("plugin:resources|close", {{"rid", 1}}, "main").error(),
              "This window has no resource 1.");
    // An id is never handed out again, so a stale one cannot reach a newer resource.
    EXPECT_EQ(table->add("main", std::make_shared<Thing>(&gone)).value(), 3u);
    EXPECT_EQ(table->get<Thing>("main", 2, "a thing").value().get() != nullptr, true);
    EXPECT_EQ(table->get<Thing>("office", 2, "a thing").error(), "This window has no resource 2.");

    // The window's page goes: its resources go with it.
    forget_page(app_, "main");
    EXPECT_EQ(gone, 3);
}

TEST_F(PageIds, AWindowHoldsABoundedNumberOfResources) {
    auto table = resource_table(app_);
    int gone = 0;
    for (std::size_t i = 0; i < kMaxPageResources; ++i)
        ASSERT_TRUE(table->add("pet", std::make_shared<Thing>(&gone)));
    auto refused = table->add("pet", std::make_shared<Thing>(&gone));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "This window holds 4096 resources, as many as it may; close some of them first.");
    // The one refused went at once; other windows are not held back.
    EXPECT_EQ(gone, 1);
    EXPECT_TRUE(table->add("quick", std::make_shared<Thing>(&gone)));
    // Every one goes with its window, while `gone` still counts them.
    forget_page(app_, "pet");
    forget_page(app_, "quick");
    EXPECT_EQ(gone, static_cast<int>(kMaxPageResources) + 2);
}

}  // namespace
}  // namespace trelvin::desktop
