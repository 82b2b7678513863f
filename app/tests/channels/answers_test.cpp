// A channel conversation on the store alone: the person's post dispatched
// to its recipients, answers recorded and forwarded within the hop and turn
// limits, passes, failed answers, push texts, and the entries a lapsed turn
// or a dropped prompt leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "channels/answers.hpp"
#include "channels/dispatch.hpp"
#include "channels/lapsed.hpp"
#include "channels/posting.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace trelvin::app::channels;
using trelvin::app::sessions::TurnKind;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Runs the channel functions against a store in a temporary directory, with one channel of seven
// members and no agent behind them. post() opens waiting entries, answer() settles one by its tag,
// and the tests read the result back through channel(). The sequence number starts at 10: the
// first post of a test takes 11, the key its turns are counted under in spent, and its entries
// become c1-12, c1-13 and so on. The literal tags below depend on this.
class ChannelConversation : public ::testing::Test {
protected:
    void SetUp() override {
        ChannelData data;
        Channel c;
        c.id = "c1";
        c.name = "general";
        c.members = {"alice", "bob", "carol", "dave", "erin", "fay", "gus"};
        data.channels.push_back(c);
        data.seq = 10;
        store_ = std::make_unique<ChannelStore>(dir_.path() / "channels.json", std::move(data));
    }
    // Returns a copy as of the call. After another post or answer a test must call it again, as
    // the repeated c = channel() below does.
    Channel channel() { return store_->channels_snapshot().at(0); }
    std::uint64_t seq() {
        return store_->with_data([](ChannelData& d) { return d.seq; });
    }
    Names tags() {
        Names out;
        // The range is a member of the returned copy, which keeps that copy alive for the whole
        // loop.
        for (const Wait& w : channel().waiting) out.push_back(w.tag + ">" + w.to);
        return out;
    }
    // Posts as the person at time 100, with no reply target and no files. A refusal fails the test
    // without stopping it, and the caller gets an empty list.
    std::vector<Delivery> post(const std::string& text, std::uint32_t confirmed = 0) {
        auto posted = post_to_channel(*store_, "c1", text, confirmed, std::nullopt, {}, 100);
        EXPECT_TRUE(posted) << posted.error();
        return posted ? posted->deliveries : std::vector<Delivery>{};
    }
    // The answer's deliveries; none when nothing was found.
    std::optional<std::vector<Delivery>> answer(const std::string& tag, const std::string& name,
                                                const std::string& text, bool failed = false) {
        // Three outcomes are unpacked. An error fails the test, an empty optional means nothing
        // was waiting under this tag, and a value holds the deliveries, possibly none. So nullopt
        // and an empty vector mean different things to the tests. std::get throws for another
        // alternative of the variant, so pass the tag of a channel entry.
        auto recorded = record_tab_answer(*store_, tag, name, "claude \u00b7 opus", text, failed, 200);
        EXPECT_TRUE(recorded) << recorded.error();
        if (!recorded || !*recorded) return std::nullopt;
        return std::get<ChannelDeliveries>(**recorded).deliveries;
    }
    static Names names(const std::vector<Delivery>& deliveries) {
        Names out;
        for (const Delivery& d : deliveries) out.push_back(d.name);
        return out;
    }

    // Declared before the store so that it is built first and outlives it; members are destroyed
    // in reverse order.
    trelvin::testing::TempDir dir_;
    std::unique_ptr<ChannelStore> store_;
};

