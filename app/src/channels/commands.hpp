#pragma once
// The channel commands of the person's windows, on the application state:
// each change is one store transaction on the blocking pool (it saves the
// whole store), then the "channel" event, the withdrawn prompts and the
// phone notice, in that order.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "state/app_state.hpp"

namespace trelvin::app::channels {

using CommandAnswer = std::expected<json::ordered_json, std::string>;

// Every channel / mention thread, in store order. Blocking.
json::ordered_json channels_list(ChannelStore& store);
json::ordered_json mention_threads_list(ChannelStore& store);

boost::asio::awaitable<CommandAnswer> channel_create(std::shared_ptr<state::AppState> state, std::string name,
                                                     std::vector<std::string> members, std::int64_t now);
boost::asio::awaitable<CommandAnswer> channel_archive(std::shared_ptr<state::AppState> state, std::string id);
// Answers null; the event carries the removed record.
boost::asio::awaitable<CommandAnswer> channel_delete(std::shared_ptr<state::AppState> state, std::string id);
// Pins, reacts to, edits or removes message `n`; a removed message's files
// go after the save.
boost::asio::awaitable<CommandAnswer> channel_act(std::shared_ptr<state::AppState> state, std::string id,
                                                  std::uint32_t n, std::string act,
                                                  std::optional<std::string> value);
boost::asio::awaitable<CommandAnswer> channel_members(std::shared_ptr<state::AppState> state, std::string id,
                                                      std::vector<std::string> members);

}  // namespace trelvin::app::channels
