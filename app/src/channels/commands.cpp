#include "channels/commands.hpp"

#include <utility>

#include "channels/lifecycle.hpp"
#include "channels/message_actions.hpp"

namespace trelvin::app::channels {

namespace {

template <typename T, typename F>
json::ordered_json list_of(const std::vector<T>& items, F value) {
    json::ordered_json out = json::ordered_json::array();
    for (const T& item : items) out.push_back(value(item));
    return out;
}

// What follows every change the windows see, after its transaction.
void announce(state::AppState& state, const Channel& channel, const std::vector<Wait>& dropped) {
    emit_channel(*state.events, channel);
    withdraw_dropped_waits(*state.events, dropped);
    state.services->phone->notify_phones_changed();
}

}  // namespace

json::ordered_json channels_list(ChannelStore& store) {
    return list_of(store.channels_snapshot(), channel_value);
}

json::ordered_json mention_threads_list(ChannelStore& store) {
    return list_of(store.mention_threads_snapshot(), thread_value);
}

CommandAnswer channel_create(state::AppState& state, const std::string& name,
                             std::vector<std::string> members, std::int64_t now) {
    Channel channel = TRY(create_channel(*state.channels, name, std::move(members), now));
    announce(state, channel, {});
    return channel_value(channel);
}

boost::asio::awaitable<CommandAnswer> channel_archive(std::shared_ptr<state::AppState> state,
                                                      std::string id) {
    auto archived =
        co_await state->runtime->run_blocking([&] { return archive_channel(*state->channels, id); });
    ChannelChange change = CO_TRY(std::move(archived));
    announce(*state, change.channel, change.dropped);
    co_return channel_value(change.channel);
}

boost::asio::awaitable<CommandAnswer> channel_delete(std::shared_ptr<state::AppState> state, std::string id) {
    auto deleted = co_await state->runtime->run_blocking([&] {
        auto removed = delete_channel(*state->channels, id);
        if (removed) remove_channel_folder(state->channels->files_dir(), id);
        return removed;
    });
    ChannelChange change = CO_TRY(std::move(deleted));
    announce(*state, change.channel, change.dropped);
    co_return json::ordered_json(nullptr);
}

CommandAnswer channel_act(state::AppState& state, const std::string& id, std::uint32_t n,
                          const std::string& act, const std::optional<std::string>& value) {
    ChannelStore& store = *state.channels;
    std::vector<std::string> files;
    if (act == "remove") {
        for (const Channel& channel : store.channels_snapshot()) {
            if (channel.id != id) continue;
            if (auto it = channel.files.find(n); it != channel.files.end()) files = it->second;
            break;
        }
    }
    Channel channel = TRY(apply_channel_act(store, id, n, act, value));
    // The save has normally taken them already; whatever is left goes.
    for (const std::string& file : files) {
        auto resolved = resolve_channel_file(store.files_dir(), id, file);
        std::error_code ec;
        if (resolved) std::filesystem::remove(*resolved, ec);
    }
    emit_channel(*state.events, channel);
    state.services->phone->notify_phones_changed();
    return channel_value(channel);
}

boost::asio::awaitable<CommandAnswer> channel_members(std::shared_ptr<state::AppState> state, std::string id,
                                                      std::vector<std::string> members) {
    auto set = co_await state->runtime->run_blocking(
        [&] { return set_channel_members(*state->channels, id, std::move(members)); });
    ChannelChange change = CO_TRY(std::move(set));
    announce(*state, change.channel, change.dropped);
    co_return channel_value(change.channel);
}

}  // namespace trelvin::app::channels
