/*
 * Runs a discussion whose participants speak in turn, as changes to a Discussion that return the
 * messages to deliver. say_in_discussion takes each contribution, passes the floor on through
 * advance_floor and ends an agreed discussion through conclude_discussion; turn_ended_without_say
 * deals with a holder who stayed silent. discussion_prompt writes the message that hands over the
 * floor, and discussion_turn_id recognises it again by its first line. Nothing here sends or
 * locks, so the caller must deliver the messages and keep two calls from changing one discussion
 * at once.
 */
#include "discussions/turns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::discussions {

namespace {

// discussion_prompt writes these marks and discussion_turn_id searches for them, so they must stay
// in step. The turn mark sets the floor message apart from the stalled and ended notices, which
// share the same start.
constexpr std::string_view kPromptStart = "[Discussion ";
constexpr std::string_view kDot = " \u00b7 ";
constexpr std::string_view kYourTurn = " \u00b7 your turn, ";

std::string join(const std::vector<std::string>& names, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += between;
        out += names[i];
    }
    return out;
}

// Follows the number and name in the prompt, so a proposal is headed "#3 ana, PROPOSAL:". Plain
// speech gets no label.
std::string_view kind_label(TurnKind kind) {
    switch (kind) {
        case TurnKind::Say:
            return "";
        case TurnKind::Proposal:
            return ", PROPOSAL";
        case TurnKind::Agree:
            return ", AGREES with the proposal";
        case TurnKind::Question:
            return ", asks the owner";
        case TurnKind::Owner:
            return " (owner)";
        case TurnKind::Person:
            return " (the person)";
        case TurnKind::Skipped:
            return ", no answer";
        case TurnKind::Note:
            return " (note)";
    }
    return "";
}

// The pointer looks into the discussion's turns, so it must not be used after a turn is added. An
// unset number and one that matches no turn both give null.
const Turn* turn_numbered(const Discussion& d, std::optional<std::uint32_t> n) {
    if (!n) return nullptr;
    for (const Turn& t : d.turns)
        if (t.n == *n) return &t;
    return nullptr;
}

bool is_participant(const Discussion& d, std::string_view name) {
    return std::ranges::find(d.participants, name) != d.participants.end();
}

// A round at or past the limit is shown as the last: with a limit of 3, round 2 reads "round 2 of
// 3" and round 3 "final round (3 of 3)".
std::string round_label(const Discussion& d) {
    const std::size_t round = round_in_progress(d);
    if (round < d.max_rounds) return fmt::format("round {} of {}", round, d.max_rounds);
    return fmt::format("final round ({} of {})", d.max_rounds, d.max_rounds);
}

std::string instruction(const Discussion& d, const std::string& holder) {
    const Turn* proposal = turn_numbered(d, d.proposal);
    const bool final_round = is_final_round(d);
    // A holder whose own proposal stands is asked for a position instead, since say_in_discussion
    // does not count a proposer's agreement.
    if (proposal && proposal->who != holder)
        return final_round ? "this is the final round, so `agree: true` to accept the proposal, or one "
                             "paragraph on what you still dispute."
                           : "`agree: true` to accept the proposal, or your reply (name the turn you answer "
                             "with `reply_to`).";
    return final_round ? "this is the final round, so give your final position in one paragraph; `propose: "
                         "true` if it is a conclusion the others could accept."
                       : "your position or reply (name the turn you answer with `reply_to`); `propose: true` "
                         "when it is a conclusion the others could accept.";
}

std::string ending_label(const Discussion& d, DiscussionState state) {
    switch (state) {
        case DiscussionState::Agreed:
            return "agreed";
        case DiscussionState::NoAgreement:
            return fmt::format("no agreement after {} {}", d.max_rounds, d.max_rounds == 1 ? "round" : "rounds");
        case DiscussionState::EndedByOwner:
            return "ended by " + d.owner;
        // Stopped lands here, as would a state that is no ending, so callers must pass a final
        // state.
        default:
            return "stopped by the person";
    }
}