// The budget belongs to the person's post, not to each answer. Three entries from the post and
// three from alice's answer fill the six under 11, so gus, tagged fourth, gets no turn. bob's
// answer is still recorded after the budget is used up.
TEST_F(ChannelConversation, OneMessageOfThePersonSetsOffAtMostSixTurnsWithOneStopNote) {
    const auto first = post("@alice @bob @carol plan it");
    EXPECT_EQ(names(first), (Names{"alice", "bob", "carol"}));
    EXPECT_EQ(tags(), (Names{"c1-12>alice", "c1-13>bob", "c1-14>carol"}));
    // Each prompt's header carries its entry's tag.
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(parse_channel_header(first[i].prompt), channel().waiting[i].tag);
    EXPECT_EQ(channel().spent.at(11), 3u);
    EXPECT_EQ(channel().rev, 2u);

    // alice tags four more: three are reached, the fourth gets the stop note.
    const auto forwarded = answer("c1-12", "alice", "@dave @erin @fay @gus over to you");
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(names(*forwarded), (Names{"dave", "erin", "fay"}));
    auto c = channel();
    EXPECT_EQ(c.spent.at(11), 6u);
    ASSERT_EQ(c.turns.size(), 3u);
    EXPECT_EQ(c.turns[1].who, "alice");
    EXPECT_EQ(c.turns[1].model, "claude \u00b7 opus");
    EXPECT_EQ(c.turns[1].kind, TurnKind::Say);
    // The answer hangs under message 1, the post that opened its entry, although the caller passes
    // only the tag.
    EXPECT_EQ(c.turns[1].reply_to, 1u);
    EXPECT_EQ(c.turns[2].kind, TurnKind::Note);
    EXPECT_EQ(c.turns[2].text,
              "Stopped here: one message of yours starts at most 6 agent turns. Mention a member to go on.");
    for (const Wait& w : c.waiting)
        if (w.to == "dave") {
            // alice's entry came straight from the post, dave's from her answer, so his stands one
            // hop further.
            EXPECT_EQ(w.hops, 2u);
        }

    // A second skipped answer of the root posts no second note.
    ASSERT_TRUE(answer("c1-13", "bob", "@gus you too"));
    c = channel();
    EXPECT_EQ(c.turns.back().who, "bob");
    EXPECT_EQ(std::ranges::count(c.turns, TurnKind::Note, &Turn::kind), 1);
    // Answered twice: the second finds nothing.
    EXPECT_EQ(answer("c1-13", "bob", "again"), std::nullopt);
}

TEST_F(ChannelConversation, HopsPassesFailuresAndLimits) {
    // A confirmed count of 2 reaches only the first two of five.
    EXPECT_EQ(names(post("@alice @bob @carol @dave @erin all", 2)), (Names{"alice", "bob"}));
    // One number goes to the post and one to each entry made: 10 + 1 + 2 = 13. The three members
    // cut off use up none.
    EXPECT_EQ(seq(), 13u);
    EXPECT_EQ(channel().spent.at(11), 2u);

    // An entry three hops down wakes nobody.
    store_->with_data([](ChannelData& d) { d.channels[0].waiting[0].hops = 3; });
    EXPECT_EQ(answer("c1-12", "alice", "@carol look"), std::vector<Delivery>{});
    // A failed turn is a "skipped" message that wakes nobody, never a pass.
    EXPECT_EQ(answer("c1-13", "", "Its turn failed: ", true), std::vector<Delivery>{});
    auto c = channel();
    EXPECT_EQ(c.turns.back().who, "bob");
    EXPECT_EQ(c.turns.back().kind, TurnKind::Skipped);
    EXPECT_EQ(c.turns.back().text, "Its turn failed:");
    // Both entries of the post are settled, so its count leaves spent as well and finished posts
    // do not pile up there.
    EXPECT_TRUE(c.waiting.empty());
    EXPECT_TRUE(c.spent.empty());

    // Untagged, the post reaches every member as readers along.
    EXPECT_EQ(post("anyone?", UINT32_MAX).size(), 7u);
    // Seven members are reached although the limit is six, because the confirmed count allows it.
    // The post took number 14, which makes alice c1-15 and bob c1-16.
    const auto asked_in = channel().turns.back().n;
    EXPECT_EQ(answer("c1-15", "alice", " **(PASS)** "), std::vector<Delivery>{});
    EXPECT_EQ(answer("c1-16", "bob", "  "), std::vector<Delivery>{});
    c = channel();
    // Both passes are counted under the message that asked. Neither adds a message, so that one is
    // still the last.
    EXPECT_EQ(c.quiet.at(asked_in), 2u);
    EXPECT_EQ(c.turns.back().n, asked_in);
    // To a member addressed alone, "(pass)" is a message.
    EXPECT_EQ(names(post("@alice only you")), (Names{"alice"}));
    // alice has passed, so she can be asked again while the others still wait; her new entry is
    // the last in the list.
    const std::string to_alice = channel().waiting.back().tag;
    answer(to_alice, "alice", "(pass)");
    EXPECT_EQ(channel().turns.back().text, "(pass)");
    EXPECT_EQ(channel().turns.back().who, "alice");
}

