// The helpers command bodies share: the tab a command is about, its folder,
// "session-event", saved SSH passwords and the cached agent options.
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/tab_info.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/memory_secret_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::sessions;
using boost::asio::awaitable;
using json::ordered_json;

using Helpers = trelvin::testing::SessionsTest;

// No id means the active tab, here s1 because the first tab added becomes active. A given id is
// looked up by itself and never falls back to the active tab.
TEST_F(Helpers, SessionOrActive) {
    auto manager = make_manager();
    EXPECT_EQ(run(session_or_active(*manager, std::nullopt)).error(), "No session is available.");
    auto s1 = add(*manager);
    auto s2 = add(*manager);
    EXPECT_EQ(run(session_or_active(*manager, std::nullopt)).value(), s1);
    EXPECT_EQ(run(session_or_active(*manager, std::string("s2"))).value(), s2);
    // An id of a tab that is gone fails although another tab is active.
    EXPECT_EQ(run(session_or_active(*manager, std::string("s9"))).error(), "No session is available.");
}

// The purpose ends the error sentence, so "to push" gives "This agent has no folder to push." It
// appears only when the tab exists without a folder; s3 does not exist and gets the general error.
TEST_F(Helpers, SessionFolderNamesThePurpose) {
    auto manager = make_manager();
    run(add_tab(*manager, "g", fs::path("/home/ann/proj"), std::nullopt, "t"));
    add(*manager);
    EXPECT_EQ(run(session_folder(*manager, std::nullopt, "to push")).value(), "/home/ann/proj");
    EXPECT_EQ(run(session_folder(*manager, std::string("s2"), "to push")).error(),
              "This agent has no folder to push.");
    EXPECT_EQ(run(session_folder(*manager, std::string("s3"), "open")).error(), "No session is available.");
}

TEST_F(Helpers, SessionEventCarriesTheTabInfo) {
    auto manager = make_manager();
    auto tab = add(*manager);
    run(emit_session_event(*manager, *events_, *tab));
    auto sent = events_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "session-event");
    EXPECT_EQ(sent[0].payload, tab_info_json(run(tab_info(*manager, *tab))));
}

// The key is "ssh.password." followed by the trimmed host. A store that fails gives no password,
// just like a missing entry, so a caller cannot tell the two apart.
TEST(SshPassword, ReadsTheTrimmedHostsEntry) {
    secrets::MemoryBackend store;
    store.put("ssh.password.build", "s3cret");
    EXPECT_EQ(ssh_password(store, "  build\t"), "s3cret");
    EXPECT_EQ(ssh_password(store, "other"), std::nullopt);
    store.fail_with(CoreError::secrets("locked"));
    EXPECT_EQ(ssh_password(store, "build"), std::nullopt);
}

TEST_F(Helpers, CachedConfigOptionsPickTheFirstOptionOfferingTheValue) {
    // The cache is reached by agent name alone and hands out one shared entry per name, so what is
    // filled in here is visible to every later lookup of that name.
    EXPECT_EQ(agent_options_entry("opts-a"), agent_options_entry("opts-a"));
    EXPECT_NE(agent_options_entry("opts-a"), agent_options_entry("opts-b"));
    // Nothing has been filled in yet, so the fallback comes back.
    EXPECT_EQ(cached_config_options("opts-a", "ask", "mode"), "mode");

    auto fill = [&](std::string agent, ordered_json value) {
        run([&]() -> awaitable<void> { *co_await agent_options_entry(agent)->options.lock() = value; }());
    };
    // The string is not an option and "empty" offers nothing. "perm" holds the number 1, which is
    // passed over, and then "ask", so it wins over the later "mode".
    fill("opts-a", ordered_json::parse(R"([
        "junk", {"id":"empty","options":[]}, {"id":"perm","options":[{"value":1},{"value":"ask"}]},
        {"id":"mode","options":[{"value":"ask"}]}])"));
    EXPECT_EQ(cached_config_options("opts-a", "ask", "mode"), "perm");
    EXPECT_EQ(cached_config_options("opts-a", "plan", "mode"), "mode");

    // The first option offering the value has no id. The search stops there with the fallback and
    // does not go on to "later".
    fill("opts-b", ordered_json::parse(
                       R"([{"options":[{"value":"ask"}]},{"id":"later","options":[{"value":"ask"}]}])"));
    EXPECT_EQ(cached_config_options("opts-b", "ask", "fallback"), "fallback");

    // A filler holding the entry makes readers take the fallback at once.
    run([&]() -> awaitable<void> {
        // The lookup runs while this coroutine holds the lock. If it waited for the lock, it would
        // never return, because the lock is released only after the check.
        auto held = co_await agent_options_entry("opts-a")->options.lock();
        EXPECT_EQ(cached_config_options("opts-a", "ask", "mode"), "mode");
    }());
}

}  // namespace
