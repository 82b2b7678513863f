// Mentions on the store alone: threads recorded with their prompts and the
// newest 300 kept, confirmation and empty asks, re-asking a thread or a
// channel's waiting entry, and answers marked seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "channels/mentions.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace trelvin::app::channels;
using trelvin::app::sessions::TurnKind;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Holds one store that the tests fill through record_mention or replace through reset. A mention
// takes one sequence number per member asked and none for the ask itself, unlike a channel post,
// so after 41 the first thread is m42.
class Mentions : public ::testing::Test {
protected:
    void SetUp() override { reset({}, 41); }
    // The sequence number passed here overrides the one in data. The new store uses the same path
    // as the one it replaces, so a test that needs prepared data calls this before it asks
    // anything.
    void reset(ChannelData data, std::uint64_t seq) {
        data.seq = seq;
        store_ = std::make_unique<ChannelStore>(dir_.path() / "channels.json", std::move(data));
    }
    std::uint64_t seq() {
        return store_->with_data([](ChannelData& d) { return d.seq; });
    }
    std::vector<MentionThread> threads() { return store_->mention_threads_snapshot(); }

    // Must stay above the store, which writes inside this directory and has to be destroyed first.
    trelvin::testing::TempDir dir_;
    std::unique_ptr<ChannelStore> store_;
};

TEST_F(Mentions, AnAskRecordsOneThreadPerTagWithTheMentionPrompt) {
    // The text is given with blanks and a line break around it; the thread and the prompt both
    // hold it trimmed. Two names make two threads, and 41 + 2 leaves the sequence number at 43.
    auto asked = record_mention(*store_, "alice", {"bob", "carol"}, "  @bob @carol status?\n", false, 500);
    ASSERT_TRUE(asked) << asked.error();
    ASSERT_EQ(asked->size(), 2u);
    EXPECT_EQ((*asked)[0].thread.tag, "m42");
    EXPECT_EQ((*asked)[1].thread.tag, "m43");
    EXPECT_EQ(seq(), 43u);
    for (const MentionAsk& ask : *asked) {
        EXPECT_EQ(ask.thread.from, "alice");
        EXPECT_EQ(ask.thread.q, "@bob @carol status?");
        EXPECT_EQ(ask.thread.at, 500);
        EXPECT_FALSE(ask.thread.answer);
        EXPECT_EQ(ask.thread.rev, 0u);
        EXPECT_EQ(ask.delivery.name, ask.thread.to);
        // The tag in the prompt's header is what ties a later answer to its thread, so the two
        // must agree.
        EXPECT_EQ(parse_channel_header(ask.delivery.prompt), ask.thread.tag);
    }
    // The whole prompt is compared because the agent reads this wording: whose chat the question
    // comes from, who reads the answer, and the question after a blank line.
    EXPECT_EQ((*asked)[1].delivery.prompt,
              "[Mention \u00b7 from the person in alice's chat \u00b7 m43]\n"
              "The person asked you this from alice's chat. Your answer is shown there, threaded under the "
              "question, and alice reads it as context. Answer in a few lines; do not message alice about "
              "it.\n\n@bob @carol status?");
    EXPECT_EQ(threads().size(), 2u);
}

// More than three names ask for confirmation, and the number in the error is the count of names,
// even where the text says @everyone. An ask without names or with a blank text is refused, and
// confirming it does not help.
TEST_F(Mentions, ConfirmationAndEmptyAsksChangeNothing) {
    struct Case {
        Names names;
        std::string text;
        bool confirmed;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"a", "b", "c", "d", "e"}, "@everyone hi", false, "confirm:5"},
        {{"a", "b", "c", "d"}, "hi", false, "confirm:4"},
        {{}, "@Bob hi", false, "Nothing to ask."},
        {{"bob"}, " \n ", true, "Nothing to ask."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto asked = record_mention(*store_, "alice", c.names, c.text, c.confirmed, 1);
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error(), c.error);
    }
    // The refused asks used up no number and wrote no file, so a refusal comes before any change
    // to the store.
    EXPECT_EQ(seq(), 41u);
    EXPECT_FALSE(fs::exists(dir_.path() / "channels.json"));
    // Three need no confirmation; four confirmed go.
    EXPECT_TRUE(record_mention(*store_, "alice", {"a", "b", "c"}, "hi", false, 1));
    EXPECT_TRUE(record_mention(*store_, "alice", {"a", "b", "c", "d"}, "hi", true, 1));
}

