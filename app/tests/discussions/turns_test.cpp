// The rule book of a discussion, record and time in, messages out: floor
// prompts, speaking and its refusals, silent turns, stalls, the four
// endings and their notices, word for word.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "discussions/store.hpp"
#include "discussions/turns.hpp"

namespace trelvin::app::discussions {
namespace {

// The defaults are untidy on purpose of the checks: spaces around the topic, and a brief with a
// carriage return and a closing line break, all of which must be gone from the prompts. Only the
// record is kept from the result, so a test that wants the first prompt builds it with
// discussion_prompt.
Discussion started(std::vector<std::string> participants = {"a", "b", "c"}, std::uint8_t rounds = 2,
                   std::optional<std::string> brief = "Keep it short.\r\nNo new tools.\n") {
    return new_discussion("d1", "  Which database? ", std::move(brief), "lead", std::move(participants),
                          rounds, 100)
        .discussion;
}

// Gives an empty string for an accepted turn, so it can be called on either outcome.
std::string refusal(const SayResult& r) {
    return std::holds_alternative<std::string>(r) ? std::get<0>(r) : "";
}
// ASSERT cannot be used in a function that returns a value, so a refusal is recorded as a failure
// and an empty Said is returned. The caller then goes on instead of meeting an exception from
// std::get.
Said said(SayResult r) {
    EXPECT_TRUE(std::holds_alternative<Said>(r)) << refusal(r);
    return std::holds_alternative<Said>(r) ? std::get<Said>(std::move(r)) : Said{};
}
SayRequest text(std::string t) { return SayRequest{std::move(t)}; }
SayRequest proposing(std::string t) {
    SayRequest r{std::move(t)};
    r.propose = true;
    return r;
}
// The text may be left out, since an agreement is complete without words.
SayRequest agreeing(std::string t = "") {
    SayRequest r{std::move(t)};
    r.agree = true;
    return r;
}
SayRequest asking(std::string t) {
    SayRequest r{std::move(t)};
    r.ask_owner = true;
    return r;
}
// The floor holder's tab begins its turn on the prompt.
void pick_up(Discussion& d) { d.picked_up = true; }

TEST(IndentLines, PrefixesEveryLineAndDropsCarriageReturns) {
    // The last line break ends line b and does not open a third, empty line.
    EXPECT_EQ(indent_lines("a\r\nb\n"), "  a\n  b");
    EXPECT_EQ(indent_lines(""), "");
    // A blank line inside the text gets the prefix as well, so it cannot be taken for the end of
    // the quoted block.
    EXPECT_EQ(indent_lines("a\n\nb"), "  a\n  \n  b");
    // One empty line, unlike the empty string above, which has no line to prefix.
    EXPECT_EQ(indent_lines("\n"), "  ");
}

TEST(FloorPrompt, FirstPromptWithBrief) {
    Discussion d = started();
    EXPECT_EQ(d.epoch, 1u);
    // Building a prompt changes the record: the epoch goes from 1 to 2, so the call cannot be
    // repeated as if it only read.
    const DiscussionMessage prompt = discussion_prompt(d);
    EXPECT_EQ(d.epoch, 2u);
    EXPECT_EQ(prompt.to, "a");
    EXPECT_TRUE(prompt.replace);
    EXPECT_EQ(
        prompt.text,
        "[Discussion d1 \u00b7 round 1 of 2 \u00b7 your turn, a]\n"
        "Topic: Which database?\n"
        "With: b, c. Owner: lead.\n"
        "\n"
        "Brief from the owner:\n"
        "  Keep it short.\n"
        "  No new tools.\n"
        "\n"
        "Nobody has spoken yet: you open.\n"
        "\n"
        "Answer with `say`, discussion \"d1\": your position or reply (name the turn you answer with "
        "`reply_to`); `propose: true` when it is a conclusion the others could accept. Then end your turn: "
        "the next turn is delivered to you. Do not use message_tab for this discussion.");
}

TEST(FloorPrompt, ReminderFinalRoundAndStandingProposal) {
    Discussion d = started({"a", "b"}, 2);
    // Stands in for the tab starting its turn. A silent end counts only after this, and the
    // owner's words bring no new prompt once it is set.
    pick_up(d);
    said(say_in_discussion(d, "a", "m", proposing("Postgres."), 101));
    pick_up(d);
    said(say_in_discussion(d, "lead", "", text("Budget is tight."), 102));
    // b spoke no turn yet; a person's turn with a reply.
    SayRequest person = text("Mind the licence.\n");
    // "you" is neither the owner nor a participant and is recorded as the person, who may speak
    // without the floor. Its reply names a's proposal, turn 1.
    person.reply_to = 1;
    said(say_in_discussion(d, "you", "", person, 103));
    pick_up(d);
    // The first silent end repeats the prompt with one line added. As b has not spoken yet, it
    // gets the brief and turns 1 to 3 in full.
    auto reminded = turn_ended_without_say(d, "b", "m", std::nullopt, 104);
    ASSERT_EQ(reminded.size(), 1u);
    EXPECT_EQ(
        reminded[0].text,
        "[Discussion d1 \u00b7 round 1 of 2 \u00b7 your turn, b]\n"
        "You ended your turn without calling `say`, so nobody heard you. You still hold the floor.\n"
        "Topic: Which database?\n"
        "With: a. Owner: lead.\n"
        "\n"
        "Brief from the owner:\n"
        "  Keep it short.\n"
        "  No new tools.\n"
        "\n"
        "New since you last spoke:\n"
        "#1 a, PROPOSAL:\n"
        "  Postgres.\n"
        "#2 lead (owner):\n"
        "  Budget is tight.\n"
        "#3 you, replying to #1 (the person):\n"
        "  Mind the licence.\n"
        "\n"
        "Standing proposal: #1 by a.\n"
        "\n"
        "Answer with `say`, discussion \"d1\": `agree: true` to accept the proposal, or your reply (name "
        "the turn you answer with `reply_to`). Then end your turn: the next turn is delivered to you. Do "
        "not use message_tab for this discussion.");

    // b replies (withdrawing nothing yet), the round turns final for a.
    pick_up(d);
    // This is turn 4 but only the second speaking turn, because the owner's and the person's do
    // not count. Two participants have now spoken once each, so round 2 of 2 begins and the prompt
    // for a says final.
    auto r = said(say_in_discussion(d, "b", "m", text("MySQL."), 105));
    EXPECT_EQ(r.reply, "Said (#4). a has the floor now; its answer will be delivered to you. End your turn.");
    ASSERT_EQ(r.messages.size(), 1u);
    // a spoke turn 1, so its news starts at #2, and the brief it was already given is not
    // repeated. The proposal is its own, so it is asked for a final position and not for
    // agreement.
    EXPECT_EQ(
        r.messages[0].text,
        "[Discussion d1 \u00b7 final round (2 of 2) \u00b7 your turn, a]\n"
        "Topic: Which database?\n"
        "With: b. Owner: lead.\n"
        "\n"
        "New since you last spoke:\n"
        "#2 lead (owner):\n"
        "  Budget is tight.\n"
        "#3 you, replying to #1 (the person):\n"
        "  Mind the licence.\n"
        "#4 b:\n"
        "  MySQL.\n"
        "\n"
        "Your proposal stands.\n"
        "\n"
        "Answer with `say`, discussion \"d1\": this is the final round, so give your final position in one "
        "paragraph; `propose: true` if it is a conclusion the others could accept. Then end your turn: the "
        "next turn is delivered to you. Do not use message_tab for this discussion.");
}

TEST(FloorPrompt, FinalRoundWithSomeoneElsesProposal) {
    // With a single round the very first turn is already in the final one.
    Discussion d = started({"a", "b"}, 1, std::nullopt);
    said(say_in_discussion(d, "a", "", proposing("Yes."), 1));
    ASSERT_EQ(d.floor, 1u);
    const auto prompt = discussion_prompt(d);
    // Here the proposal belongs to someone else, so the final round offers `agree: true`, where
    // the proposer in the test before was offered `propose: true`.
    EXPECT_TRUE(prompt.text.ends_with(
        "\n\nStanding proposal: #1 by a.\n\nAnswer with `say`, discussion \"d1\": this is the final round, "
        "so "
        "`agree: true` to accept the proposal, or one paragraph on what you still dispute. Then end your "
        "turn: "
        "the next turn is delivered to you. Do not use message_tab for this discussion."))
        << prompt.text;
    EXPECT_TRUE(prompt.text.starts_with("[Discussion d1 \u00b7 final round (1 of 1) \u00b7 your turn, b]\n"));
}

TEST(Say, RepliesAndRefusals) {
    // 2000 one-byte letters and 2000 two-byte ones: 4000 characters in 6000 bytes. It must be
    // accepted, which shows that the limit counts characters and not bytes.
    const std::string four_thousand_multibyte = std::string(4000 / 2, 'x') + [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "\u00e9";
        return s;
    }();
    struct Case {
        std::string name;
        // Brings a fresh record to the point where the request is made.
        std::function<void(Discussion&)> before;
        std::string who;
        SayRequest request;
        std::string answer;  // refusal, or "ok: " and the reply
    };
    auto nothing = [](Discussion&) {};
    // White space at the ends is cut before the length is measured, so 4000 letters with blanks
    // around them pass. The length limit holds for the owner too, who otherwise may speak without
    // the floor. While the owner is being asked, even the floor holder is refused, with a message
    // that names the owner instead of a tab.
    const std::vector<Case> cases = {
        {"4001 characters", nothing, "a", text(std::string(4001, 'x')),
         "Too long: a turn is 4000 characters at most. Shorten it and say it again."},
        {"4000 multi-byte", nothing, "a", text(four_thousand_multibyte),
         "ok: Said (#1). b has the floor now; its answer will be delivered to you. End your turn."},
        {"longer only by white space", nothing, "a", text("  \n" + std::string(4000, 'y') + " \t"),
         "ok: Said (#1). b has the floor now; its answer will be delivered to you. End your turn."},
        {"owner too long", nothing, "lead", text(std::string(4001, 'x')),
         "Too long: a turn is 4000 characters at most. Shorten it and say it again."},
        {"ended", [](Discussion& d) { conclude_discussion(d, DiscussionState::Stopped, std::nullopt, 1); },
         "you", text("hi"), "Discussion d1 has ended. Nothing more to say in it."},
        {"outsider", nothing, "zed", text("hi"), "You are not in discussion d1."},
        {"not the floor", nothing, "b", text("hi"),
         "Not your turn: a has the floor. The next turn will be delivered to you; end your turn now."},
        {"waiting owner", [](Discussion& d) { said(say_in_discussion(d, "a", "", asking("Budget?"), 1)); },
         "a", text("hi"),
         "Not your turn: the owner (lead) is answering a question. The next turn will be delivered to you; "
         "end "
         "your turn now."},
        {"empty reply", nothing, "a", text("   "),
         "Nothing to say. Put your reply in `text`, or `agree: true`."},
        {"owner empty", nothing, "lead", text(" "), "Nothing to say."},
        {"owner", nothing, "lead", text("Go on."), "ok: Added to discussion d1. a has the floor."},
        {"agree without proposal", nothing, "a", agreeing(),
         "There is no standing proposal to agree to. Say your position, or make one with `propose: true`."},
        {"ask nothing", nothing, "a", asking(""), "Ask the owner what? Put the question in `text`."},
        {"ask", nothing, "a", asking("Budget?"),
         "ok: Asked lead. Its answer will be delivered to you; end your turn now."},
        {"ask twice",
         [](Discussion& d) {
             // Both steps are needed. After the question alone, a would be refused because the
             // owner's answer is awaited. The answer opens the discussion again with a on the
             // floor, and only then does the mark of the earlier question decide.
             said(say_in_discussion(d, "a", "", asking("Budget?"), 1));
             said(say_in_discussion(d, "lead", "", text("Small."), 2));
         },
         "a", asking("And time?"),
         "You already asked the owner this turn. Say your piece with what you know."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Discussion d = started();
        c.before(d);
        // Copied after before() has run, so the comparison below shows just what the refused call
        // did.
        const Discussion before = d;
        auto r = say_in_discussion(d, c.who, "m", c.request, 5);
        // Folds both outcomes into one string, so a case that is refused when it should pass shows
        // the refusal text in the failure.
        const std::string got =
            std::holds_alternative<Said>(r) ? "ok: " + std::get<Said>(r).reply : refusal(r);
        EXPECT_EQ(got, c.answer);
        if (!std::holds_alternative<Said>(r)) EXPECT_EQ(d, before);  // a refusal changes nothing
    }
}

TEST(Say, TwoParticipantsAgreeAndEveryoneHearsTheConclusion) {
    // Three rounds leave room to spare, so it is the agreement that ends the discussion and not
    // the round limit. With two participants, one acceptance is enough.
    Discussion d = started({"a", "b"}, 3, std::nullopt);
    said(say_in_discussion(d, "a", "m", proposing("Use Postgres 16."), 10));
    auto r = said(say_in_discussion(d, "b", "m", agreeing(), 11));
    EXPECT_EQ(r.reply, "Agreed: discussion d1 is concluded. End your turn.");
    EXPECT_EQ(d.state, DiscussionState::Agreed);
    EXPECT_EQ(d.ended_at, 11);
    ASSERT_TRUE(d.conclusion);
    EXPECT_EQ(d.conclusion->text, "Use Postgres 16.");
    // Where each one stood is not recorded here, as everyone accepted the same text.
    EXPECT_TRUE(d.conclusion->positions.empty());
    EXPECT_EQ(d.turns[1].reply_to, 1u);  // an agreement answers the proposal
    ASSERT_EQ(r.messages.size(), 3u);
    const std::string body = "Conclusion (proposed by a, accepted by b):\n  Use Postgres 16.\n";
    // The first two messages go to the participants in list order. They are marked `replace`,
    // while the owner's copy after them is not.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.messages[i].to, i == 0 ? "a" : "b");
        EXPECT_TRUE(r.messages[i].replace);
        EXPECT_EQ(r.messages[i].text,
                  "[Discussion d1 \u00b7 ended: agreed]\n\n" + body +
                      "\nThe discussion is over. No reply is needed; do not answer this.");
    }
    // Two speaking turns by two participants make 1 round, hence "1 round" in the singular.
    EXPECT_EQ(r.messages[2], (DiscussionMessage{"lead",
                                                "[Discussion d1 ended: agreed \u00b7 1 round \u00b7 a, b]\n\n"
                                                "Topic: Which database?\n\n" +
                                                    body,
                                                false}));
}

TEST(Say, AReplyWithdrawsAgreementsAndTheFloorGoesOn) {
    // With three participants, b's agreement leaves c still to be heard, so the discussion stays
    // open.
    Discussion d = started();
    said(say_in_discussion(d, "a", "", proposing("P"), 1));
    said(say_in_discussion(d, "b", "", agreeing("fine"), 2));
    EXPECT_EQ(d.agreed, std::vector<std::string>{"b"});
    auto r = said(say_in_discussion(d, "c", "", text("No."), 3));
    // Agreements belong to a moment: a plain reply from c clears the one b gave, and b would have
    // to agree again.
    EXPECT_TRUE(d.agreed.empty());
    EXPECT_EQ(floor_holder(d), "a");
    EXPECT_EQ(r.messages.at(0).to, "a");
    // The proposer agreeing with itself counts for nothing.
    said(say_in_discussion(d, "a", "", agreeing(), 4));
    EXPECT_TRUE(d.agreed.empty());
    // Speaking marks a as having seen everything up to its own turn, number 4.
    EXPECT_EQ(d.seen.at("a"), 4u);
}

TEST(Say, TheOwnersWordsResendThePromptOnlyWhenNotPickedUpAndReopen) {
    Discussion d = started();
    // The `propose` flag has no effect for the owner: the words are stored as an Owner turn and no
    // proposal stands afterwards.
    auto r = said(say_in_discussion(d, "lead", "", proposing("Just do it."), 1));
    EXPECT_EQ(d.turns.back().kind, TurnKind::Owner);
    EXPECT_EQ(d.proposal, std::nullopt);
    ASSERT_EQ(r.messages.size(), 1u);
    // a had not begun its turn, so its prompt is built again with the owner's words in it, which
    // raises the epoch from 1 to 2.
    EXPECT_EQ(d.epoch, 2u);
    pick_up(d);
    // A tab already in its turn is sent nothing. The words are still kept as a turn and come with
    // a later prompt.
    EXPECT_TRUE(said(say_in_discussion(d, "lead", "", text("More."), 2)).messages.empty());
    // Asked, then answered by the person: open again, the asker prompted.
    said(say_in_discussion(d, "a", "", asking("Which cloud?"), 3));
    EXPECT_EQ(d.state, DiscussionState::WaitingOwner);
    // The person can answer in the owner's place, and the floor returns to a, who asked.
    r = said(say_in_discussion(d, "you", "", text("Ours."), 4));
    EXPECT_EQ(d.state, DiscussionState::Open);
    EXPECT_EQ(d.turns.back().kind, TurnKind::Person);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].to, "a");
    // The question is number 3 because the owner's two remarks took 1 and 2. The asker is shown
    // its own question again, together with the answer.
    EXPECT_NE(
        r.messages[0].text.find("#3 a, asks the owner:\n  Which cloud?\n#4 you (the person):\n  Ours.\n"),
        std::string::npos)
        << r.messages[0].text;
}