std::string ending_body(const Discussion& d, DiscussionState state, const Turn* proposal,
                        const Conclusion& conclusion) {
    std::string body;
    const std::string& text = conclusion.text;
    // An accepted proposal names those who accepted it; otherwise missing text is reported before
    // an unaccepted proposal is considered. An owner's ending is worded as a plain conclusion even
    // where a proposal stood.
    if (state == DiscussionState::Agreed && proposal) {
        body = fmt::format("Conclusion (proposed by {}, accepted by {}):\n", proposal->who,
                           join(d.agreed, ", ")) +
               indent_lines(text) + "\n";
    } else if (text.empty()) {
        body = "No conclusion was written.\n";
    } else if (state != DiscussionState::Agreed && proposal &&
               (state == DiscussionState::NoAgreement || state == DiscussionState::Stopped)) {
        body = fmt::format("Last proposal (by {}, not accepted by all):\n", proposal->who) +
               indent_lines(text) + "\n";
    } else {
        body = "Conclusion:\n" + indent_lines(text) + "\n";
    }
    // Empty after an agreement, for which conclude_discussion gathers no positions.
    if (!conclusion.positions.empty()) {
        body += "\nWhere each one stood:\n";
        for (const auto& [name, position] : conclusion.positions)
            body += name + ":\n" + indent_lines(position) + "\n";
    }
    return body;
}

Said said(std::string reply, std::vector<DiscussionMessage> messages) {
    return Said{std::move(reply), std::move(messages)};
}

}  // namespace

// Quoted text is set in by two spaces on each line, so it cannot pass for a heading of the message
// around it. The text "a\r\nb\n" becomes "  a\n  b": the carriage return before a line break is
// dropped, and a final break adds no empty line. Empty text stays empty.
std::string indent_lines(std::string_view text) {
    std::string out;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!first) out += '\n';
        first = false;
        out += "  ";
        out += line;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Written for whoever holds the floor at this moment, so the floor and the turns must be settled
// before the call.
DiscussionMessage discussion_prompt(Discussion& d, std::optional<std::string_view> reminder) {
    ++d.epoch;  // unsigned: wraps
    // Until the new prompt is marked as picked up, turn_ended_without_say ignores a turn that
    // ends.
    d.picked_up = false;
    const std::string& holder = floor_holder(d);
    const auto seen = d.seen.find(holder);
    // 0 means the holder has not spoken yet, which also brings in the brief below. The mark moves
    // only when the holder speaks, so a reminder lists the same turns again: with 3 seen and 5
    // turns, both times 4 and 5.
    const std::uint32_t last = seen == d.seen.end() ? 0 : seen->second;

    std::string text =
        fmt::format("{}{}{}{}{}{}]\n", kPromptStart, d.id, kDot, round_label(d), kYourTurn, holder);
    if (reminder) text += std::string(*reminder) + "\n";
    std::vector<std::string> others;
    for (const auto& p : d.participants)
        if (p != holder) others.push_back(p);
    text += "Topic: " + d.topic + "\n";
    text += "With: " + join(others, ", ") + ". Owner: " + d.owner + ".\n";
    if (last == 0 && d.brief) text += "\nBrief from the owner:\n" + indent_lines(*d.brief) + "\n";
    bool any_new = false;
    for (const Turn& turn : d.turns) {
        if (turn.n <= last) continue;
        if (!any_new) text += "\nNew since you last spoke:\n";
        any_new = true;
        text += fmt::format("#{} {}", turn.n, turn.who);
        if (turn.reply_to) text += fmt::format(", replying to #{}", *turn.reply_to);
        text += kind_label(turn.kind);
        text += ":\n" + indent_lines(turn.text) + "\n";
    }
    if (!any_new) text += "\nNobody has spoken yet: you open.\n";
    if (const Turn* proposal = turn_numbered(d, d.proposal)) {
        text += proposal->who == holder
                    ? std::string("\nYour proposal stands.\n")
                    : fmt::format("\nStanding proposal: #{} by {}.\n", proposal->n, proposal->who);
    }
    text += "\nAnswer with `say`, discussion \"" + d.id + "\": " + instruction(d, holder) +
            " Then end your turn: the next turn is delivered to you. Do not use message_tab for this "
            "discussion.";
    // The last field is true on messages to participants and false on those to the owner, here and
    // in the functions below.
    return DiscussionMessage{holder, std::move(text), true};
}

