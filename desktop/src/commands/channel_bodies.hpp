/*
 * Declares the coroutines behind the channel commands, which share one state type and answer with
 * a CommandResult. The signatures tell the two groups apart: those that take a CallingWindow ask
 * for a person before doing anything else, and the three without one only read. Nothing happens
 * until the returned awaitable is awaited.
 */
#pragma once
// The bodies of the channel rows: the lists, and creating, archiving,
// deleting and changing the members of channels, posting, mentions and
// message actions, which only a person's window may do. All of them are
// asynchronous: none holds the main thread while the store saves.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channels/uploads.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using ChannelsState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> channels_list(ChannelsState state);
// One call carries one base64 chunk. The answer is the size reported by the staging area, or an
// error if the data does not decode or the channel is gone or archived.
boost::asio::awaitable<CommandResult> channel_upload(CallingWindow window, ChannelsState state,
                                                     std::string id, std::string token, std::string data);
// Success is answered with null, not with a count of what was dropped.
boost::asio::awaitable<CommandResult> channel_unstage(CallingWindow window, ChannelsState state,
                                                      std::string id, std::vector<std::string> uploads);
// Leaving the offset out means 0, the start of the file.
boost::asio::awaitable<CommandResult> channel_file(ChannelsState state, std::string id, std::string path,
                                                   std::optional<std::uint64_t> offset);
boost::asio::awaitable<CommandResult> mention_threads_list(ChannelsState state);
// The creation time is not a parameter: the body reads the clock itself, so a window cannot choose
// it.
boost::asio::awaitable<CommandResult> channel_create(CallingWindow window, ChannelsState state,
                                                     std::string name, std::vector<std::string> members);
boost::asio::awaitable<CommandResult> channel_archive(CallingWindow window, ChannelsState state,
                                                      std::string id);
boost::asio::awaitable<CommandResult> channel_delete(CallingWindow window, ChannelsState state,
                                                     std::string id);
boost::asio::awaitable<CommandResult> channel_members(CallingWindow window, ChannelsState state,
                                                      std::string id, std::vector<std::string> members);

// The files parameter is a number here and a list of attachments in channel_post; the other
// arguments have the same types in both.
boost::asio::awaitable<CommandResult> channel_check(CallingWindow window, ChannelsState state, std::string id,
                                                    std::string text, json::ordered_json confirmed,
                                                    std::optional<std::uint32_t> reply_to,
                                                    std::uint64_t files);
// The strings and attachments are copied or moved into the coroutine's frame, but app stays a
// reference. A body that used it after a suspension would depend on the caller keeping the handle
// alive.
boost::asio::awaitable<CommandResult> channel_post(CallingWindow window, const AppHandle& app,
                                                   ChannelsState state, std::string id, std::string text,
                                                   json::ordered_json confirmed,
                                                   std::optional<std::uint32_t> reply_to,
                                                   std::vector<app::channels::Attachment> files);
boost::asio::awaitable<CommandResult> channel_dropped(CallingWindow window, const AppHandle& app,
                                                      ChannelsState state, std::string tag);

// The confirmed flag is a bool, so it cannot say which of several points was agreed to, as the
// JSON in channel_post could.
boost::asio::awaitable<CommandResult> mention_ask(CallingWindow window, const AppHandle& app,
                                                  ChannelsState state, std::string session, std::string text,
                                                  bool confirmed);
boost::asio::awaitable<CommandResult> mention_reask(CallingWindow window, const AppHandle& app,
                                                    ChannelsState state, std::string tag);
boost::asio::awaitable<CommandResult> mentions_seen(CallingWindow window, const AppHandle& app,
                                                    ChannelsState state, std::string from,
                                                    std::vector<std::string> tags);
// An omitted value and an empty one are different inputs, and both reach the channel layer as they
// were given.
boost::asio::awaitable<CommandResult> channel_act(CallingWindow window, const AppHandle& app,
                                                  ChannelsState state, std::string id, std::uint32_t n,
                                                  std::string act, std::optional<std::string> value);

}  // namespace trelvin::desktop