// Letter case does not matter, nor does one pair of backticks or double asterisks around the word.
// Single asterisks, doubled backticks or further text make it a message. A true second argument
// rules out a pass even for an empty text.
TEST(IsPass, FormsOfSayingNothing) {
    for (const char* yes : {"", "(pass)", "(PASS)", "`(pass)`", "**(Pass)**"})
        EXPECT_TRUE(is_pass(yes, false)) << yes;
    for (const char* no : {"(pass) ok", "*(pass)*", "pass", "``(pass)``"})
        EXPECT_FALSE(is_pass(no, false)) << no;
    EXPECT_FALSE(is_pass("", true));
}

// A say is pushed when it replies to a message of the person or tags @you as a whole word. Message
// 1 is the person's and message 2 is bob's, so "done" is pushed with reply_to 1 but not with 2.
TEST(AnswerPushText, OnlyAnAgentsSayToThePersonCutAtACharacter) {
    Channel c;
    c.name = "general";
    c.turns.push_back({1, "you", "", 1, TurnKind::Person, "q", std::nullopt});
    c.turns.push_back({2, "bob", "", 1, TurnKind::Say, "x", std::nullopt});
    struct Case {
        std::string text;
        std::optional<std::uint32_t> reply_to;
        std::optional<std::string> push;
    };
    // The tag and its space take 5 bytes and the letters 134, which makes 139; the accented letter
    // then takes bytes 140 and 141 in UTF-8. A cut after byte 140 would split it, so the expected
    // text ends before it and adds the ellipsis.
    const std::string long_text = "@you " + std::string(134, 'a') + "\u00e9tude";
    const Case cases[] = {
        {"done", 1, "#general: done"},
        {"done", 2, std::nullopt},
        {"done, @you.", std::nullopt, "#general: done, @you."},
        {"@you, look", std::nullopt, "#general: @you, look"},
        {"@youth x@you a@you", std::nullopt, std::nullopt},
        {long_text, std::nullopt, "#general: @you " + std::string(134, 'a') + "\u2026"},
    };
    for (const Case& k : cases) {
        Channel with = c;
        with.turns.push_back({3, "alice", "", 1, TurnKind::Say, k.text, k.reply_to});
        EXPECT_EQ(answer_push_text(with, "alice"), k.push) << k.text;
        // bob's one message replies to nothing and does not tag the person, so asking for him
        // gives no push.
        EXPECT_EQ(answer_push_text(with, "bob"), std::nullopt);
    }
}

TEST_F(ChannelConversation, TheCheckAfterATurnInterruptsOnlyWhatItLeftBehind) {
    post("@alice @bob @carol go");
    store_->with_data([](ChannelData& d) {
        auto& w = d.channels[0].waiting;
        w[0].tab = "s1", w[0].bound_turn = 4;  // left behind
        w[1].tab = "s1", w[1].bound_turn = 4;  // still the tab's bound item
        w[2].tab = "s2", w[2].bound_turn = 4;  // another tab's
    });
    // c1-13 is w[1], since the post took 11 and its entries 12 to 14 in the order of the tags.
    store_->bound_items["s1"] = "c1-13";
    // No entry is bound to turn 9, so the call succeeds with an empty list of changed channels.
    auto none = interrupt_stale_waits(*store_, "s1", 9);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto changed = interrupt_stale_waits(*store_, "s1", 4);
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->size(), 1u);
    const auto& w = changed->at(0).waiting;
    EXPECT_TRUE(w[0].interrupted);
    EXPECT_EQ(w[0].bound_turn, 0u);
    EXPECT_FALSE(w[1].interrupted);
    EXPECT_FALSE(w[2].interrupted);
}