// With 300 threads stored, two more make 302, so the oldest two, m1 and m2, are dropped and m3
// becomes the first. New threads go to the end, where m302 stands.
TEST_F(Mentions, TheStoreKeepsTheNewest300Threads) {
    ChannelData data;
    for (int i = 1; i <= 300; ++i) data.threads.push_back({"m" + std::to_string(i), "x", "y", "q", i});
    reset(std::move(data), 300);
    ASSERT_TRUE(record_mention(*store_, "alice", {"bob", "carol"}, "@bob @carol hi", false, 9));
    const auto kept = threads();
    ASSERT_EQ(kept.size(), 300u);
    EXPECT_EQ(kept.front().tag, "m3");
    EXPECT_EQ(kept.back().tag, "m302");
}

TEST_F(Mentions, AFailedSaveLeavesTheNumbersForTheNextAsk) {
    // A directory with something in it stands where the file should go, so the save fails.
    fs::create_directories(dir_.path() / "channels.json" / "in-the-way");
    auto failed = record_mention(*store_, "alice", {"bob"}, "@bob hi", false, 1);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Could not save the channels: ")) << failed.error();
    EXPECT_TRUE(threads().empty());
    fs::remove_all(dir_.path() / "channels.json");
    auto asked = record_mention(*store_, "alice", {"bob"}, "@bob hi", false, 1);
    ASSERT_TRUE(asked);
    // The failed ask was to be m42. Its number was given back with its thread, so the next ask
    // gets m42 and no gap is left.
    EXPECT_EQ((*asked)[0].thread.tag, "m42");
}

TEST_F(Mentions, AnInterruptedThreadIsAskedAgainWithTheSamePrompt) {
    auto asked = record_mention(*store_, "alice", {"bob"}, "@bob where?", false, 7);
    ASSERT_TRUE(asked);
    // Sets the flag by hand, as if the turn had ended without an answer.
    store_->with_data([](ChannelData& d) { d.threads[0].interrupted = true; });
    auto again = prepare_reask(*store_, "m42");
    ASSERT_TRUE(again) << again.error();
    // Name and prompt match the first delivery exactly, so the tag in the header is unchanged and
    // the answer still finds this thread.
    EXPECT_EQ(again->delivery, (*asked)[0].delivery);
    // For a mention the update holds the thread itself, for a channel entry the channel with its
    // deliveries; std::get throws when the tag was of the other kind.
    const auto& thread = std::get<MentionThread>(again->update);
    EXPECT_FALSE(thread.interrupted);
    // The revision rises by one, while the time stays that of the first ask, 7.
    EXPECT_EQ(thread.rev, 1u);
    EXPECT_EQ(thread.at, 7);
    EXPECT_EQ(threads()[0], thread);

    store_->with_data([](ChannelData& d) { d.threads[0].answer = "here"; });
    // An answered thread, an unknown tag and an empty tag all get the same refusal.
    for (const char* tag : {"m42", "m9", ""}) {
        auto refused = prepare_reask(*store_, tag);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Nothing to ask again: it was answered.");
    }
}