TEST(Say, TheQuestionReachesTheOwner) {
    Discussion d = started();
    auto r = said(say_in_discussion(d, "a", "", asking(" Which cloud? "), 1));
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0],
              (DiscussionMessage{"lead",
                                 "[Question from a (\u201cDiscussion d1: Which database?\u201d)]\n\n"
                                 "Which cloud?\n\n"
                                 "Answer with `say`, discussion \"d1\": the discussion waits for "
                                 "you. Ask the user only what you cannot decide yourself.",
                                 false}));
    // Cleared by the question, so when a now ends its turn it is not taken for a silent one.
    EXPECT_FALSE(d.picked_up);
    EXPECT_TRUE(d.asked);
}

TEST(SilentTurns, OneReminderThenASkipAndAFailureSkipsAtOnce) {
    Discussion d = started();
    // Not begun on the prompt, or not the floor holder: ignored.
    EXPECT_TRUE(turn_ended_without_say(d, "a", "m", std::nullopt, 1).empty());
    pick_up(d);
    // The floor was picked up by a, so the end of b's turn means nothing here.
    EXPECT_TRUE(turn_ended_without_say(d, "b", "m", std::nullopt, 1).empty());
    ASSERT_EQ(turn_ended_without_say(d, "a", "m", std::nullopt, 1).size(), 1u);
    EXPECT_TRUE(d.nudged);
    // The reminder is a prompt of its own, and the tab has to begin on it before its next silent
    // end can count.
    pick_up(d);
    auto moved = turn_ended_without_say(d, "a", "m", std::nullopt, 2);
    EXPECT_EQ(d.turns.back().text, "Ended its turn twice without speaking.");
    EXPECT_EQ(d.turns.back().kind, TurnKind::Skipped);
    EXPECT_EQ(moved.at(0).to, "b");
    // The mark belongs to the floor holder: the next one starts without it and has a reminder of
    // its own to use.
    EXPECT_FALSE(d.nudged);
    pick_up(d);
    // A failure comes with a reason, and the turn is skipped at once with no reminder in between.
    moved = turn_ended_without_say(d, "b", "m", std::string("quota"), 3);
    EXPECT_EQ(d.turns.back().text, "Its turn failed: quota");
    // Two of three participants skipped in a row, which is one short of a stall, so c still gets a
    // prompt.
    EXPECT_EQ(d.skips, 2);
    EXPECT_EQ(moved.at(0).to, "c");
}