TEST_F(ChannelConversation, ADroppedPromptPassesForReadersAlongAndInterruptsTheRest) {
    post("@gus you");
    // Everyone else reads along.
    post("anyone?");
    const auto c = channel();
    // One entry is gus's from the first post and six are readers of the second. gus is still
    // waited on, so the second post leaves him out.
    ASSERT_EQ(c.waiting.size(), 7u);
    const std::uint32_t asked_in = c.waiting.back().asked_in;
    EXPECT_EQ(asked_in, 2u);
    store_->with_data([](ChannelData& d) { d.channels[0].waiting.front().tab = "s7"; });
    // An empty tag, a mention's tag and a tag of an unknown channel give false rather than an
    // error.
    for (const char* nothing : {"", "m1", "c9-1"}) {
        auto dropped = drop_channel_wait(*store_, nothing, 300);
        ASSERT_TRUE(dropped);
        EXPECT_FALSE(*dropped) << nothing;
    }
    const std::string reader = c.waiting.back().tag, addressed = c.waiting.front().tag;
    ASSERT_TRUE(drop_channel_wait(*store_, reader, 300).value());
    // The dropped reader counts as one pass: its entry goes and no message is added.
    EXPECT_EQ(channel().quiet.at(asked_in), 1u);
    EXPECT_EQ(channel().turns.size(), 2u);
    EXPECT_EQ(channel().waiting.size(), 6u);
    ASSERT_TRUE(drop_channel_wait(*store_, addressed, 300).value());
    EXPECT_TRUE(channel().waiting.front().interrupted);
    EXPECT_EQ(channel().waiting.front().tab, "s7");
}

TEST_F(ChannelConversation, AFailedSaveLeavesThePostOut) {
    post("@alice first");
    const auto before = store_->with_data([](ChannelData& d) { return d; });
    // The directory made here has something in it, so a file cannot take its place and the next
    // save fails.
    fs::remove(store_->path());
    fs::create_directories(store_->path() / "in-the-way");
    auto posted = post_to_channel(*store_, "c1", "@bob second", 0, std::nullopt, {"/x/a.png"}, 100);
    ASSERT_FALSE(posted);
    EXPECT_TRUE(posted.error().starts_with("Could not save the channels: ")) << posted.error();
    // The copy was taken before the post, so equality covers the message, the entry, the sequence
    // number and the attached file together.
    EXPECT_EQ(store_->with_data([](ChannelData& d) { return d; }), before);
    EXPECT_EQ(post_to_channel(*store_, "c9", "x", 0, std::nullopt, {}, 1).error(), "No channel `c9`.");
    EXPECT_EQ(check_post_by_id(*store_, "c9", "x", 0, std::nullopt, 0).error(), "No channel `c9`.");
    EXPECT_EQ(check_post_by_id(*store_, "c1", "  ", 0, std::nullopt, 0).error(), "Nothing to post.");
}

// The result is the number of members the person agrees to reach. True stands for any number, and
// a value beyond 32 bits is capped, so 2^40 gives 4294967295. Negative, fractional and non-numeric
// values give 0, which confirms nothing.
TEST(ReadConfirmed, OnlyTrueAndWholeNumbersConfirm) {
    using trelvin::json::ordered_json;
    EXPECT_EQ(read_confirmed(true), UINT32_MAX);
    EXPECT_EQ(read_confirmed(false), 0u);
    EXPECT_EQ(read_confirmed(3), 3u);
    EXPECT_EQ(read_confirmed(ordered_json(1ull << 40)), UINT32_MAX);
    for (const ordered_json& no : {ordered_json(nullptr), ordered_json("3"), ordered_json(-1),
                                   ordered_json(2.5), ordered_json::array({1})})
        EXPECT_EQ(read_confirmed(no), 0u) << no.dump();
}

}  // namespace
