/*
 * Gives each recipient of a message a prompt and a waiting entry that share one tag, so an answer
 * can be matched to its entry later. The prompts are returned for the caller to send, while the
 * entries, the counts and a possible note stay in the channel record. The count of a root in
 * channel.spent carries over between calls, so a whole chain of answers draws on one budget.
 */
#include "channels/dispatch.hpp"

#include <fmt/format.h>

#include <optional>

#include "channels/addressing.hpp"
#include "channels/prompt_text.hpp"
#include "sessions/stored_records.hpp"

namespace trelvin::app::channels {

std::vector<Delivery> dispatch_channel_message(Channel& channel, std::uint64_t& seq, std::string_view from,
                                               std::string_view text, std::uint8_t hops, std::uint64_t root,
                                               std::int64_t at, std::uint64_t limit) {
    const bool person = from == sessions::kPerson;
    // An agent's answer reaches others only by its tags.
    std::optional<std::uint32_t> reply_to;
    if (person && !channel.turns.empty()) reply_to = channel.turns.back().reply_to;
    const std::uint32_t asked_in = channel.turns.empty() ? 0 : channel.turns.back().n;

    std::vector<Delivery> out;
    bool note_due = false;
    for (const Recipient& recipient : channel_recipients(channel, from, text, reply_to)) {
        if (out.size() >= limit) break;
        // The person's own messages raise the count but are not held to it. If a message to four
        // members leaves 4, two answers tagging one member each bring it to 6, and the next is
        // skipped.
        std::uint8_t& count = channel.spent[root];
        if (!person && count >= kTurnsPerRoot) {
            // The insert succeeds once per root, so later refusals add no second note.
            if (channel.noted.insert(root).second) note_due = true;
            continue;
        }
        // Stops at 255, since wrapping to 0 would give the root a fresh budget.
        if (count < UINT8_MAX) ++count;
        ++seq;
        const std::string tag = fmt::format("{}-{}", channel.id, seq);
        out.push_back({recipient.name, channel_prompt_text(channel, asked_in, tag, recipient.name, from, text,
                                                           recipient.indirect)});
        Wait wait;
        wait.tag = tag;
        wait.to = recipient.name;
        wait.hops = hops;
        wait.from = std::string(from);
        wait.text = std::string(text);
        wait.root = root;
        wait.open = recipient.indirect;
        wait.asked_in = asked_in;
        channel.waiting.push_back(std::move(wait));
    }
    if (note_due)
        append_channel_message(
            channel, "", "", sessions::TurnKind::Note,
            fmt::format("Stopped here: one message of yours starts at most {} agent turns. "
                        "Mention a member to go on.",
                        kTurnsPerRoot),
            at);
    tidy_channel(channel);
    return out;
}

}  // namespace trelvin::app::channels
