/*
 * Takes the person's post from its request value to a stored and dispatched message.
 * check_post_by_id asks in advance and changes nothing; post_to_channel runs the same check again
 * inside its transaction, since the channel may have changed in between, then appends, dispatches
 * and tidies in that order.
 */
#include "channels/posting.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "channels/addressing.hpp"
#include "channels/dispatch.hpp"
#include "error/try.hpp"
#include "sessions/stored_records.hpp"
#include "util/text.hpp"

namespace trelvin::app::channels {

namespace {

// The pointer leads into data.channels: it holds only until that vector is resized.
Channel* find_channel(ChannelData& data, const std::string& id) {
    auto it = std::ranges::find(data.channels, id, &Channel::id);
    return it == data.channels.end() ? nullptr : &*it;
}

std::string no_channel(const std::string& id) { return fmt::format("No channel `{}`.", id); }

}  // namespace

std::uint32_t read_confirmed(const json::ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>() ? UINT32_MAX : 0;
    // Unsigned comes before signed, as a number above INT64_MAX read as signed would turn negative
    // and count as 0. 5000000000 becomes 4294967295; -1, 2.5 and "3" give 0.
    if (value.is_number_unsigned())
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), UINT32_MAX));
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(std::min<std::int64_t>(value.get<std::int64_t>(), UINT32_MAX));
    return 0;
}

std::expected<void, std::string> check_post_by_id(ChannelStore& store, const std::string& id,
                                                  std::string_view text, std::uint32_t confirmed,
                                                  std::optional<std::uint32_t> reply_to,
                                                  std::size_t file_count) {
    return store.read_data([&](const ChannelData& data) -> std::expected<void, std::string> {
        auto channel = std::ranges::find(data.channels, id, &Channel::id);
        if (channel == data.channels.end()) return std::unexpected(no_channel(id));
        return check_channel_post(*channel, util::trim(text), confirmed, reply_to, file_count);
    });
}

ChangeResult<ChannelDeliveries> post_to_channel(ChannelStore& store, const std::string& id,
                                                std::string_view text, std::uint32_t confirmed,
                                                std::optional<std::uint32_t> reply_to,
                                                std::vector<std::string> files, std::int64_t at) {
    const std::string trimmed(util::trim(text));
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<ChannelDeliveries> {
        Channel* channel = find_channel(data, id);
        if (!channel) return std::unexpected(no_channel(id));
        // Both refusals come before the first change, so a refused post leaves `data` as it was.
        TRY_VOID(check_channel_post(*channel, trimmed, confirmed, reply_to, files.size()));
        append_channel_message(*channel, std::string(sessions::kPerson), "", sessions::TurnKind::Person,
                               trimmed, at);
        // The reply target and the files must be on the channel before dispatch: the prompt text
        // looks them up there by the message's number.
        channel->turns.back().reply_to = reply_to;
        if (!files.empty()) channel->files[channel->turns.back().n] = files;
        const std::uint64_t root = ++data.seq;
        // A `confirmed` of 0 goes on as UINT64_MAX, not as a limit of zero; 3 goes on as 3.
        auto deliveries = dispatch_channel_message(*channel, data.seq, sessions::kPerson, trimmed, 1, root,
                                                   at, confirmed != 0 ? confirmed : UINT64_MAX);
        // Drops spent and noted entries whose root has no waiting entry, so it must see the
        // waiting list as dispatch leaves it.
        tidy_channel(*channel);
        return ChannelDeliveries{*channel, std::move(deliveries)};
    });
}

}  // namespace trelvin::app::channels