// Each refusal returns before the discussion is changed, so the speaker can correct the request
// and try again. A refusal is a plain string; an accepted turn is a Said with the messages it
// causes.
SayResult say_in_discussion(Discussion& d, std::string_view who, std::string_view model,
                            const SayRequest& request, std::int64_t at) {
    if (!is_live(d)) return fmt::format("Discussion {} has ended. Nothing more to say in it.", d.id);
    // Trimmed before it is measured, so outer blanks do not use up the limit and a text of blanks
    // counts as empty.
    const std::string text(util::trim(valid_text(request.text)));
    if (util::char_count(text) > kTurnChars)
        return fmt::format("Too long: a turn is {} characters at most. Shorten it and say it again.",
                           kTurnChars);

    // The owner and the person may speak at any time without taking the floor. This comes before
    // the checks of membership and turn order, so neither applies to them.
    if (who == d.owner || who == kPerson) {
        if (text.empty()) return std::string("Nothing to say.");
        const TurnKind kind = who == kPerson ? TurnKind::Person : TurnKind::Owner;
        push_turn(d, who, model, kind, text, request.reply_to, at);
        std::vector<DiscussionMessage> messages;
        // Covers both a wait for the owner and a stall: speaking reopens the discussion and clears
        // the run of skips. The asked mark is kept, so the same holder cannot put a second
        // question within its turn.
        if (d.state != DiscussionState::Open) {
            d.state = DiscussionState::Open;
            d.why.reset();
            d.skips = 0;
            d.nudged = false;
            messages.push_back(discussion_prompt(d));
        } else if (!d.picked_up) {
            // The holder has not taken up its prompt yet, so it is written again with this turn in
            // it. Once it has been taken up, nothing is sent.
            messages.push_back(discussion_prompt(d));
        }
        return said(fmt::format("Added to discussion {}. {} has the floor.", d.id, floor_holder(d)),
                    std::move(messages));
    }
    if (!is_participant(d, who)) return fmt::format("You are not in discussion {}.", d.id);
    if (who != floor_holder(d) || d.state == DiscussionState::WaitingOwner) {
        const std::string has_it = d.state == DiscussionState::WaitingOwner
                                       ? fmt::format("the owner ({}) is answering a question", d.owner)
                                       : floor_holder(d) + " has the floor";
        return fmt::format("Not your turn: {}. The next turn will be delivered to you; end your turn now.",
                           has_it);
    }

    // Comes before agreeing and proposing, which are ignored in a request that also asks the
    // owner.
    if (request.ask_owner) {
        if (text.empty()) return std::string("Ask the owner what? Put the question in `text`.");
        if (d.asked)
            return std::string("You already asked the owner this turn. Say your piece with what you know.");
        // The floor stays with the asker. Clearing this mark keeps the end of the asking turn from
        // being taken for silence.
        d.picked_up = false;
        d.asked = true;
        push_turn(d, who, model, TurnKind::Question, text, request.reply_to, at);
        d.state = DiscussionState::WaitingOwner;
        std::string question =
            fmt::format("[Question from {} (\u201cDiscussion {}: {}\u201d)]\n\n", who, d.id, d.topic) + text +
            "\n\nAnswer with `say`, discussion \"" + d.id +
            "\": the discussion waits for you. Ask the user only what you cannot decide "
            "yourself.";
        return said(fmt::format("Asked {}. Its answer will be delivered to you; end your turn now.", d.owner),
                    {DiscussionMessage{d.owner, std::move(question), false}});
    }

    std::uint32_t n = 0;
    if (request.agree) {
        const Turn* proposal = turn_numbered(d, d.proposal);
        if (!proposal)
            return std::string(
                "There is no standing proposal to agree to. Say your position, or make one with `propose: "
                "true`.");
        // Copied first, because adding a turn may move the storage the pointer looks into.
        const std::string proposer = proposal->who;
        // An agreement may come without text, and without a reply number it is linked to the
        // proposal itself.
        n = push_turn(d, who, model, TurnKind::Agree, text, request.reply_to.value_or(proposal->n), at);
        // The proposer is left out because the count below adds it separately, and a repeated
        // agreement is not entered twice.
        if (who != proposer && std::ranges::find(d.agreed, who) == d.agreed.end()) d.agreed.emplace_back(who);
    } else {
        if (text.empty()) return std::string("Nothing to say. Put your reply in `text`, or `agree: true`.");
        // Any other contribution voids the agreements so far, while the proposal stands until a
        // new one replaces it. If A proposed, B agreed and C then objects, B has to agree again.
        d.agreed.clear();
        n = push_turn(d, who, model, request.propose ? TurnKind::Proposal : TurnKind::Say, text,
                      request.reply_to, at);
        if (request.propose) d.proposal = n;
    }
    // The speaker's own turn number, so its next prompt starts with the turns after it.
    d.seen[std::string(who)] = n;
    d.skips = 0;
    // The added one stands for the proposer: among 3 participants, 2 agreements settle it and 1
    // does not. Checked before the floor moves, so an agreement in the last round is not reported
    // as a failure to agree.
    if (turn_numbered(d, d.proposal) && d.agreed.size() + 1 >= d.participants.size()) {
        auto messages = conclude_discussion(d, DiscussionState::Agreed, std::nullopt, at);
        return said(fmt::format("Agreed: discussion {} is concluded. End your turn.", d.id),
                    std::move(messages));
    }
    auto messages = advance_floor(d, at);
    // advance_floor may have used up the rounds and ended the discussion, and then there is no
    // next speaker to name.
    if (!is_live(d))
        return said(fmt::format("Said (#{}). That was the last turn: discussion {} has ended. End your turn.",
                                n, d.id),
                    std::move(messages));
    return said(fmt::format("Said (#{}). {} has the floor now; its answer will be delivered to you. End your "
                            "turn.",
                            n, floor_holder(d)),
                std::move(messages));
}

