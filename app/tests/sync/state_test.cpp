// sync.json as the loop and the sync commands read and write it, and the
// status record built from it and the loop's activity.
#include "sync/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace sync = trelvin::app::sync;
using trelvin::json::ordered_json;

// Creates the parent folder first because std::ofstream does not, and without it the write would
// silently leave no file. The stream is a temporary, closed at the end of its statement, so the
// whole text is on disk before a test loads it.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class SyncStateTest : public trelvin::testing::HomeTest {};

// Each text is loaded on its own and compared with the whole expected state. A bad field spoils
// all of the file rather than just itself: with enabled true and synced_at -1 the result is the
// plain default, so enabled comes back false.
TEST_F(SyncStateTest, ReadsTheFileOrFallsBackToTheDefault) {
    const sync::SyncState defaults;
    sync::SyncState on;
    on.enabled = true;
    sync::SyncState full = on;
    full.synced_at = 1700000000;
    // An entry is a version and a body. The nested null shows that a body is kept as it stands and
    // not checked like the outer fields.
    full.keys["agents"] = {3, ordered_json::parse(R"({"x":[1,{"y":null}]})")};
    struct Case {
        std::optional<std::string> text;  // none: no file
        sync::SyncState expected;
    };
    // Two shapes are accepted: an object with its fields in any order, or an array in the order
    // enabled, synced_at, keys, where missing trailing elements keep their defaults. Unknown names
    // are ignored, even repeated ones, but a known name given twice, a key entry without a
    // version, or a fourth array element makes the text unreadable.
    const std::vector<Case> cases = {
        {std::nullopt, defaults},
        {R"({"enabled": true})", on},
        {R"({"enabled": true, "other": 1, "other": [2]})", on},
        {"[true]", on},
        {R"([true, 1700000000, {"agents": [3, {"x":[1,{"y":null}]}]}])", full},
        {R"({"keys":{"agents":{"version":3,"body":{"x":[1,{"y":null}]},"more":0}},"synced_at":1700000000,"enabled":true})",
         full},
        {R"({"enabled": null})", defaults},
        {R"({"enabled": true, "keys": {"agents": {"body": 1}}})", defaults},
        {R"({"enabled": true, "keys": {"agents": {"version": 1, "body": 1, "body": 2}}})", defaults},
        {R"({"enabled": true, "enabled": true})", defaults},
        {"[true, null, {}, 1]", defaults},
        {R"({"enabled": true, "synced_at": -1})", defaults},
        {R"({"enabled": true, "synced_at": 1.5})", defaults},
        {R"({"enabled": true, "keys": []})", defaults},
        {R"("on")", defaults},
        {"null", defaults},
        {R"({"enabled": true} x)", defaults},
        {R"({"enabled": tru)", defaults},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, or the case without text would read its
        // predecessor's file. Removing a path that does not exist is no error.
        fs::remove(sync::sync_state_path());
        if (c.text) write_file(sync::sync_state_path(), *c.text);
        EXPECT_EQ(sync::load_sync_state(), c.expected) << c.text.value_or("(no file)");
    }
}

// Opening a FIFO to read normally blocks until a writer turns up, and none does here, so a loader
// that simply opened the path would hang instead of failing.
TEST_F(SyncStateTest, AFifoInThePlaceOfTheFileReadsAsAbsent) {
    fs::create_directories(trelvin::paths::config_dir());
    ASSERT_EQ(::mkfifo(sync::sync_state_path().c_str(), 0600), 0);
    EXPECT_EQ(sync::load_sync_state(), sync::SyncState{});
    // A save replaces it with a file.
    sync::SyncState on;
    on.enabled = true;
    sync::save_sync_state(on);
    EXPECT_EQ(sync::load_sync_state(), on);
}

