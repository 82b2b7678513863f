#pragma once
// Who a channel message reaches: its tags, the thread it replies in, or
// (for the person) every member; the checks a post of the person passes
// first; and appending a message with its number and the bounded history.
// All of it works on one channel the caller holds under the store's lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/store.hpp"

namespace trelvin::app::channels {

struct Recipient {
    std::string name;
    // Reads along only: the person tagged nobody, or it took part further
    // up the thread.
    bool indirect = false;
    bool operator==(const Recipient&) const = default;
};

// The first message numbered `n`, or null.
const Turn* find_message(const Channel& channel, std::uint32_t n);

// The members that "@name" tags in `text`, in order of first tag and each
// once; "@everyone" tags every member, in member order.
std::vector<std::string> tagged_members(std::string_view text, const std::vector<std::string>& members);

// Appends `name`, or sharpens its entry to direct; an entry never goes back
// to indirect.
void add_recipient(std::vector<Recipient>& list, std::string_view name, bool direct);

// `from` is "you" or a member name; neither the author nor a member the
// person still waits on hears the message again.
std::vector<Recipient> channel_recipients(const Channel& channel, std::string_view from,
                                          std::string_view text, std::optional<std::uint32_t> reply_to);

// "confirm:N" asks the person to confirm a post that reaches N members;
// the same post with `confirmed` other than 0 passes.
std::expected<void, std::string> check_channel_post(const Channel& channel, std::string_view text,
                                                    std::uint32_t confirmed,
                                                    std::optional<std::uint32_t> reply_to,
                                                    std::size_t file_count);

// Numbers the message past every number the channel gave, keeps the newest
// messages, and drops what belonged to removed ones, queueing their files
// for removal after the next save. The message replies to nothing.
void append_channel_message(Channel& channel, std::string who, std::string model, sessions::TurnKind kind,
                            std::string text, std::int64_t at);

}  // namespace trelvin::app::channels