std::vector<DiscussionMessage> advance_floor(Discussion& d, std::int64_t at) {
    // Both marks belong to one holder's turn: the next holder may be reminded once and may ask the
    // owner afresh.
    d.nudged = false;
    d.asked = false;
    // With 3 participants the floor goes from index 2 back to 0. The lower limit of 1 avoids a
    // division by zero when there are none.
    d.floor = (d.floor + 1) % std::max<std::size_t>(d.participants.size(), 1);
    // Tested after the move, since the turn just finished may have been the last allowed.
    // Otherwise the prompt goes to the new holder.
    if (rounds_exhausted(d)) return conclude_discussion(d, DiscussionState::NoAgreement, std::nullopt, at);
    return {discussion_prompt(d)};
}

std::vector<DiscussionMessage> turn_ended_without_say(Discussion& d, std::string_view tab,
                                                      std::string_view model,
                                                      const std::optional<std::string>& failure,
                                                      std::int64_t at) {
    // After a say, the floor has moved on, the new prompt is not yet picked up, or the discussion
    // is no longer open, so the end of a turn that spoke drops out here.
    if (d.state != DiscussionState::Open || floor_holder(d) != tab || !d.picked_up) return {};
    // The first silent end earns a reminder, while a failed turn is skipped at once. The reminder
    // clears the picked-up mark, so it must be taken up before a second silent end can count.
    if (!failure && !d.nudged) {
        d.nudged = true;
        return {discussion_prompt(
            d, "You ended your turn without calling `say`, so nobody heard you. You still hold the floor.")};
    }
    push_turn(
        d, tab, model, TurnKind::Skipped,
        failure ? "Its turn failed: " + *failure : std::string("Ended its turn twice without speaking."),
        std::nullopt, at);
    // Holds at the top of the 8-bit range, where wrapping to 0 would make a long silence look like
    // a fresh start.
    if (d.skips < std::numeric_limits<std::uint8_t>::max()) ++d.skips;
    // Counts skips in a row, as an accepted turn resets them. With 3 participants the first two
    // pass the floor on and the third stalls the discussion.
    if (d.skips < d.participants.size()) return advance_floor(d, at);
    d.nudged = false;
    d.picked_up = false;
    d.asked = false;
    // The floor moves without a prompt; when the owner or the person next speaks, this holder is
    // prompted. It has to move before the notice, which names the holder.
    d.floor = (d.floor + 1) % std::max<std::size_t>(d.participants.size(), 1);
    return stalled_notice(d, "nobody is speaking");
}

