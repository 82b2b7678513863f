/*
 * Builds one prompt by appending sections in a fixed order: header and members, instruction, the
 * rule for an indirect recipient, the message replied to, what was said since the recipient last
 * spoke, attached files, and the message text last. It reads the channel and changes nothing.
 * Sections without content are left out together with their headings, and the lookups by message
 * number allow for messages that are gone.
 */
#include "channels/prompt_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <ranges>
#include <vector>

#include "channels/addressing.hpp"
#include "sessions/stored_records.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::channels {

namespace {

using sessions::kPerson;
using sessions::TurnKind;

// Agents' messages are quoted short; the person's are quoted whole.
constexpr std::size_t kQuoteBytes = 280;
// Counts messages that can be quoted: notes are passed over and use up none of the six.
constexpr std::size_t kSaidSinceMessages = 6;
// Bytes of the said-since lines, each with its line break, that make it too long.
constexpr std::size_t kSaidSinceLimit = 1501;

// Starts with a full stop because it closes the sentence that ends in the member list.
constexpr std::string_view kInstruction =
    ". Your answer is posted to the channel. Reply like a teammate in a team chat: brief and to the point, "
    "1-3 sentences by default, no headings, no long lists; keep the details in your own tab and say "
    "\"details in my tab\" when there are any. Mention a member with @name only when you need its answer: "
    "that wakes it, and costs a turn. Write @you only when the person must see something now: it notifies "
    "them.";

// Appends `parts` with `separator` between them, each after `prefix`.
template <typename Parts>
void append_joined(std::string& out, const Parts& parts, std::string_view separator,
                   std::string_view prefix = {}) {
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) out += separator;
        out += prefix;
        out += part;
        first = false;
    }
}

std::string_view label(std::string_view author) { return author == kPerson ? "the person" : author; }

// The caller writes the first "> " and the author; this adds "> " after each line break, so that
// the whole body stays quoted. "a\nb" gives "a\n> b".
std::string quoted_body(const Turn& message) {
    std::string_view body = util::trim(message.text);
    std::string out;
    const bool cut = message.who != kPerson && body.size() > kQuoteBytes;
    // The cut moves back to a character boundary: if a three-byte character starts at byte 279,
    // 279 bytes stay and no half character is sent.
    if (cut) body = body.substr(0, util::floor_char_boundary(body, kQuoteBytes));
    // The 3 is the ellipsis in UTF-8; the quote marks of further lines may still make the string
    // grow.
    out.reserve(body.size() + 3);
    for (char c : body) {
        out.push_back(c);
        if (c == '\n') out += "> ";
    }
    if (cut) out += "…";
    return out;
}

// What was said between the recipient's last message and the asked one:
// the newest few, shortened from the oldest agent line while too long.
// Numbers rise through the channel, so the window ends before the first
// message numbered `asked_in` or more, whether or not that one remains.
std::string said_since(const Channel& channel, std::uint32_t asked_in, std::string_view recipient) {
    const std::vector<Turn>& turns = channel.turns;
    // The binary search needs the messages in number order. With messages 3, 4 and 7 and
    // `asked_in` 5, `end` is 2: 7 stays out although 5 itself is gone.
    const std::size_t end =
        static_cast<std::size_t>(std::ranges::lower_bound(turns, asked_in, {}, &Turn::n) - turns.begin());
    // Stays 0 when the recipient has not spoken yet, so the window then starts at the oldest
    // message held.
    std::size_t start = 0;
    for (std::size_t i = end; i-- > 0;)
        if (turns[i].who == recipient) {
            start = i + 1;
            break;
        }

    std::vector<const Turn*> kept;
    // Walks from newest to oldest so that the limit keeps the newest; the reverse below restores
    // reading order.
    for (std::size_t i = end; i-- > start && kept.size() < kSaidSinceMessages;)
        if (turns[i].kind != TurnKind::Note) kept.push_back(&turns[i]);
    std::ranges::reverse(kept);

    struct Line {
        std::string text;
        bool person;
    };
    // At most six lines: erasing from the front stays cheap.
    std::vector<Line> lines;
    std::size_t size = 0;
    for (const Turn* message : kept) {
        std::string line = fmt::format("> {}: {}", label(message->who), quoted_body(*message));
        if (auto it = channel.reactions.find(message->n);
            it != channel.reactions.end() && !it->second.empty()) {
            line += " [the person reacted ";
            append_joined(line, it->second, " ");
            line += ']';
        }
        size += line.size() + 1;
        lines.push_back({std::move(line), message->who == kPerson});
    }
    bool left_out = false;
    // 1500 bytes pass, 1501 do not. The person's lines are never dropped: once they alone remain
    // the loop ends, and the block may stay above the limit.
    while (size >= kSaidSinceLimit) {
        auto oldest_agent = std::ranges::find(lines, false, &Line::person);
        if (oldest_agent == lines.end()) break;
        // The size is taken off before the erase, while the line still exists.
        size -= oldest_agent->text.size() + 1;
        lines.erase(oldest_agent);
        left_out = true;
    }

    // If every line was dropped, this note alone is the block, so the section still appears.
    std::string block = left_out ? "> [earlier messages left out]\n" : "";
    append_joined(block, lines | std::views::transform(&Line::text), "\n");
    return block;
}

}  // namespace

std::string channel_prompt_text(const Channel& channel, std::uint32_t asked_in, std::string_view tag,
                                std::string_view recipient, std::string_view from, std::string_view text,
                                bool indirect) {
    std::vector<std::string_view> others;
    for (const std::string& member : channel.members)
        if (member != recipient) others.push_back(member);
    std::string out =
        fmt::format("[Channel #{} · from {} · {}]\nYou are {} in the channel #{} with the person and ",
                    channel.name, label(from), tag, recipient, channel.name);
    append_joined(out, others, ", ");
    out += kInstruction;

    // Null when the asked message is no longer held: the thread wording, the quoted reply and the
    // files then fall away, while said_since still works from the number.
    const Turn* asked = find_message(channel, asked_in);
    const bool in_thread = asked && asked->reply_to;
    if (indirect) {
        out += in_thread ? " This replies in a thread you took part in"
                         : " The person tagged nobody: every member reads this";
        out +=
            ". Decide from the message alone whether it concerns you. If it does not, reply with exactly "
            "(pass) at once, with no tool calls and no reading files, and nothing is posted.";
    }
    if (in_thread) {
        // The message replied to may be gone while the reply remains; the quote is then skipped.
        if (const Turn* replied = find_message(channel, *asked->reply_to))
            out += fmt::format("\n\nThis replies to {}:\n> {}", label(replied->who), quoted_body(*replied));
    }
    if (std::string block = said_since(channel, asked_in, recipient); !block.empty())
        out += fmt::format("\n\nSaid since you last spoke:\n{}", block);
    // Files are listed for the person's messages alone, under the number of the asked message.
    if (asked && asked->who == kPerson) {
        if (auto it = channel.files.find(asked->n); it != channel.files.end()) {
            out += "\n\nAttached to this message (open them if they matter):\n";
            append_joined(out, it->second, "\n", "- ");
        }
    }
    out += "\n\n";
    out += text;
    return out;
}

}  // namespace trelvin::app::channels
