/*
 * Ties a tab's turn to the channel item its prompt delivers, from the header tag to the reply
 * text. The prompt's first line yields a tag, which is looked up among the open mention threads
 * first and then among the channels' waiting entries. Binding claims the entry for the tab and
 * records the tag in `bound_items`, and taking the answer removes that record and cuts the reply
 * at the tab's offset in `answer_starts`. Claims are made through `edit_data`, which doesn't save,
 * while setting or clearing an interrupt goes through `transact_update`. The three locks are taken
 * one after another, never nested here.
 */
#include "channels/turn_hooks.hpp"

#include <mutex>

#include "util/text.hpp"

namespace trelvin::app::channels {

namespace {

constexpr std::string_view kMentionHead = "[Mention \u00b7 ";
constexpr std::string_view kChannelHead = "[Channel #";
constexpr std::string_view kSeparator = " \u00b7 ";

template <typename Data>
auto* open_thread(Data& data, std::string_view tag) {
    // The operand of `decltype` isn't evaluated, so an empty list is fine; it makes the pointer
    // const when `data` is. The pointer is good only while the data lock is held and `threads`
    // keeps its size.
    decltype(&data.threads.front()) found = nullptr;
    for (auto& thread : data.threads)
        if (thread.tag == tag && !thread.answer) {
            found = &thread;
            break;
        }
    return found;
}

// A waiting entry `tab` may take: unclaimed or its own.
bool free_for(const Wait& wait, std::string_view tab) { return wait.tab.empty() || wait.tab == tab; }

// UTF-8 continuation bytes have the form 10xxxxxx; a cut before one would split a character.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The result is a view into `prompt`, so the prompt must outlive it.
std::optional<std::string_view> parse_channel_header(std::string_view prompt) {
    if (prompt.empty()) return std::nullopt;
    std::string_view line = prompt.substr(0, prompt.find('\n'));
    // A prompt with CRLF line ends would otherwise fail the test for the closing bracket.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool mention = line.size() >= kMentionHead.size() && line.starts_with(kMentionHead);
    const bool channel = line.size() >= kChannelHead.size() && line.starts_with(kChannelHead);
    if ((!mention && !channel) || !line.ends_with(']')) return std::nullopt;
    line.remove_suffix(1);
    // Searching from the end lets a channel name contain the separator: "[Channel #a · b · t1]"
    // gives "t1".
    const auto last = line.rfind(kSeparator);
    if (last == std::string_view::npos) return line;
    return line.substr(last + kSeparator.size());
}

// `start` is a byte offset. One past the end, inside a character or with only blanks after it
// falls back to the whole trimmed text: in "é" (C3 A9), offset 1 hits a continuation byte, so all
// of "é" is returned.
std::string_view text_after_or_all(std::string_view text, std::size_t start) {
    std::string_view rest;
    if (start <= text.size() && (start == text.size() || !is_continuation(text[start])))
        rest = util::trim(text.substr(start));
    return rest.empty() ? util::trim(text) : rest;
}

// Only a look: the lock is released on return, so another tab may claim the entry before the
// caller acts on the answer.
bool channel_in_play(ChannelStore& store, std::string_view tag, std::string_view tab) {
    return store.read_data([&](const ChannelData& data) {
        if (open_thread(data, tag)) return true;
        for (const Channel& channel : data.channels)
            for (const Wait& wait : channel.waiting)
                if (wait.tag == tag && free_for(wait, tab)) return true;
        return false;
    });
}

bool bind_channel_item(ChannelData& data, ChannelMarks& marks, std::string_view tag, const std::string& tab,
                       std::uint64_t turn) {
    // An open thread isn't claimed by a tab, so nothing changes and no channel is marked.
    if (open_thread(data, tag)) return true;
    for (Channel& channel : data.channels)
        for (Wait& wait : channel.waiting) {
            if (wait.tag != tag) continue;
            if (!free_for(wait, tab)) return false;
            wait.tab = tab;
            // Turn 0 means a claim made ahead of a turn, which leaves an earlier `bound_turn` in
            // place.
            if (turn != 0) wait.bound_turn = turn;
            // Without the mark, the kept JSON text of this channel would go on showing the old
            // binding.
            marks.changed(channel);
            return true;
        }
    return false;
}

bool claim_channel_item(ChannelStore& store, std::string_view tag, const std::string& tab) {
    return store.edit_data(
        [&](ChannelData& data, ChannelMarks& marks) { return bind_channel_item(data, marks, tag, tab, 0); });
}

// Unlike the other lookups by tag, this one also finds threads already answered.
std::optional<std::string> channel_item_recipient(ChannelStore& store, std::string_view tag) {
    return store.read_data([&](const ChannelData& data) -> std::optional<std::string> {
        for (const MentionThread& thread : data.threads)
            if (thread.tag == tag) return thread.to;
        for (const Channel& channel : data.channels)
            for (const Wait& wait : channel.waiting)
                if (wait.tag == tag) return wait.to;
        return std::nullopt;
    });
}

std::expected<TurnBinding, std::string> bind_turn_to_channel_item(ChannelStore& store, const std::string& tab,
                                                                  std::string_view prompt) {
    TurnBinding binding;
    // Adding one makes the first turn 1, keeping 0 free for "no turn".
    binding.turn = store.turn_counter.fetch_add(1) + 1;
    const auto tag = parse_channel_header(prompt);
    if (tag) {
        const bool bound = store.edit_data([&](ChannelData& data, ChannelMarks& marks) {
            return bind_channel_item(data, marks, *tag, tab, binding.turn);
        });
        // The error is the tag itself. `bound_items` is still untouched here, so the tab's earlier
        // record survives a refused binding.
        if (!bound) return std::unexpected(std::string(*tag));
    }
    {
        std::lock_guard lock(store.answer_starts_mutex);
        auto it = store.answer_starts.find(tab);
        binding.start = it == store.answer_starts.end() ? 0 : it->second;
    }
    std::lock_guard lock(store.bound_items_mutex);
    // Runs for prompts without a header too, so a tag left by the tab's previous turn is handed to
    // the caller and can't be credited with this turn's reply.
    if (auto node = store.bound_items.extract(tab)) binding.previous = std::move(node.mapped());
    if (tag) store.bound_items.emplace(tab, std::string(*tag));
    return binding;
}

MaybeUpdate clear_channel_interrupt(ChannelStore& store, std::string_view prompt) {
    const auto tag = parse_channel_header(prompt);
    if (!tag) return std::optional<ChannelUpdate>();
    return transact_update(store, [&](ChannelData& data) -> std::optional<ChannelUpdate> {
        for (MentionThread& thread : data.threads)
            if (thread.tag == *tag && thread.interrupted) {
                thread.interrupted = false;
                ++thread.rev;
                return thread;
            }
        for (Channel& channel : data.channels) {
            bool found = false;
            for (Wait& wait : channel.waiting)
                if (wait.tag == *tag && wait.interrupted) {
                    wait.interrupted = false;
                    found = true;
                }
            if (!found) continue;
            // Raises the channel's `rev`, as the thread branch does by hand.
            tidy_channel(channel);
            return ChannelDeliveries{channel, {}};
        }
        return std::nullopt;
    });
}

bool mark_channel_wait_taken(ChannelStore& store, std::string_view tag, const std::string& tab) {
    return store.edit_data([&](ChannelData& data, ChannelMarks& marks) {
        if (open_thread(data, tag)) return true;
        for (Channel& channel : data.channels)
            for (Wait& wait : channel.waiting)
                if (wait.tag == tag && free_for(wait, tab)) {
                    // Changed in memory only; the next save of the store writes it out.
                    wait.taken = true;
                    marks.changed(channel);
                    return true;
                }
        return false;
    });
}

MaybeUpdate interrupt_channel_item(ChannelStore& store, std::string_view tag, const std::string& tab,
                                   std::uint64_t turn) {
    return transact_update(store, [&](ChannelData& data) -> std::optional<ChannelUpdate> {
        if (MentionThread* thread = open_thread(data, tag)) {
            thread->interrupted = true;
            ++thread->rev;
            return *thread;
        }
        for (Channel& channel : data.channels) {
            bool found = false;
            // The turn must match so that a late end of an old turn can't interrupt a newer one:
            // if turn 8 has rebound the entry, a call for turn 7 finds nothing.
            for (Wait& wait : channel.waiting)
                if (wait.tag == tag && free_for(wait, tab) && wait.bound_turn == turn) {
                    wait.interrupted = true;
                    // Unbinding makes a repeated call for the same turn find nothing, while `tab`
                    // keeps its claim.
                    wait.bound_turn = 0;
                    found = true;
                }
            if (!found) continue;
            tidy_channel(channel);
            return ChannelDeliveries{channel, {}};
        }
        return std::nullopt;
    });
}

std::optional<std::pair<std::string, std::string>> take_channel_answer(ChannelStore& store,
                                                                       const std::string& tab,
                                                                       std::string_view reply) {
    std::size_t start = 0;
    {
        std::lock_guard lock(store.answer_starts_mutex);
        if (auto it = store.answer_starts.find(tab); it != store.answer_starts.end()) start = it->second;
    }
    std::string tag;
    {
        std::lock_guard lock(store.bound_items_mutex);
        // Extracting makes this one-shot: a second call for the same turn gets nothing, so one
        // reply can't answer twice.
        auto node = store.bound_items.extract(tab);
        if (!node) return std::nullopt;
        tag = std::move(node.mapped());
    }
    return std::pair(std::move(tag), std::string(text_after_or_all(reply, start)));
}

// Replaces the tab's earlier offset, which then serves later turns as well until it is set again;
// taking an answer doesn't reset it.
void mark_channel_answer_start(ChannelStore& store, const std::string& tab, std::size_t position) {
    std::lock_guard lock(store.answer_starts_mutex);
    store.answer_starts.insert_or_assign(tab, position);
}

}  // namespace trelvin::app::channels