std::vector<DiscussionMessage> stalled_notice(Discussion& d, std::string_view why) {
    // A discussion that waits for its owner, has already stalled or has ended is left as it is, so
    // a stall is announced once.
    if (d.state != DiscussionState::Open) return {};
    d.state = DiscussionState::Stalled;
    d.why = valid_text(why);
    std::string text =
        fmt::format("[Discussion {} stalled: {}]\n\nTopic: {}\n{} turns so far; {} has the floor.\n\n", d.id,
                    *d.why, d.topic, d.turns.size(), floor_holder(d)) +
        "`say`, discussion \"" + d.id +
        "\", to get it going again (what you say is delivered with the floor), or "
        "`end_discussion` to close it with your own conclusion.";
    return {DiscussionMessage{d.owner, std::move(text), false}};
}

std::vector<DiscussionMessage> conclude_discussion(Discussion& d, DiscussionState state,
                                                   const std::optional<std::string>& given, std::int64_t at) {
    // A second ending finds the discussion no longer live and sends nothing, so the first result
    // stands.
    if (!is_live(d)) return {};
    const Turn* proposal_turn = turn_numbered(d, d.proposal);
    std::optional<Turn> proposal;
    if (proposal_turn) proposal = *proposal_turn;
    Conclusion conclusion;
    if (state != DiscussionState::Agreed) {
        for (const std::string& name : d.participants) {
            // Read backwards to find each participant's latest words. Questions and skipped turns
            // are no positions, and an agreement without text falls back to what that participant
            // said before.
            for (auto it = d.turns.rbegin(); it != d.turns.rend(); ++it) {
                const bool position = it->kind == TurnKind::Say || it->kind == TurnKind::Proposal ||
                                      it->kind == TurnKind::Agree;
                if (it->who == name && position && !it->text.empty()) {
                    conclusion.positions.emplace_back(name, it->text);
                    break;
                }
            }
        }
    }
    // A conclusion given by the caller wins over the standing proposal; one made only of blanks
    // counts as not given. With neither, the text stays empty and the notice says that none was
    // written.
    const std::string trimmed = given ? std::string(util::trim(valid_text(*given))) : std::string();
    if (!trimmed.empty())
        conclusion.text = trimmed;
    else if (proposal)
        conclusion.text = proposal->text;

    d.state = state;
    d.ended_at = at;
    d.why.reset();
    d.conclusion = conclusion;

    const std::string label = ending_label(d, state);
    const std::string body = ending_body(d, state, proposal ? &*proposal : nullptr, conclusion);
    std::vector<DiscussionMessage> messages;
    for (const std::string& name : d.participants)
        messages.push_back({name,
                            fmt::format("[Discussion {}{}ended: {}]\n\n", d.id, kDot, label) + body +
                                "\nThe discussion is over. No reply is needed; do not answer this.",
                            true});
    // An owner who ended the discussion gets no report of it; for the other endings the owner
    // receives the outcome, and the decision too where there was no agreement.
    if (state != DiscussionState::EndedByOwner) {
        const std::size_t rounds = rounds_reported(d);
        std::string text =
            fmt::format("[Discussion {} ended: {}{}{} {}{}{}]\n\nTopic: {}\n\n", d.id, label, kDot, rounds,
                        rounds == 1 ? "round" : "rounds", kDot, join(d.participants, ", "), d.topic) +
            body;
        if (state != DiscussionState::Agreed)
            text +=
                "\nThey did not settle it: the decision is yours. Ask the user only what you cannot decide "
                "yourself.";
        messages.push_back({d.owner, std::move(text), false});
    }
    return messages;
}

// Takes the id back out of a floor message: "[Discussion d7 · round 1 of 3 · your turn, ana]"
// gives d7. Only the first line is examined, so the same words further down do not count, and the
// stalled and ended notices give none.
std::optional<std::string> discussion_turn_id(std::string_view prompt) {
    std::string_view line = prompt.substr(0, prompt.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kPromptStart) || line.find(kYourTurn) == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(kPromptStart.size());
    // The id runs up to the first dot mark, so an id that contained this mark would be cut short.
    const std::size_t dot = line.find(kDot);
    if (dot == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(0, dot));
}

}  // namespace trelvin::app::discussions
