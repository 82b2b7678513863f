// What a closed tab leaves in the channels, and what a phone is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "channels/closed_tabs.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace trelvin::app::channels;
using trelvin::app::sessions::TurnKind;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Builds an entry as the person's own post leaves it, from "you" at one hop. An empty tab means
// the entry is not tied to a tab.
Wait wait_for(std::string tag, std::string to, std::string tab) {
    Wait w;
    w.tag = std::move(tag);
    w.to = std::move(to);
    w.tab = std::move(tab);
    w.from = "you";
    w.hops = 1;
    return w;
}

TEST(ClosedTabs, EachWaitingEntryOfAGoneTabBecomesASkippedMessageInOrder) {
    trelvin::testing::TempDir dir;
    ChannelData data;
    Channel c;
    c.id = "c1";
    c.name = "general";
    c.members = {"alice", "bob"};
    c.turns = {{4, "you", "", 1, TurnKind::Person, "@bob @alice go", std::nullopt}};
    c.next_n = 5;
    // Two entries wait on the same tab s-2 with one of alice's between them. This shows that they
    // are not merged into one message and that the entries left keep their order.
    c.waiting = {wait_for("c1-6", "bob", "s-2"), wait_for("c1-7", "alice", ""),
                 wait_for("c1-8", "bob", "s-2"), wait_for("c1-9", "alice", "s-1")};
    Channel untouched = c;
    // c2 waits only on the open tab s-1, so it must be missing from the result and keep revision
    // 0.
    untouched.id = "c2";
    untouched.waiting = {wait_for("c2-3", "alice", "s-1")};
    data.channels = {c, untouched};
    ChannelStore store(dir.path() / "channels.json", std::move(data));

    // bob's tab s-2 closed; alice's s-1 stays open.
    auto changed = drop_tab_from_channels(store, {"s-1"}, {"alice"}, 77);
    ASSERT_TRUE(changed) << changed.error();
    ASSERT_EQ(changed->size(), 1u);
    const Channel& after = (*changed)[0];
    EXPECT_EQ(after.id, "c1");
    Names left;
    for (const Wait& w : after.waiting) left.push_back(w.tag);
    // c1-7 has no tab but stays, because its member alice is among the names passed in; c1-9 stays
    // with its open tab.
    EXPECT_EQ(left, (Names{"c1-7", "c1-9"}));
    ASSERT_EQ(after.turns.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(after.turns[i].who, "bob");
        EXPECT_EQ(after.turns[i].kind, TurnKind::Skipped);
        EXPECT_EQ(after.turns[i].text, "Its tab was closed before it answered.");
        EXPECT_EQ(after.turns[i].at, 77);
    }
    // Numbering goes on from next_n, so the two skipped messages become 5 and 6 after message 4.
    EXPECT_EQ(after.turns[1].n, 5u);
    EXPECT_EQ(after.turns[2].n, 6u);
    // Two entries dropped in one call raise the revision once.
    EXPECT_EQ(after.rev, 1u);
    EXPECT_EQ(store.channels_snapshot()[1].rev, 0u);

    // With nothing waiting on a closed tab the store is still saved.
    fs::remove(dir.path() / "channels.json");
    auto none = drop_tab_from_channels(store, {"s-1"}, {"alice"}, 78);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // The file was removed just before the call, so it is back only because the call saved.
    EXPECT_TRUE(fs::exists(dir.path() / "channels.json"));
}

// The limit of forty holds for the messages of a channel and for the threads as a whole. Archiving
// affects channels alone: the third case shows no channel and keeps both threads.
TEST(ClosedTabs, APhoneSeesNoArchivedChannelAndTheNewestFortyOfEach) {
    struct Case {
        std::size_t messages;
        bool archived;
        std::size_t threads;
        std::size_t shown_channels;
        std::uint32_t first_shown;
        std::size_t shown_threads;
    };
    // Of 41 messages number 1 is cut, so the first shown is 2; of 45 threads m1 to m5 are cut. At
    // exactly 40 nothing is lost.
    const std::vector<Case> cases = {
        {41, false, 45, 1, 2, 40},
        {40, false, 40, 1, 1, 40},
        {3, true, 2, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages);
        Channel channel;
        channel.id = "c1";
        channel.archived = c.archived;
        for (std::uint32_t n = 1; n <= c.messages; ++n)
            channel.turns.push_back({n, "you", "", 1, TurnKind::Person, "x", std::nullopt});
        // Archived in every case and passed first, so channels[0] is c1 whenever a channel is
        // left.
        Channel other;
        other.id = "c2";
        other.archived = true;
        std::vector<MentionThread> threads(c.threads);
        for (std::size_t i = 0; i < c.threads; ++i) threads[i].tag = "m" + std::to_string(i + 1);
        auto [channels, kept] = drop_flagged_entries({other, channel}, threads);
        ASSERT_EQ(channels.size(), c.shown_channels);
        if (!channels.empty()) {
            EXPECT_EQ(channels[0].turns.size(), std::min<std::size_t>(c.messages, 40));
            EXPECT_EQ(channels[0].turns.front().n, c.first_shown);
        }
        ASSERT_EQ(kept.size(), c.shown_threads);
        // Threads are tagged in order, so the last one kept must be the last one given; the cut is
        // made at the front.
        EXPECT_EQ(kept.back().tag, "m" + std::to_string(c.threads));
    }
}

}  // namespace
