#include "commands/channel_bodies.hpp"

#include <chrono>
#include <utility>

#include "channels/commands.hpp"
#include "channels/conversation.hpp"
#include "channels/mention_asks.hpp"
#include "channels/uploads.hpp"
#include "ipc/person.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"

namespace trelvin::desktop {

namespace channels = app::channels;

CommandResult channels_list(ChannelsState state) { return channels::channels_list(*state->channels); }

CommandResult channel_upload(CallingWindow window, ChannelsState state, std::string id, std::string token,
                             std::string data) {
    TRY_VOID(require_person(window));
    if (!channels::channel_is_open(*state->channels, id))
        return std::unexpected("That channel is gone or archived.");
    const std::string bytes = TRY(util::base64_decode(data));
    const std::uint64_t size =
        TRY(state->services->staged_uploads->stage_chunk(state->channels->files_dir(), id, token, bytes));
    return size;
}

CommandResult channel_unstage(CallingWindow window, ChannelsState state, std::string id,
                              std::vector<std::string> uploads) {
    TRY_VOID(require_person(window));
    channels::unstage_uploads(*state->services->staged_uploads, state->channels->files_dir(), id, uploads);
    return nullptr;
}

CommandResult channel_file(ChannelsState state, std::string id, std::string path,
                           std::optional<std::uint64_t> offset) {
    return channels::channel_file_chunk(*state->channels, id, path, offset.value_or(0));
}

CommandResult mention_threads_list(ChannelsState state) {
    return channels::mention_threads_list(*state->channels);
}

CommandResult channel_create(CallingWindow window, ChannelsState state, std::string name,
                             std::vector<std::string> members) {
    TRY_VOID(require_person(window));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
    return channels::channel_create(*state, name, std::move(members), now);
}

boost::asio::awaitable<CommandResult> channel_archive(CallingWindow window, ChannelsState state,
                                                      std::string id) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_archive(state.value, std::move(id));
}

boost::asio::awaitable<CommandResult> channel_delete(CallingWindow window, ChannelsState state,
                                                     std::string id) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_delete(state.value, std::move(id));
}

boost::asio::awaitable<CommandResult> channel_members(CallingWindow window, ChannelsState state,
                                                      std::string id, std::vector<std::string> members) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_members(state.value, std::move(id), std::move(members));
}

CommandResult channel_check(CallingWindow window, ChannelsState state, std::string id, std::string text,
                            json::ordered_json confirmed, std::optional<std::uint32_t> reply_to,
                            std::uint64_t files) {
    TRY_VOID(require_person(window));
    return channels::channel_check(*state, id, text, confirmed, reply_to, files);
}

boost::asio::awaitable<CommandResult> channel_post(CallingWindow window, const AppHandle&,
                                                   ChannelsState state, std::string id, std::string text,
                                                   json::ordered_json confirmed,
                                                   std::optional<std::uint32_t> reply_to,
                                                   std::vector<channels::Attachment> files) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_post(state.value, std::move(id), std::move(text),
                                              std::move(confirmed), reply_to, std::move(files));
}

boost::asio::awaitable<CommandResult> channel_dropped(CallingWindow window, const AppHandle&,
                                                      ChannelsState state, std::string tag) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_dropped(state.value, std::move(tag));
}

boost::asio::awaitable<CommandResult> mention_ask(CallingWindow window, const AppHandle&, ChannelsState state,
                                                  std::string session, std::string text, bool confirmed) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::ask_tab_from_mention(state.value, std::move(session), std::move(text),
                                                      confirmed);
}

boost::asio::awaitable<CommandResult> mention_reask(CallingWindow window, const AppHandle&,
                                                    ChannelsState state, std::string tag) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::reask_mention(state.value, std::move(tag));
}

CommandResult mentions_seen(CallingWindow window, const AppHandle&, ChannelsState state, std::string from,
                            std::vector<std::string> tags) {
    TRY_VOID(require_person(window));
    return channels::mentions_seen(*state, from, tags);
}

CommandResult channel_act(CallingWindow window, const AppHandle&, ChannelsState state, std::string id,
                          std::uint32_t n, std::string act, std::optional<std::string> value) {
    TRY_VOID(require_person(window));
    return channels::channel_act(*state, id, n, act, value);
}

}  // namespace trelvin::desktop
