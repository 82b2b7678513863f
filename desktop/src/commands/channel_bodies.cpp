/*
 * Carries the window's channel calls over to the channel layer in one of two ways. Listings, file
 * reads and staged uploads wrap their work in a lambda that on_store runs with the channel store;
 * the other commands hand their arguments to a coroutine of the channels namespace together with
 * the shared channel services. Where a command takes the calling window, require_person comes
 * before any other work, so a refused call changes neither the store nor the staged files.
 */
#include "commands/channel_bodies.hpp"

#include <chrono>
#include <utility>

#include "channels/commands.hpp"
#include "channels/conversation.hpp"
#include "channels/mention_asks.hpp"
#include "channels/on_store.hpp"
#include "channels/uploads.hpp"
#include "ipc/person.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"

namespace trelvin::desktop {

namespace channels = app::channels;

// Every row works on the blocking pool: the store's lock is held while a
// change saves the whole channels.json, and the uploads are files.
boost::asio::awaitable<CommandResult> channels_list(ChannelsState state) {
    // The declared return type makes the conversion to an answer happen inside the job, on the
    // pool, and not after the await.
    auto list = [](channels::ChannelStore& store) -> CommandResult { return channels::channels_list(store); };
    co_return co_await channels::on_store(state->channel_services, std::move(list));
}

// Stages one base64 chunk of a file for a channel and answers with the size that stage_chunk
// reports. The open check, the decoding and the staging form a single job, so the first of them to
// fail ends the job and its error is the answer.
boost::asio::awaitable<CommandResult> channel_upload(CallingWindow window, ChannelsState state,
                                                     std::string id, std::string token, std::string data) {
    CO_TRY_VOID(require_person(window));
    // The job owns the moved strings and its own copy of the staged_uploads handle, so it does not
    // reach back into state from the pool.
    auto stage = [uploads = state->services->staged_uploads, id = std::move(id), token = std::move(token),
                  data = std::move(data)](channels::ChannelStore& store) -> CommandResult {
        // Asked before decoding, so a chunk for a closed channel costs no decoding and stages
        // nothing.
        if (!channels::channel_is_open(store, id))
            return std::unexpected("That channel is gone or archived.");
        // Malformed base64 ends the job here with the decoder's error, so stage_chunk is handed
        // decoded bytes only. Base64 packs three bytes into four characters: 8 characters without
        // padding give 6 bytes, and the reported size concerns those, not the text that was sent.
        const std::string bytes = TRY(util::base64_decode(data));
        const std::uint64_t size = TRY(uploads->stage_chunk(store.files_dir(), id, token, bytes));
        return size;
    };
    co_return co_await channels::on_store(state->channel_services, std::move(stage));
}

// Drops staged uploads and answers null once the job has run. Unlike channel_upload it does not
// ask whether the channel is open, so this body raises no refusal for an archived one.
boost::asio::awaitable<CommandResult> channel_unstage(CallingWindow window, ChannelsState state,
                                                      std::string id, std::vector<std::string> uploads) {
    CO_TRY_VOID(require_person(window));
    // Mind the names: here uploads is the caller's list and staged is the shared staging area,
    // which channel_upload calls uploads.
    auto unstage = [staged = state->services->staged_uploads, id = std::move(id),
                    uploads = std::move(uploads)](channels::ChannelStore& store) -> CommandResult {
        channels::unstage_uploads(*staged, store.files_dir(), id, uploads);
        return nullptr;
    };
    co_return co_await channels::on_store(state->channel_services, std::move(unstage));
}

// Reads a channel's file one chunk at a time. A call without an offset asks for the chunk at 0;
// later calls pass the place to go on from.
boost::asio::awaitable<CommandResult> channel_file(ChannelsState state, std::string id, std::string path,
                                                   std::optional<std::uint64_t> offset) {
    auto read = [id = std::move(id), path = std::move(path),
                 offset = offset.value_or(0)](channels::ChannelStore& store) -> CommandResult {
        return channels::channel_file_chunk(store, id, path, offset);
    };
    co_return co_await channels::on_store(state->channel_services, std::move(read));
}

boost::asio::awaitable<CommandResult> mention_threads_list(ChannelsState state) {
    auto list = [](channels::ChannelStore& store) -> CommandResult {
        return channels::mention_threads_list(store);
    };
    co_return co_await channels::on_store(state->channel_services, std::move(list));
}

boost::asio::awaitable<CommandResult> channel_create(CallingWindow window, ChannelsState state,
                                                     std::string name, std::vector<std::string> members) {
    CO_TRY_VOID(require_person(window));
    // Whole seconds since the clock's epoch. The cast cuts off the fraction, so 1700000000.9
    // seconds is passed on as 1700000000.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
    co_return co_await channels::channel_create(state->channel_services, std::move(name), std::move(members),
                                                now);
}

boost::asio::awaitable<CommandResult> channel_archive(CallingWindow window, ChannelsState state,
                                                      std::string id) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_archive(state->channel_services, std::move(id));
}