TEST_F(SyncStateTest, SavesCompactlyWithTheKeysSortedAndBodiesUnchanged) {
    sync::SyncState state;
    state.enabled = true;
    // Set before agents, yet written after it, while inside the body "z" stays ahead of "a".
    // Sorting covers the names of the keys and does not reach into the bodies.
    state.keys["skills"] = {2, ordered_json::parse(R"({"repos":["b","a"],"off":{"z":1,"a":[true,1.5]}})")};
    state.keys["agents"] = {7, ordered_json::parse("[]")};
    sync::save_sync_state(state);
    // An unset synced_at is written as null and not left out, so the three fields are present in
    // either case.
    EXPECT_EQ(trelvin::testing::slurp(sync::sync_state_path()),
              R"({"enabled":true,"synced_at":null,"keys":{"agents":{"version":7,"body":[]},)"
              R"("skills":{"version":2,"body":{"repos":["b","a"],"off":{"z":1,"a":[true,1.5]}}}}})");
    EXPECT_EQ(sync::load_sync_state(), state);

    state.synced_at = 42;
    sync::save_sync_state(state);
    EXPECT_EQ(trelvin::json::read(trelvin::testing::slurp(sync::sync_state_path())).value()["synced_at"], 42);
}

TEST_F(SyncStateTest, TheStatusFollowsTheFileAndTheActivity) {
    sync::SyncShared shared;
    trelvin::testing::RecordingEvents window;
    sync::set_sync_skipped(shared, {"MCP server notes"});

    auto status = sync::current_sync_state(shared);
    EXPECT_EQ(sync::sync_status_to_json(status),
              ordered_json::parse(R"({"enabled":false,"state":"off","reason":null,"synced_at":null,)"
                                  R"("skipped":["MCP server notes"]})"));

    // Switched on in an earlier run: nothing has set the activity yet.
    write_file(sync::sync_state_path(), R"({"enabled":true,"synced_at":9})");
    // The file was written behind the shared object's back and still shows, so the status takes
    // enabled and synced_at from disk on each call. Only the state, reason and skipped list come
    // from memory.
    status = sync::current_sync_state(shared);
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.state, "off");
    EXPECT_EQ(status.synced_at, 9u);

    // One call does two things: it records the activity in the shared object, which the next
    // status reads, and sends the resulting status to the window.
    sync::emit_sync_status(shared, window, "error", "Sign in to Trelvin to sync.");
    status = sync::current_sync_state(shared);
    EXPECT_EQ(status.state, "error");
    EXPECT_EQ(status.reason, "Sign in to Trelvin to sync.");

    // The change is applied to what the file holds and saved back, so the field the callback
    // leaves alone, synced_at 9, is still there at the end of the test.
    sync::update_sync_state(shared, [](sync::SyncState& s) { s.enabled = false; });
    sync::emit_sync_status(shared, window, "off", std::nullopt);
    status = sync::current_sync_state(shared);
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(status.state, "off");
    EXPECT_EQ(status.reason, std::nullopt);
    EXPECT_EQ(sync::load_sync_state().synced_at, 9u);

    const auto events = window.sent();
    // Two emits, two events: neither the update of the file nor setting the skipped list sends one
    // by itself.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "sync-status");
    // The payload is a picture of the moment it was sent, so it still says enabled although sync
    // was switched off afterwards.
    EXPECT_EQ(events[0].payload,
              ordered_json::parse(R"({"enabled":true,"state":"error","reason":"Sign in to Trelvin to sync.",)"
                                  R"("synced_at":9,"skipped":["MCP server notes"]})"));
    EXPECT_EQ(events[1].payload["state"], "off");
    EXPECT_EQ(events[1].payload["enabled"], false);
}

// With no file, enabled is false, and that overrides the recorded "error" in the state alone. The
// reason is passed through, so a reader must not take a reason as proof that sync is on.
TEST_F(SyncStateTest, WhileSwitchedOffTheStateReadsOffAndTheReasonStays) {
    sync::SyncShared shared;
    trelvin::testing::RecordingEvents window;
    sync::emit_sync_status(shared, window, "error", "the service answered 500");
    const auto status = sync::current_sync_state(shared);
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(status.state, "off");
    EXPECT_EQ(status.reason, "the service answered 500");
}

TEST(SyncWakeup, WakesOnlyAWaitInProgress) {
    sync::SyncShared shared;
    // Nobody listening: nothing is kept for a later wait.
    shared.sync_wakeup.notify_all();
    // A listener sees only notifications sent after listen() returns. Code that waits must
    // therefore take its listener before it checks for work, or a wake-up arriving between the two
    // is lost.
    auto later = shared.sync_wakeup.listen();
    EXPECT_FALSE(later.notified());
    shared.sync_wakeup.notify_all();
    EXPECT_TRUE(later.notified());
}

}  // namespace
