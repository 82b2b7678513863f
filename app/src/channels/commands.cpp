/*
 * Answers the windows' channel commands. A list is read straight from the store; a change runs on
 * the blocking pool and is then announced from the channel copy the transaction returned, which
 * also becomes the answer except for a deletion. A failed change returns its error before anything
 * is announced.
 */
#include "channels/commands.hpp"

#include <utility>

#include "channels/lifecycle.hpp"
#include "channels/message_actions.hpp"
#include "channels/on_store.hpp"
#include "json/written.hpp"

namespace trelvin::app::channels {

namespace {

// Starts from an explicit array, so that an empty list is written as [] and not as null.
template <typename T, typename F>
json::ordered_json list_of(const std::vector<T>& items, F value) {
    json::ordered_json out = json::ordered_json::array();
    for (const T& item : items) out.push_back(value(item));
    return out;
}

// What follows every change the windows see, after its transaction.
void announce(ChannelServices& services, const Channel& channel, const std::vector<Wait>& dropped) {
    emit_channel(*services.events, channel);
    withdraw_dropped_waits(*services.events, dropped);
    services.phone->notify_phones_changed();
}

}  // namespace

json::ordered_json channels_list(ChannelStore& store) {
    // Takes the JSON the store has at hand, if any; otherwise the list is built from a snapshot.
    if (auto written = store.channels_json()) return std::move(*written);
    return list_of(store.channels_snapshot(), channel_value);
}

json::ordered_json mention_threads_list(ChannelStore& store) {
    return list_of(store.mention_threads_snapshot(), thread_value);
}

boost::asio::awaitable<CommandAnswer> channel_create(ServicesPtr services, std::string name,
                                                     std::vector<std::string> members, std::int64_t now) {
    // Marked mutable so that the member list can be moved out of the capture; a second run would
    // find it moved from.
    auto create = [name = std::move(name), members = std::move(members), now](ChannelStore& store) mutable {
        return create_channel(store, name, std::move(members), now);
    };
    auto created = co_await on_store(services, std::move(create));
    Channel channel = CO_TRY(std::move(created));
    announce(*services, channel, {});
    co_return channel_value(channel);
}

boost::asio::awaitable<CommandAnswer> channel_archive(ServicesPtr services, std::string id) {
    // The lambda may hold references because `services` and `id` live in this coroutine's frame,
    // which waits here for the result.
    auto archived =
        co_await services->runtime->run_blocking([&] { return archive_channel(*services->store, id); });
    ChannelChange change = CO_TRY(std::move(archived));
    announce(*services, change.channel, change.dropped);
    co_return channel_value(change.channel);
}

boost::asio::awaitable<CommandAnswer> channel_delete(ServicesPtr services, std::string id) {
    auto deleted = co_await services->runtime->run_blocking([&] {
        auto removed = delete_channel(*services->store, id);
        // Only after a successful delete: a channel that stays in the store keeps its files.
        if (removed) remove_channel_folder(services->store->files_dir(), id);
        return removed;
    });
    ChannelChange change = CO_TRY(std::move(deleted));
    announce(*services, change.channel, change.dropped);
    co_return json::ordered_json(nullptr);
}

boost::asio::awaitable<CommandAnswer> channel_act(ServicesPtr services, std::string id, std::uint32_t n,
                                                  std::string act, std::optional<std::string> value) {
    auto apply = [id, n, act = std::move(act),
                  value = std::move(value)](ChannelStore& store) -> ChangeResult<Channel> {
        std::vector<std::string> files;
        // The file names are copied before the act, since the removed message's entry in
        // channel.files may be gone afterwards. For other acts the list stays empty and the loop
        // below does nothing.
        if (act == "remove") {
            store.read_data([&](const ChannelData& data) {
                for (const Channel& channel : data.channels) {
                    if (channel.id != id) continue;
                    if (auto it = channel.files.find(n); it != channel.files.end()) files = it->second;
                    break;
                }
            });
        }
        // A failed act returns here, before the loop deletes a file, so a message that stays keeps
        // its attachments.
        Channel channel = TRY(apply_channel_act(store, id, n, act, value));
        // The save has normally taken them already; whatever is left goes.
        for (const std::string& file : files) {
            auto resolved = resolve_channel_file(store.files_dir(), id, file);
            // The error code keeps remove from throwing, so a file that is gone or cannot be
            // deleted does not fail an act already applied.
            std::error_code ec;
            if (resolved) std::filesystem::remove(*resolved, ec);
        }
        return channel;
    };
    auto applied = co_await on_store(services, std::move(apply));
    Channel channel = CO_TRY(std::move(applied));
    // Sent directly and not through announce, as an act returns no dropped waits to withdraw.
    emit_channel(*services->events, channel);
    services->phone->notify_phones_changed();
    co_return channel_value(channel);
}

boost::asio::awaitable<CommandAnswer> channel_members(ServicesPtr services, std::string id,
                                                      std::vector<std::string> members) {
    auto set = co_await services->runtime->run_blocking(
        [&] { return set_channel_members(*services->store, id, std::move(members)); });
    ChannelChange change = CO_TRY(std::move(set));
    announce(*services, change.channel, change.dropped);
    co_return channel_value(change.channel);
}

}  // namespace trelvin::app::channels