TEST(SilentTurns, EveryoneSkippedStallsWithoutAPrompt) {
    // Skipped turns use up rounds as well. With 3 rounds, two skips finish only the first, so the
    // stall comes before the limit.
    Discussion d = started({"a", "b"}, 3, std::nullopt);
    pick_up(d);
    turn_ended_without_say(d, "a", "m", std::string("x"), 1);
    pick_up(d);
    // The second skip means both participants were silent, so the owner is told and no participant
    // is prompted.
    auto notice = turn_ended_without_say(d, "b", "m", std::string("y"), 2);
    EXPECT_EQ(d.state, DiscussionState::Stalled);
    EXPECT_EQ(d.why, "nobody is speaking");
    // The floor has still moved on, from b round to a, so a is the one who gets it when the
    // discussion goes on.
    EXPECT_EQ(floor_holder(d), "a");
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0],
              (DiscussionMessage{"lead",
                                 "[Discussion d1 stalled: nobody is speaking]\n\n"
                                 "Topic: Which database?\n"
                                 "2 turns so far; a has the floor.\n\n"
                                 "`say`, discussion \"d1\", to get it going again (what you say is "
                                 "delivered with the floor), or `end_discussion` to close it with your "
                                 "own conclusion.",
                                 false}));
    // Only an open discussion stalls.
    EXPECT_TRUE(stalled_notice(d, "again").empty());
    EXPECT_EQ(d.why, "nobody is speaking");
    // A floor holder may still speak; the discussion stays stalled.
    said(say_in_discussion(d, "a", "", text("Here."), 3));
    EXPECT_EQ(d.state, DiscussionState::Stalled);
}

