#pragma once
// The channel commands of the person's windows, on the channel services:
// each change is one store transaction on the blocking pool (it saves the
// whole store), then the "channel" event, the withdrawn prompts and the
// phone notice, in that order.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "channels/services.hpp"
#include "json/value.hpp"

namespace trelvin::app::channels {

using CommandAnswer = std::expected<json::ordered_json, std::string>;

// Every channel / mention thread, in store order. Blocking.
json::ordered_json channels_list(ChannelStore& store);
json::ordered_json mention_threads_list(ChannelStore& store);

boost::asio::awaitable<CommandAnswer> channel_create(ServicesPtr services, std::string name,
                                                     std::vector<std::string> members, std::int64_t now);
boost::asio::awaitable<CommandAnswer> channel_archive(ServicesPtr services, std::string id);
// Answers null; the event carries the removed record.
boost::asio::awaitable<CommandAnswer> channel_delete(ServicesPtr services, std::string id);
// Pins, reacts to, edits or removes message `n`; a removed message's files
// go after the save.
boost::asio::awaitable<CommandAnswer> channel_act(ServicesPtr services, std::string id, std::uint32_t n,
                                                  std::string act, std::optional<std::string> value);
boost::asio::awaitable<CommandAnswer> channel_members(ServicesPtr services, std::string id,
                                                      std::vector<std::string> members);

}  // namespace trelvin::app::channels
