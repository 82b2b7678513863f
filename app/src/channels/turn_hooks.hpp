#pragma once
// What ties a tab's turn to the channel item its prompt asks about: the
// header that names the item, whether it is still open, binding the turn,
// claiming and marking the item, and taking the answer when the turn ends.
// Each works on the store under its locks for one short scan and never
// holds two of them at once; the ones that change stored fields run one
// store transaction. Blocking: callers on an I/O thread use the pool.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "channels/store.hpp"

namespace trelvin::app::channels {

// One prompt to hand to a member's tab.
struct Delivery {
    std::string name;
    std::string prompt;
    bool operator==(const Delivery&) const = default;
};

// A channel after a change, with the prompts the change queued.
struct ChannelDeliveries {
    Channel channel;
    std::vector<Delivery> deliveries;
};

// What the windows and the tabs are told after a change.
using ChannelUpdate = std::variant<MentionThread, ChannelDeliveries>;

// A change that may have found nothing to change (then nothing is saved),
// or the transaction's error text.
using MaybeUpdate = std::expected<std::optional<ChannelUpdate>, std::string>;

// One store transaction whose `change(ChannelData&) -> optional<ChannelUpdate>`
// may find nothing to do: then nothing is saved and nothing woken.
template <typename F>
MaybeUpdate transact_update(ChannelStore& store, F&& change) {
    bool found = false;
    auto done = store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<ChannelUpdate> {
        auto update = change(data);
        if (!update) return std::unexpected(std::string());
        found = true;
        return std::move(*update);
    });
    if (done) return std::optional<ChannelUpdate>(std::move(*done));
    if (!found) return std::optional<ChannelUpdate>();
    return std::unexpected(std::move(done.error()));
}

// The tag of the prompt's header line: "[Channel #…]" or "[Mention · …]",
// the tag after its last " · ". None when the first line is no header.
std::optional<std::string_view> parse_channel_header(std::string_view prompt);

// The text from byte `start`, trimmed; the whole text trimmed when that is
// empty or `start` does not fall on a character.
std::string_view text_after_or_all(std::string_view text, std::size_t start);

// An unanswered mention thread, or a waiting entry unclaimed or claimed by
// `tab`.
bool channel_in_play(ChannelStore& store, std::string_view tag, std::string_view tab);

// Under the data lock the caller holds: claims the item for `tab` and, when
// `turn` is not 0, binds it to that turn, marking the channel it changed.
// False when it is gone or belongs to another tab.
bool bind_channel_item(ChannelData& data, ChannelMarks& marks, std::string_view tag, const std::string& tab,
                       std::uint64_t turn);
bool claim_channel_item(ChannelStore& store, std::string_view tag, const std::string& tab);
// The member the item asks: the thread's or the waiting entry's `to`.
std::optional<std::string> channel_item_recipient(ChannelStore& store, std::string_view tag);

struct TurnBinding {
    std::optional<std::string> previous;
    std::size_t start = 0;
    std::uint64_t turn = 0;
};
// The turn's number, drawn also for a prompt without a header; the item
// the tab was bound to before, and where the reply's channel text begins.
// The error is the refused tag.
std::expected<TurnBinding, std::string> bind_turn_to_channel_item(ChannelStore& store, const std::string& tab,
                                                                  std::string_view prompt);

// Clears the interrupted mark of the prompt's item; none when it was not
// set (nothing saved).
MaybeUpdate clear_channel_interrupt(ChannelStore& store, std::string_view prompt);

// Marks the item's prompt as taken up by a turn of `tab`; false when the
// item no longer waits for this tab.
bool mark_channel_wait_taken(ChannelStore& store, std::string_view tag, const std::string& tab);

// Gives the item back as interrupted: an unanswered thread, or the waiting
// entries of the tag still bound to `turn` for `tab` (0: never bound).
MaybeUpdate interrupt_channel_item(ChannelStore& store, std::string_view tag, const std::string& tab,
                                   std::uint64_t turn);

// The tab's bound item, unbound, with its answer text taken from `reply`.
std::optional<std::pair<std::string, std::string>> take_channel_answer(ChannelStore& store,
                                                                       const std::string& tab,
                                                                       std::string_view reply);
void mark_channel_answer_start(ChannelStore& store, const std::string& tab, std::size_t position);

}  // namespace trelvin::app::channels
