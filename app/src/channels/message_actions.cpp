/*
 * Applies one action to one message of a channel, found by channel id and message number, within a
 * single transaction. Pins and reactions work on any message and switch off when repeated, while
 * editing and removing are limited to the person's own. Pins, reactions, edit marks and files are
 * kept beside the messages under the same number, so removing a message must clear each of them.
 */
#include "channels/message_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "sessions/stored_records.hpp"
#include "util/text.hpp"

namespace trelvin::app::channels {

namespace {

constexpr std::string_view kOthersMessage = "Only your own messages can be changed.";

// Takes `value` out of the list when it is there, else appends it.
template <typename T, typename V>
void toggle(std::vector<T>& list, const V& value) {
    if (auto it = std::ranges::find(list, value); it != list.end())
        list.erase(it);
    else
        list.push_back(T(value));
}

void remove_message(Channel& channel, std::vector<Turn>::iterator message) {
    // Copied first, because the erase invalidates the iterator and the number is the key to
    // everything below.
    const std::uint32_t n = message->n;
    channel.turns.erase(message);
    if (auto files = channel.files.find(n); files != channel.files.end()) {
        // The files are only queued here; their names must be moved out before the map entry that
        // holds them is erased.
        std::ranges::move(files->second, std::back_inserter(channel.files_to_remove));
        channel.files.erase(files);
    }
    channel.reactions.erase(n);
    channel.edited.erase(n);
    channel.quiet.erase(n);
    std::erase(channel.pinned, n);
}

}  // namespace

ChangeResult<Channel> apply_channel_act(ChannelStore& store, const std::string& id, std::uint32_t n,
                                        std::string_view act, const std::optional<std::string>& value) {
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<Channel> {
        auto channel = std::ranges::find(data.channels, id, &Channel::id);
        if (channel == data.channels.end()) return std::unexpected(fmt::format("No channel `{}`.", id));
        auto message = std::ranges::find(channel->turns, n, &Turn::n);
        if (message == channel->turns.end()) return std::unexpected("That message is gone.");
        const bool own = message->who == sessions::kPerson;
        if (act == "pin") {
            toggle(channel->pinned, n);
        } else if (act == "react") {
            if (!value || std::ranges::find(kReactions, std::string_view(*value)) == kReactions.end())
                return std::unexpected("Not one of the reactions.");
            // The index creates a missing list, so the value is checked beforehand, and a list
            // emptied by the toggle is erased again. Reacting twice with the same value thus
            // leaves no entry behind.
            auto& reactions = channel->reactions[n];
            toggle(reactions, *value);
            if (reactions.empty()) channel->reactions.erase(n);
        } else if (act == "edit") {
            if (!own) return std::unexpected(std::string(kOthersMessage));
            // A missing value counts as blank, and blank text is refused, so an edit cannot empty
            // a message.
            const std::string_view text = value ? util::trim(*value) : std::string_view();
            if (text.empty()) return std::unexpected("Nothing to post.");
            message->text = std::string(text);
            channel->edited.insert(n);
        } else if (act == "remove") {
            if (!own) return std::unexpected(std::string(kOthersMessage));
            // The message iterator is invalid after this call and must not be used further down.
            remove_message(*channel, message);
        } else {
            return std::unexpected(fmt::format("Unknown action `{}`.", act));
        }
        tidy_channel(*channel);
        Channel copy = *channel;
        // Cleared on the copy alone; the stored channel keeps its list of files to remove.
        copy.files_to_remove.clear();
        return copy;
    });
}

}  // namespace trelvin::app::channels
