// The prompt a channel message becomes in a member's tab: golden texts for
// a direct, an indirect and a threaded delivery, the quoting of bodies, and
// the said-since block with its count and size limits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "channels/prompt_text.hpp"

namespace {

using namespace trelvin::app::channels;
using trelvin::app::sessions::TurnKind;

// Starts with a full stop because it follows directly on the list of members. The golden texts
// compare it byte for byte, so a change of wording in the prompt must be made here too.
const std::string kAnswering =
    ". Your answer is posted to the channel. Reply like a teammate in a team chat: brief and to the point, "
    "1-3 sentences by default, no headings, no long lists; keep the details in your own tab and say "
    "\"details in my tab\" when there are any. Mention a member with @name only when you need its answer: "
    "that wakes it, and costs a turn. Write @you only when the person must see something now: it notifies "
    "them.";

// Derives the kind from the author: "you" is the person, an empty name is a note and any other
// name is a member speaking. All messages share one time, so order comes from their place in the
// list.
Turn message(std::uint32_t n, std::string who, std::string text, std::optional<std::uint32_t> reply_to = {}) {
    // The kind must be worked out before the next line moves who away.
    const TurnKind kind = who == "you" ? TurnKind::Person : who.empty() ? TurnKind::Note : TurnKind::Say;
    return {n, std::move(who), "", 100, kind, std::move(text), reply_to};
}

Channel general(std::vector<Turn> turns) {
    Channel c;
    c.id = "c1";
    c.name = "general";
    c.members = {"alice", "bob", "carol"};
    c.turns = std::move(turns);
    return c;
}

// The prompt for `recipient` of the channel's last message.
std::string prompt(const Channel& channel, const std::string& recipient, bool indirect) {
    // The delivered message is the last one; the others are only history for it.
    const Turn& last = channel.turns.back();
    return channel_prompt_text(channel, last.n, "c1-7", recipient, last.who, last.text, indirect);
}

// The said-since block of a prompt, or "" when it has none.
std::string said_since(const std::string& prompt) {
    const std::string start = "\n\nSaid since you last spoke:\n";
    const auto at = prompt.find(start);
    if (at == std::string::npos) return {};
    const auto from = at + start.size();
    // The block ends at the first blank line. Quoted bodies can't end it early, since their empty
    // lines still carry the "> " prefix. When no blank line follows, the length is huge and substr
    // stops at the end of the text.
    return prompt.substr(from, prompt.find("\n\n", from) - from);
}

TEST(ChannelPromptText, DirectDeliveryOfThePersonsPost) {
    const Channel channel = general({message(1, "you", "@bob can you check the build?")});
    // The recipient is left out of the list of others, which keeps the channel's order. A direct
    // delivery has no sentence about passing, and with no earlier message there is no said-since
    // block.
    EXPECT_EQ(prompt(channel, "bob", false),
              "[Channel #general · from the person · c1-7]\n"
              "You are bob in the channel #general with the person and alice, carol" +
                  kAnswering + "\n\n@bob can you check the build?");
}

TEST(ChannelPromptText, IndirectDeliveryWithHistoryReactionsAndFiles) {
    // The note at 2 must not appear in the history, and message 3 has outer spaces to trim and a
    // line break to prefix. Message 4 is the delivered one, so it stands at the end and not in the
    // block.
    Channel channel = general({
        message(1, "alice", "Build is green."),
        message(2, "", "The thread reached its limit."),
        message(3, "bob", "  Deploy\nfailed twice  "),
        message(4, "you", "Let's look at it"),
    });
    // The empty list for message 1 must print no bracket, while the reactions to message 3 follow
    // its last line.
    channel.reactions = {{1, {}}, {3, {"👍", "👀"}}};
    channel.files = {{4, {"/cfg/channel-files/c1/log.txt", "/cfg/channel-files/c1/shot.png"}}};
    // Fixes the order of the parts: header, introduction, reason to answer or pass, history,
    // attachments, and the message itself last.
    EXPECT_EQ(
        prompt(channel, "carol", true),
        "[Channel #general · from the person · c1-7]\n"
        "You are carol in the channel #general with the person and alice, bob" +
            kAnswering +
            " The person tagged nobody: every member reads this. Decide from the message alone whether "
            "it concerns you. If it does not, reply with exactly (pass) at once, with no tool calls and "
            "no reading files, and nothing is posted.\n\n"
            "Said since you last spoke:\n"
            "> alice: Build is green.\n"
            "> bob: Deploy\n> failed twice [the person reacted 👍 👀]\n\n"
            "Attached to this message (open them if they matter):\n"
            "- /cfg/channel-files/c1/log.txt\n"
            "- /cfg/channel-files/c1/shot.png\n\n"
            "Let's look at it");
    // Alice sees only what came after her own message.
    EXPECT_EQ(said_since(prompt(channel, "alice", true)),
              "> bob: Deploy\n> failed twice [the person reacted 👍 👀]");
}

TEST(ChannelPromptText, ThreadedDeliveryQuotesTheMessageRepliedTo) {
    const Channel channel = general({
        message(1, "alice", "Use the cache?"),
        message(2, "bob", "Yes"),
        message(3, "you", "Why not?", 1),
    });
    // With a reply target, an indirect delivery gives the thread as its reason instead of saying
    // that nobody was tagged. Bob spoke at 2, right before the delivery, so nothing was said
    // since.
    EXPECT_EQ(
        channel_prompt_text(channel, 3, "c1-9", "bob", "you", "Why not?", true),
        "[Channel #general · from the person · c1-9]\n"
        "You are bob in the channel #general with the person and alice, carol" +
            kAnswering +
            " This replies in a thread you took part in. Decide from the message alone whether it "
            "concerns you. If it does not, reply with exactly (pass) at once, with no tool calls and no "
            "reading files, and nothing is posted.\n\n"
            "This replies to alice:\n> Use the cache?\n\n"
            "Why not?");
    // An answer passed on names its author and never carries files.
    Channel onward = general({message(1, "you", "go"), message(2, "alice", "@bob done", 1)});
    // Both messages have files, yet neither list may show up, because the author of the delivered
    // message is alice and not the person.
    onward.files = {{1, {"/f/a"}}, {2, {"/f/b"}}};
    const std::string text = channel_prompt_text(onward, 2, "c1-9", "bob", "alice", "@bob done", false);
    EXPECT_TRUE(text.starts_with("[Channel #general · from alice · c1-9]\n")) << text;
    // Bob hasn't spoken, so message 1 appears twice: once as the message replied to and once in
    // the history.
    EXPECT_TRUE(
        text.ends_with("This replies to the person:\n> go\n\nSaid since you last spoke:\n> the person: "
                       "go\n\n@bob done"))
        << text;
    EXPECT_EQ(text.find("Attached"), std::string::npos);
}

TEST(ChannelPromptText, GoneReplyTargetKeepsTheThreadReasonOnly) {
    // The reply points to message 12, which the channel no longer holds. The thread reason needs
    // only the reply number, but the quote needs the message itself.
    const Channel channel = general({message(600, "bob", "me first"), message(601, "you", "and?", 12)});
    const std::string text = prompt(channel, "bob", true);
    EXPECT_NE(text.find(" This replies in a thread you took part in. Decide"), std::string::npos);
    EXPECT_EQ(text.find("This replies to"), std::string::npos);
}

TEST(ChannelPromptText, SoleMemberHasNoOthersToName) {
    Channel channel = general({message(1, "you", "hi")});
    channel.members = {"bob"};
    // With no other member the list of names is empty, and the sentence keeps its fixed words
    // around the gap.
    EXPECT_NE(prompt(channel, "bob", false).find("with the person and . Your answer"), std::string::npos);
}

TEST(ChannelPromptText, QuotesBodiesTrimmedCutAndLinePrefixed) {
    // An agent's quoted body may have 280 bytes; this one fills the limit exactly.
    const std::string a280(280, 'a');
    // 279 bytes, then "é" over bytes 279 and 280.
    const std::string split = std::string(279, 'b') + "é" + "tail";
    // The person's words are quoted whole, so 400 bytes must come through uncut.
    const std::string long_person(400, 'p');
    struct Case {
        std::string who;
        std::string text;
        std::string quoted;
    };
    // Trimming comes before measuring: the second body is longer than 280 bytes with its spaces
    // but isn't cut. In the fourth, a cut at 280 would split the two-byte letter, so the whole
    // letter goes and 279 bytes stay.
    const Case cases[] = {
        {"alice", a280, a280},
        {"alice", "  \n" + a280 + "\t \n", a280},
        {"alice", a280 + "z", a280 + "…"},
        {"alice", split, std::string(279, 'b') + "…"},
        {"you", long_person, long_person},
        {"alice", "one\ntwo\n\nthree", "one\n> two\n> \n> three"},
    };
    for (const Case& c : cases) {
        // Bob spoke after the quoted message, so the prompt ends with the quote.
        const Channel channel =
            general({message(1, c.who, c.text), message(2, "bob", "ok"), message(3, "you", "so?", 1)});
        const std::string label = c.who == "you" ? "the person" : c.who;
        EXPECT_TRUE(prompt(channel, "bob", false)
                        .ends_with("This replies to " + label + ":\n> " + c.quoted + "\n\nso?"))
            << c.text;
    }
}

TEST(ChannelPromptText, SaidSinceShowsTheNewestSixWithoutNotes) {
    std::vector<Turn> turns;
    for (std::uint32_t n = 1; n <= 10; ++n)
        turns.push_back(message(n, n % 2 ? "alice" : "you", "m" + std::to_string(n)));
    // Index 8 is message 9, which becomes a note. Carol hasn't spoken, so 1 to 8 and 10 are
    // candidates and the newest six are 4, 5, 6, 7, 8 and 10: the note doesn't use up a place.
    turns[8] = message(9, "", "a notice");
    turns.push_back(message(11, "you", "now"));
    const Channel channel = general(turns);
    EXPECT_EQ(
        said_since(prompt(channel, "carol", true)),
        "> the person: m4\n> alice: m5\n> the person: m6\n> alice: m7\n> the person: m8\n> the person: m10");
    // Speaking last before the delivery leaves nothing to catch up on.
    const Channel spoke =
        general({message(1, "alice", "a"), message(2, "carol", "c"), message(3, "you", "now")});
    EXPECT_EQ(prompt(spoke, "carol", false).find("Said since"), std::string::npos);
}

TEST(ChannelPromptText, SaidSinceDropsOldestAgentLinesWhileTooLong) {
    const std::string agent(300, 'x');
    // The 300 bytes are cut to 280 before the block is measured, so a line has 9 + 280 + 3 bytes,
    // or 293 with its break.
    const std::string agent_line = "> alice: " + std::string(280, 'x') + "…";
    std::vector<Turn> six_long;
    for (std::uint32_t n = 1; n <= 6; ++n) six_long.push_back(message(n, "alice", agent));
    six_long.push_back(message(7, "you", "now"));
    std::string five = "> [earlier messages left out]";
    for (int i = 0; i < 5; ++i) five += "\n" + agent_line;
    // Six lines make 1758 bytes, over the limit of 1500; five make 1465, so dropping the oldest
    // one is enough.
    EXPECT_EQ(said_since(prompt(general(six_long), "carol", true)), five);

    // The person's lines stay even while the block is still too long.
    const std::string person(600, 'p');
    // Each of the person's lines takes 616 bytes with its break, so the three alone come to 1848.
    // Both agent lines go, and the block stays over the limit.
    const Channel mixed =
        general({message(1, "you", person), message(2, "alice", agent), message(3, "you", person),
                 message(4, "bob", agent), message(5, "you", person), message(6, "you", "now")});
    const std::string person_line = "> the person: " + person;
    EXPECT_EQ(said_since(prompt(mixed, "carol", true)),
              "> [earlier messages left out]\n" + person_line + "\n" + person_line + "\n" + person_line);

    // The limit: lines with their breaks reaching 1501 bytes.
    struct Case {
        std::size_t person_bytes;
        bool dropped;
    };
    // 1476 + 24 is 1500 and still fits; 1477 + 24 is 1501 and costs bob his line.
    for (const Case c : {Case{1476, false}, Case{1477, true}}) {
        // "> the person: " + text + "\n" and "> bob: x\n": 15 + 9 bytes besides the text.
        const std::string long_line = "> the person: " + std::string(c.person_bytes, 'p');
        const Channel edge = general({message(1, "you", std::string(c.person_bytes, 'p')),
                                      message(2, "bob", "x"), message(3, "you", "now")});
        // The notice stands at the top of the block even though bob's dropped line came after the
        // person's.
        EXPECT_EQ(said_since(prompt(edge, "carol", true)),
                  c.dropped ? "> [earlier messages left out]\n" + long_line : long_line + "\n> bob: x")
            << c.person_bytes;
    }
}

}  // namespace
