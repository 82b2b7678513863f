// Addressing channel messages: the tags a text holds, who a message reaches
// (tags, the thread replied in, every member, less those already waited
// on), the checks before the person posts, and appending with numbering and
// the bounded history.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "channels/addressing.hpp"

namespace {

using namespace trelvin::app::channels;
using trelvin::app::sessions::TurnKind;
using Names = std::vector<std::string>;

Turn message(std::uint32_t n, std::string who, std::string text, std::optional<std::uint32_t> reply_to = {}) {
    const TurnKind kind = who == "you" ? TurnKind::Person : who.empty() ? TurnKind::Note : TurnKind::Say;
    return {n, std::move(who), "", 100, kind, std::move(text), reply_to};
}

Channel channel_of(Names members, std::vector<Turn> turns = {}) {
    Channel c;
    c.id = "c1";
    c.name = "general";
    c.members = std::move(members);
    c.turns = std::move(turns);
    return c;
}

Wait wait_for(std::string to, std::string from, bool open = false, bool interrupted = false) {
    Wait w;
    w.tag = "c1-9";
    w.to = std::move(to);
    w.from = std::move(from);
    w.open = open;
    w.interrupted = interrupted;
    return w;
}

std::vector<Recipient> direct(const Names& names) {
    std::vector<Recipient> out;
    for (const std::string& name : names) out.push_back({name, false});
    return out;
}

TEST(TaggedMembers, FindsTagsOnlyWhereTheyStartAWord) {
    const Names members = {"alice", "bob", "carol", "bob.x"};
    struct Case {
        std::string text;
        Names tagged;
    };
    const Case cases[] = {
        {"@bob and @alice", {"bob", "alice"}},
        {"(@alice) or\n@carol", {"alice", "carol"}},
        // Repeats once, in order of first tag; names of no member are ignored.
        {"@bob @zed @alice @bob", {"bob", "alice"}},
        // Inside a word or an e-mail address no tag starts.
        {"mail bob@alice.com", {}},
        {"x-@alice x_@alice x.@alice 9@alice", {}},
        {"@@alice", {}},
        {"@alice@bob", {"alice"}},
        // A full stop ends the name; a dot followed by more of a name is part of it.
        {"ask @alice.", {"alice"}},
        {"ask @alice..", {"alice"}},
        {"ask @bob.x now", {"bob.x"}},
        {"ask @alice.b", {}},
        {"@alice-2 @carol_", {}},
        // Case counts.
        {"@Alice @BOB", {}},
        {"@", {}},
        // "everyone" wins wherever it stands, in member order.
        {"@carol first, then @everyone.", {"alice", "bob", "carol", "bob.x"}},
        {"@Everyone", {}},
        {"bob@everyone", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tagged_members(c.text, members), c.tagged) << c.text;
}

TEST(TaggedMembers, EveryoneListsARepeatedMemberOnce) {
    EXPECT_EQ(tagged_members("@everyone", {"bob", "amy", "bob"}), (Names{"bob", "amy"}));
}

TEST(AddRecipient, ListsEachNameOnceAndOnlySharpens) {
    std::vector<Recipient> list;
    add_recipient(list, "alice", false);
    add_recipient(list, "bob", true);
    EXPECT_EQ(list, (std::vector<Recipient>{{"alice", true}, {"bob", false}}));
    add_recipient(list, "alice", true);
    add_recipient(list, "bob", false);
    add_recipient(list, "alice", false);
    EXPECT_EQ(list, (std::vector<Recipient>{{"alice", false}, {"bob", false}}));
}

TEST(ChannelRecipients, FollowsTagsThreadsAndTheEveryoneDefault) {
    const Channel channel =
        channel_of({"alice", "bob", "carol", "dave", "erin"}, {
                                                                  message(1, "you", "kick off, @carol"),
                                                                  message(2, "alice", "first answer", 1),
                                                                  message(3, "bob", "agreed, @dave?", 2),
                                                                  message(4, "ghost", "not a member", 3),
                                                                  message(5, "carol", "to myself", 5),
                                                                  message(6, "dave", "points ahead", 7),
                                                                  message(7, "erin", "later, @alice"),
                                                              });
    struct Case {
        std::string from;
        std::string text;
        std::optional<std::uint32_t> reply_to;
        std::vector<Recipient> recipients;
    };
    const Case cases[] = {
        // The author replied to is addressed; the rest of the thread reads along.
        {"you", "thanks", 3, {{"bob", false}, {"dave", true}, {"alice", true}, {"carol", true}}},
        // A member both in the thread and tagged in the reply is direct.
        {"you", "@alice what now?", 3, {{"bob", false}, {"dave", true}, {"alice", false}, {"carol", true}}},
        {"you",
         "@erin look",
         3,
         {{"bob", false}, {"dave", true}, {"alice", true}, {"carol", true}, {"erin", false}}},
        // An author who is no member is skipped.
        {"you", "hm", 4, {{"bob", true}, {"dave", true}, {"alice", true}, {"carol", true}}},
        // A message replying to itself or ahead ends the walk.
        {"you", "hm", 5, {{"carol", false}}},
        {"you", "hm", 6, {{"dave", false}}},
        // A reply to a message that is gone reaches only its tags.
        {"you", "@erin", 99, {{"erin", false}}},
        {"you", "hello", 99, {}},
        {"you", "@carol @alice", std::nullopt, direct({"carol", "alice"})},
        {"you",
         "hello",
         std::nullopt,
         {{"alice", true}, {"bob", true}, {"carol", true}, {"dave", true}, {"erin", true}}},
        // An agent reaches only whom it tags, never itself, and never the thread.
        {"alice", "done", std::nullopt, {}},
        {"alice", "done", 3, {}},
        {"alice", "@alice @bob", std::nullopt, direct({"bob"})},
        {"alice", "@everyone", 3, direct({"bob", "carol", "dave", "erin"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channel_recipients(channel, c.from, c.text, c.reply_to), c.recipients)
            << c.from << ": " << c.text;
}

TEST(ChannelRecipients, ThreadWalkReadsAtMostOneHundredMessages) {
    // 1 by "deep", 2 by "edge", 3..101 by "a", each replying to the one before.
    std::vector<Turn> turns = {message(1, "deep", "start"), message(2, "edge", "next", 1)};
    for (std::uint32_t n = 3; n <= 101; ++n) turns.push_back(message(n, "a", "more", n - 1));
    const Channel channel = channel_of({"a", "edge", "deep"}, turns);
    EXPECT_EQ(channel_recipients(channel, "you", "so?", 101),
              (std::vector<Recipient>{{"a", false}, {"edge", true}}));
}

TEST(ChannelRecipients, LeavesOutMembersThePersonStillWaitsOn) {
    const Names members = {"alice", "bob", "carol", "dave", "erin"};
    struct Case {
        Wait wait;
        std::string text;
        std::vector<Recipient> recipients;
    };
    const Case cases[] = {
        // Any unanswered entry keeps a reader out.
        {wait_for("bob", "alice", true),
         "hello",
         {{"alice", true}, {"carol", true}, {"dave", true}, {"erin", true}}},
        // A direct question of the person still standing keeps the member out...
        {wait_for("bob", "you"), "@bob @carol", direct({"carol"})},
        // ...but not one it may pass, one given back, or another member's.
        {wait_for("bob", "you", true), "@bob @carol", direct({"bob", "carol"})},
        {wait_for("bob", "you", false, true), "@bob @carol", direct({"bob", "carol"})},
        {wait_for("bob", "alice"), "@bob @carol", direct({"bob", "carol"})},
    };
    for (const Case& c : cases) {
        Channel channel = channel_of(members);
        channel.waiting = {c.wait};
        EXPECT_EQ(channel_recipients(channel, "you", c.text, std::nullopt), c.recipients) << c.text;
        // An agent's message is not held back by the person's waits.
        EXPECT_EQ(channel_recipients(channel, "alice", "@bob", std::nullopt), direct({"bob"}));
    }
}

TEST(CheckChannelPost, RefusesInOrderAndAsksToConfirmWideAudiences) {
    const Names seven = {"m1", "m2", "m3", "m4", "m5", "m6", "m7"};
    Channel wide = channel_of(seven, {message(1, "m1", "a", std::nullopt), message(2, "m2", "@m3 @m4 b", 1),
                                      message(3, "m5", "c", 2)});
    Channel archived = wide;
    archived.archived = true;
    Channel six_waiting = wide;
    six_waiting.waiting = {wait_for("m7", "m1")};
    using Result = std::expected<void, std::string>;
    const Result ok;
    struct Case {
        const Channel* channel;
        std::string text;
        std::uint32_t confirmed;
        std::optional<std::uint32_t> reply_to;
        std::size_t files;
        Result result;
    };
    const Case cases[] = {
        {&wide, " \t\n\u2003", 0, std::nullopt, 0, std::unexpected("Nothing to post.")},
        {&archived, "", 0, std::nullopt, 0, std::unexpected("Nothing to post.")},
        {&archived, "", 0, std::nullopt, 1, std::unexpected("#general is archived.")},
        {&wide, "@m1 x", 0, 42, 0, std::unexpected("The message you replied to was deleted.")},
        {&wide, "", 1, std::nullopt, 1, ok},
        // Tagging more than three asks; so does reaching more than six by default.
        {&wide, "@m1 @m2 @m3", 0, std::nullopt, 0, ok},
        {&wide, "@m1 @m2 @m3 @m4", 0, std::nullopt, 0, std::unexpected("confirm:4")},
        {&wide, "@m1 @m2 @m3 @m4", 1, std::nullopt, 0, ok},
        {&wide, "hello all", 0, std::nullopt, 0, std::unexpected("confirm:7")},
        {&wide, "hello all", 7, std::nullopt, 0, ok},
        {&six_waiting, "hello all", 0, std::nullopt, 0, ok},
        // A reply asks only beyond six, tags or not.
        {&wide, "@m6 @m7 @m3 thanks", 0, 1, 0, ok},
        {&wide, "thanks @m6", 0, 3, 0, ok},
        {&wide, "@m6 @m7 @m1 thanks", 0, 3, 0, std::unexpected("confirm:7")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_channel_post(*c.channel, c.text, c.confirmed, c.reply_to, c.files), c.result)
            << c.text;
}

TEST(AppendChannelMessage, NumbersPastEveryNumberGiven) {
    struct Case {
        std::vector<std::uint32_t> numbers;
        std::uint32_t next_n;
        std::uint32_t n;
    };
    const Case cases[] = {{{}, 0, 1}, {{}, 5, 5}, {{3, 7}, 3, 8}, {{3}, 10, 10}, {{3}, 4, 4}};
    for (const Case& c : cases) {
        Channel channel = channel_of({"alice"});
        for (std::uint32_t n : c.numbers) channel.turns.push_back(message(n, "alice", "x"));
        channel.next_n = c.next_n;
        append_channel_message(channel, "alice", "model-a", TurnKind::Say, "hi", 77);
        EXPECT_EQ(channel.turns.back(),
                  (Turn{c.n, "alice", "model-a", 77, TurnKind::Say, "hi", std::nullopt}));
        EXPECT_EQ(channel.next_n, c.n + 1);
    }
}

TEST(AppendChannelMessage, KeepsTheNewestFiveHundredAndDropsWhatWasTheirs) {
    Channel channel = channel_of({"alice"});
    for (std::uint32_t n = 1; n <= 500; ++n) channel.turns.push_back(message(n, "alice", "x"));
    channel.next_n = 501;
    channel.quiet = {{1, 2}, {2, 1}};
    channel.reactions = {{1, {"+1"}}, {3, {"eyes"}}};
    channel.edited = {1, 2};
    channel.pinned = {5, 1, 2};
    channel.files = {{1, {"/f/c1/a.txt", "/f/c1/b.txt"}}, {2, {"/f/c1/c.txt"}}};
    channel.files_to_remove = {"/f/c1/old.txt"};
    channel.spent = {{1, 3}};
    channel.noted = {1};
    const Channel before = channel;

    append_channel_message(channel, "you", "", TurnKind::Person, "the 501st", 5);
    ASSERT_EQ(channel.turns.size(), 500u);
    EXPECT_EQ(channel.turns.front().n, 2u);
    EXPECT_EQ(channel.turns.back().n, 501u);
    EXPECT_EQ(channel.quiet, (std::map<std::uint32_t, std::uint32_t>{{2, 1}}));
    EXPECT_EQ(channel.reactions, (std::map<std::uint32_t, std::vector<std::string>>{{3, {"eyes"}}}));
    EXPECT_EQ(channel.edited, (std::set<std::uint32_t>{2}));
    EXPECT_EQ(channel.pinned, (std::vector<std::uint32_t>{5, 2}));
    EXPECT_EQ(channel.files, (std::map<std::uint32_t, std::vector<std::string>>{{2, {"/f/c1/c.txt"}}}));
    EXPECT_EQ(channel.files_to_remove, (Names{"/f/c1/old.txt", "/f/c1/a.txt", "/f/c1/b.txt"}));
    EXPECT_EQ(channel.spent, before.spent);
    EXPECT_EQ(channel.noted, before.noted);

    // Under the limit nothing is dropped.
    Channel small = channel_of({"alice"}, {message(1, "alice", "x")});
    small.pinned = {1};
    small.files = {{1, {"/f/c1/a.txt"}}};
    append_channel_message(small, "alice", "", TurnKind::Say, "y", 6);
    EXPECT_EQ(small.turns.size(), 2u);
    EXPECT_EQ(small.pinned, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(small.files.size(), 1u);
    EXPECT_TRUE(small.files_to_remove.empty());
}

}  // namespace
