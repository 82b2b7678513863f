/*
 * Matches an answer to its question by tag, first among the mention threads and then among the
 * channels' waiting entries, and settles it in one store transaction. A channel answer takes its
 * waiting entry away, is posted or counted as a pass, and may produce deliveries for the caller to
 * hand out. The push text is built afterwards from the updated channel and looks only at its last
 * message.
 */
#include "channels/answers.hpp"

#include <algorithm>

#include "channels/addressing.hpp"
#include "channels/dispatch.hpp"
#include "channels/lifecycle.hpp"
#include "sessions/stored_records.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::channels {

namespace {

// A limit in bytes, not characters; the ellipsis of a cut body and the channel prefix come on top
// of it.
constexpr std::size_t kPushBytes = 140;

// Folds only `text`, so `lower` must already be lower case. The size test comes first because
// std::equal reads `lower` for the full length of `text`.
bool equals_folded(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// With '-' and '@' as word characters, "@you-all" and "me@you" are single words that do not match
// "@you".
bool is_push_word_char(char32_t c) { return c == '-' || c == '@' || is_word_char(c); }

// Whether `text` holds the word "@you" on its own.
bool writes_at_you(std::string_view text) {
    std::size_t start = 0;
    // Runs one step past the last byte so that a word at the very end is closed too: in "hi @you"
    // the space sets start to 3, and at pos 7 the 4 bytes from there are compared. An undecodable
    // sequence ends a word as a space does.
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t length = 1;
        bool word = false;
        if (pos < text.size()) {
            auto c = util::decode_utf8(text, pos);
            length = c ? c->length : c.error().length;
            word = c && is_push_word_char(c->value);
        }
        if (!word) {
            if (text.substr(start, pos - start) == "@you") return true;
            start = pos + length;
        }
        pos += length;
    }
    return false;
}

}  // namespace

bool is_pass(std::string_view trimmed, bool failed) {
    // Tested first, since a failed turn without text would otherwise count as a pass.
    if (failed) return false;
    if (trimmed.empty()) return true;
    for (std::string_view form : {"(pass)", "`(pass)`", "**(pass)**"})
        if (equals_folded(trimmed, form)) return true;
    return false;
}

MaybeUpdate record_tab_answer(ChannelStore& store, std::string_view tag, std::string_view name,
                              std::string_view label, std::string_view text, bool failed, std::int64_t now) {
    const std::string_view trimmed = util::trim(text);
    const bool pass = is_pass(trimmed, failed);
    // Empty text is a pass, yet an entry that is not open still posts this sentence.
    const std::string prepared = trimmed.empty() ? std::string(kSilentAnswer) : std::string(trimmed);
    return transact_update(store, [&](ChannelData& data) -> std::optional<ChannelUpdate> {
        for (MentionThread& thread : data.threads)
            if (thread.tag == tag && !thread.answer) {
                // Threads that already have an answer are passed over, so a second one with the
                // same tag does not replace the first.
                thread.answer = prepared;
                thread.interrupted = false;
                thread.failed = failed;
                thread.answered_at = now;
                ++thread.rev;
                return thread;
            }
        for (Channel& channel : data.channels) {
            auto it = std::ranges::find(channel.waiting, tag, &Wait::tag);
            if (it == channel.waiting.end()) continue;
            Wait wait = std::move(*it);
            // Taken out before the branches below, so a pass and a post both end the wait.
            channel.waiting.erase(it);
            if (pass && wait.open) {
                ++channel.quiet[wait.asked_in];
                tidy_channel(channel);
                return ChannelDeliveries{channel, {}};
            }
            const std::string who = name.empty() ? wait.to : std::string(name);
            append_channel_message(channel, who, std::string(label),
                                   failed ? sessions::TurnKind::Skipped : sessions::TurnKind::Say, prepared,
                                   now);
            Turn& posted = channel.turns.back();
            // The append leaves the reply unset. An asked_in of 0 sets none, and a reply must
            // point to an older message.
            if (wait.asked_in != 0 && wait.asked_in < posted.n) posted.reply_to = wait.asked_in;
            std::vector<Delivery> deliveries;
            // Each delivery carries hops + 1, so a chain of members waking each other ends: at
            // kMaxHops the answer is still posted but wakes nobody.
            if (!failed && wait.hops < kMaxHops)
                deliveries = dispatch_channel_message(channel, data.seq, who, prepared,
                                                      static_cast<std::uint8_t>(wait.hops + 1), wait.root,
                                                      now, UINT64_MAX);
            tidy_channel(channel);
            return ChannelDeliveries{channel, std::move(deliveries)};
        }
        return std::nullopt;
    });
}

std::optional<std::string> answer_push_text(const Channel& channel, std::string_view name) {
    if (channel.turns.empty()) return std::nullopt;
    const Turn& last = channel.turns.back();
    if (last.who != name || last.kind != sessions::TurnKind::Say) return std::nullopt;
    // The question may have left the bounded history; then only "@you" in the text counts.
    bool to_person = false;
    if (last.reply_to)
        if (const Turn* asked = find_message(channel, *last.reply_to))
            to_person = asked->who == sessions::kPerson;
    if (!to_person && !writes_at_you(last.text)) return std::nullopt;
    std::string body(util::trim(last.text));
    if (body.size() > kPushBytes) {
        // If byte 140 lies inside a character, the cut moves back to its start and leaves no
        // broken UTF-8.
        body.resize(util::floor_char_boundary(body, kPushBytes));
        body += "\u2026";
    }
    return "#" + channel.name + ": " + body;
}

}  // namespace trelvin::app::channels