TEST(Endings, RoundsRunOutWithAnUnacceptedProposal) {
    // One round for two participants ends after two speaking turns, so b's reply is the last.
    Discussion d = started({"a", "b"}, 1, std::nullopt);
    said(say_in_discussion(d, "a", "", proposing("Postgres."), 1));
    auto r = said(say_in_discussion(d, "b", "", text("MySQL,\r\nclearly."), 2));
    EXPECT_EQ(r.reply, "Said (#2). That was the last turn: discussion d1 has ended. End your turn.");
    EXPECT_EQ(d.state, DiscussionState::NoAgreement);
    // The standing proposal comes first, then the last words of each participant in order.
    // Carriage returns are dropped and each line of a text is indented on its own.
    const std::string body =
        "Last proposal (by a, not accepted by all):\n  Postgres.\n\nWhere each one stood:\na:\n  "
        "Postgres.\nb:\n  "
        "MySQL,\n  clearly.\n";
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0].text, "[Discussion d1 \u00b7 ended: no agreement after 1 round]\n\n" + body +
                                      "\nThe discussion is over. No reply is needed; do not answer this.");
    EXPECT_EQ(r.messages[2].text,
              "[Discussion d1 ended: no agreement after 1 round \u00b7 1 round \u00b7 a, b]\n\nTopic: Which "
              "database?\n\n" +
                  body +
                  "\nThey did not settle it: the decision is yours. Ask the user only what you cannot decide "
                  "yourself.");
}