// The entry asked about message 9; messages 10 to 12 came after it.
TEST_F(Mentions, AChannelEntryIsAskedAgainAboutItsOwnMessage) {
    ChannelData data;
    Channel c;
    c.id = "c1";
    c.name = "general";
    c.members = {"alice", "bob", "carol"};
    // Message 9 replies to 7, which is also the last message of bob before it. What was said since
    // he spoke is therefore message 8 alone. Messages 10 to 12, the reply target of 12 and the
    // file of 11 are there to show that nothing later gets into the prompt.
    c.turns = {{7, "bob", "m", 1, TurnKind::Say, "The cache is stale.", std::nullopt},
               {8, "alice", "m", 2, TurnKind::Say, "I can rebuild it.", std::nullopt},
               {9, "you", "", 3, TurnKind::Person, "@bob check the build", 7u},
               {10, "carol", "m", 4, TurnKind::Say, "Unrelated news.", std::nullopt},
               {11, "you", "", 5, TurnKind::Person, "@carol thanks", std::nullopt},
               {12, "alice", "m", 6, TurnKind::Say, "Done.", 11u}};
    c.files = {{9, {"/f/build.log"}}, {11, {"/f/other.png"}}};
    c.next_n = 13;
    Wait wait;
    wait.tag = "c1-20";
    wait.to = "bob";
    wait.hops = 1;
    wait.from = "you";
    wait.text = "@bob check the build";
    wait.interrupted = true;
    wait.root = 19;
    wait.tab = "s-4";
    // The tag names the entry, but this number picks the message the prompt is built around.
    wait.asked_in = 9;
    wait.bound_turn = 3;
    c.waiting = {wait};
    data.channels = {c};
    reset(std::move(data), 30);

    auto again = prepare_reask(*store_, "c1-20");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->delivery.name, "bob");
    const std::string& prompt = again->delivery.prompt;
    EXPECT_TRUE(
        prompt.starts_with("[Channel #general \u00b7 from the person \u00b7 c1-20]\n"
                           "You are bob in the channel #general with the person and alice, carol. "))
        << prompt;
    // The reply target, the said-since window and the files are message 9's.
    EXPECT_TRUE(
        prompt.ends_with("it notifies them."
                         "\n\nThis replies to bob:\n> The cache is stale."
                         "\n\nSaid since you last spoke:\n> alice: I can rebuild it."
                         "\n\nAttached to this message (open them if they matter):\n- /f/build.log"
                         "\n\n@bob check the build"))
        << prompt;
    const auto& changed = std::get<ChannelDeliveries>(again->update);
    // The prompt to send again is in again->delivery. The update carries only the changed channel,
    // so a caller that sends both does not ask bob twice.
    EXPECT_TRUE(changed.deliveries.empty());
    EXPECT_EQ(changed.channel.rev, 1u);
    const Wait after = store_->channels_snapshot()[0].waiting[0];
    EXPECT_FALSE(after.interrupted);
    // Being asked again unties the entry from turn 3, so a later check of that turn cannot
    // interrupt it, while the tab is kept.
    EXPECT_EQ(after.bound_turn, 0u);
    EXPECT_EQ(after.tab, "s-4");
}

// alice's asks make m42 and m43, dave's makes m44. Of the three tags passed for alice, m44 belongs
// to another chat and m99 does not exist; both are passed over without an error.
TEST_F(Mentions, OnlyTheAskingChatsUnseenThreadsAreMarkedSeen) {
    ASSERT_TRUE(record_mention(*store_, "alice", {"bob", "carol"}, "@bob @carol hi", false, 1));
    ASSERT_TRUE(record_mention(*store_, "dave", {"bob"}, "@bob hi", false, 1));
    auto seen = mark_mentions_seen(*store_, "alice", {"m42", "m44", "m99"});
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ((*seen)[0].tag, "m42");
    EXPECT_TRUE((*seen)[0].seen);
    EXPECT_EQ((*seen)[0].rev, 1u);
    // Marking again changes nothing, so the thread is not returned a second time.
    auto twice = mark_mentions_seen(*store_, "alice", {"m42"});
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->empty());
    // Index 2 is m44, dave's thread, which alice's call must leave unseen.
    EXPECT_FALSE(threads()[2].seen);
}

}  // namespace