boost::asio::awaitable<CommandResult> channel_delete(CallingWindow window, ChannelsState state,
                                                     std::string id) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_delete(state->channel_services, std::move(id));
}

boost::asio::awaitable<CommandResult> channel_members(CallingWindow window, ChannelsState state,
                                                      std::string id, std::vector<std::string> members) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_members(state->channel_services, std::move(id), std::move(members));
}

// Takes the same text, confirmations and reply target as channel_post, but a number for the files
// where posting takes the attachments themselves, so it can be asked before those are handed over.
boost::asio::awaitable<CommandResult> channel_check(CallingWindow window, ChannelsState state, std::string id,
                                                    std::string text, json::ordered_json confirmed,
                                                    std::optional<std::uint32_t> reply_to,
                                                    std::uint64_t files) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_check(state->channel_services, std::move(id), std::move(text),
                                               std::move(confirmed), reply_to, files);
}

// The confirmed JSON goes on unread: its shape is a matter between the window and
// channels::channel_post, and a change to it needs no change here.
boost::asio::awaitable<CommandResult> channel_post(CallingWindow window, const AppHandle&,
                                                   ChannelsState state, std::string id, std::string text,
                                                   json::ordered_json confirmed,
                                                   std::optional<std::uint32_t> reply_to,
                                                   std::vector<channels::Attachment> files) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_post(state->channel_services, std::move(id), std::move(text),
                                              std::move(confirmed), reply_to, std::move(files));
}

boost::asio::awaitable<CommandResult> channel_dropped(CallingWindow window, const AppHandle&,
                                                      ChannelsState state, std::string tag) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_dropped(state->channel_services, std::move(tag));
}

// Here confirmed is a plain yes or no, not the JSON that channel_post takes.
boost::asio::awaitable<CommandResult> mention_ask(CallingWindow window, const AppHandle&, ChannelsState state,
                                                  std::string session, std::string text, bool confirmed) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::ask_tab_from_mention(state->channel_services, std::move(session),
                                                      std::move(text), confirmed);
}

// The tag alone identifies what to ask again, so the caller does not send the text a second time.
boost::asio::awaitable<CommandResult> mention_reask(CallingWindow window, const AppHandle&,
                                                    ChannelsState state, std::string tag) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::reask_mention(state->channel_services, std::move(tag));
}

// Several tags go on in one call for a single from; an empty list is not filtered out here.
boost::asio::awaitable<CommandResult> mentions_seen(CallingWindow window, const AppHandle&,
                                                    ChannelsState state, std::string from,
                                                    std::vector<std::string> tags) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::mentions_seen(state->channel_services, std::move(from), std::move(tags));
}

// The act is passed on as a string and not checked here. An absent value stays absent, which
// channel_act can tell apart from an empty string.
boost::asio::awaitable<CommandResult> channel_act(CallingWindow window, const AppHandle&, ChannelsState state,
                                                  std::string id, std::uint32_t n, std::string act,
                                                  std::optional<std::string> value) {
    CO_TRY_VOID(require_person(window));
    co_return co_await channels::channel_act(state->channel_services, std::move(id), n, std::move(act),
                                             std::move(value));
}

}  // namespace trelvin::desktop