TEST(Endings, OwnerAndPersonEndings) {
    struct Case {
        DiscussionState state;
        std::optional<std::string> conclusion;
        // Whether a's only turn is a proposal or a plain remark; the words are the same in both
        // cases.
        bool proposal;
        std::string first_line;
        std::string body;
        // The owner gets no notice of an ending it made itself, so 2 go out; when the person stops
        // the discussion, the owner is told as well and it is 3.
        std::size_t messages;
    };
    // For an ending by the owner, its own words come before the standing proposal, the proposal is
    // used when it wrote none, and without either the notice says so. When the person stops it,
    // the proposal is quoted as not accepted and does not become the conclusion.
    const std::vector<Case> cases = {
        {DiscussionState::EndedByOwner, " We go with SQLite. ", true,
         "[Discussion d1 \u00b7 ended: ended by lead]", "Conclusion:\n  We go with SQLite.\n", 2},
        {DiscussionState::EndedByOwner, std::nullopt, false, "[Discussion d1 \u00b7 ended: ended by lead]",
         "No conclusion was written.\n", 2},
        {DiscussionState::EndedByOwner, std::nullopt, true, "[Discussion d1 \u00b7 ended: ended by lead]",
         "Conclusion:\n  Postgres.\n", 2},
        {DiscussionState::Stopped, std::nullopt, true, "[Discussion d1 \u00b7 ended: stopped by the person]",
         "Last proposal (by a, not accepted by all):\n  Postgres.\n", 3},
    };
    for (const Case& c : cases) {
        Discussion d = started({"a", "b"}, 3, std::nullopt);
        said(say_in_discussion(d, "a", "", c.proposal ? proposing("Postgres.") : text("Postgres."), 1));
        auto messages = conclude_discussion(d, c.state, c.conclusion, 9);
        ASSERT_EQ(messages.size(), c.messages);
        // b never spoke and is left out, so only a's position is listed.
        const std::string body = c.body + "\nWhere each one stood:\na:\n  Postgres.\n";
        EXPECT_EQ(messages[0].text, c.first_line + "\n\n" + body +
                                        "\nThe discussion is over. No reply is needed; do not answer this.");
        EXPECT_EQ(d.why, std::nullopt);
        EXPECT_EQ(d.ended_at, 9);
        // Already ended: nothing changes, nothing is sent.
        const Discussion ended = d;
        EXPECT_TRUE(conclude_discussion(d, DiscussionState::Stopped, "late", 10).empty());
        EXPECT_EQ(d, ended);
    }
}

TEST(FloorPromptId, OnlyAFloorPromptCarriesAnId) {
    EXPECT_EQ(discussion_turn_id("[Discussion d2 \u00b7 round 1 of 3 \u00b7 your turn, agent-2]\nTopic"),
              "d2");
    // A carriage return before the line break does not hide the prompt.
    EXPECT_EQ(discussion_turn_id("[Discussion d2 \u00b7 round 1 of 3 \u00b7 your turn, agent-2]\r\n"), "d2");
    // Only the first line is looked at: "your turn" further down, as a quoted text could contain
    // it, does not make a prompt.
    EXPECT_EQ(discussion_turn_id("[Discussion d2 \u00b7 round 1 of 3]\nyour turn, x"), std::nullopt);
    EXPECT_EQ(discussion_turn_id("[Discussion d2 \u00b7 ended: agreed]"), std::nullopt);
    // The bracket has to open the text, so a message that merely quotes a prompt is not taken for
    // one.
    EXPECT_EQ(discussion_turn_id("hi [Discussion d2 \u00b7 r \u00b7 your turn, a]"), std::nullopt);
}

TEST(NewDiscussion, RoundsAreKeptBetweenOneAndEightAndABlankBriefIsAbsent) {
    // Values outside the range are moved to the nearest limit and not refused: 0 becomes 1 and 9
    // becomes 8.
    EXPECT_EQ(new_discussion("d1", "t", "   ", "o", {"a", "b"}, 0, 1).discussion.max_rounds, 1);
    EXPECT_EQ(new_discussion("d1", "t", "   ", "o", {"a", "b"}, 9, 1).discussion.max_rounds, 8);
    EXPECT_EQ(new_discussion("d1", "t", "   ", "o", {"a", "b"}, 9, 1).discussion.brief, std::nullopt);
    std::vector<Discussion> list(4);
    // The next number is one past the highest, wherever it stands in the list: 7 + 1 = 8. The gap
    // at d2 is not filled, and dx has no number to count.
    const char* ids[] = {"d1", "d7", "dx", "d3"};
    for (int i = 0; i < 4; ++i) list[i].id = ids[i];
    EXPECT_EQ(next_discussion_id(list), "d8");
    EXPECT_EQ(next_discussion_id({}), "d1");
    list = std::vector<Discussion>(3);
    // An id without digits and one with a minus raise nothing, while d+4 counts as 4, so the next
    // is d5.
    list[0].id = "d";
    list[1].id = "d-1";
    list[2].id = "d+4";
    EXPECT_EQ(next_discussion_id(list), "d5");
}

}  // namespace
}  // namespace trelvin::app::discussions
