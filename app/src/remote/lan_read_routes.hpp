#pragma once
// The two reading routes of the local web server: the workspace's state
// ("/api/state") and one tab's recent transcript ("/api/transcript"). They
// change nothing; the router has run the Origin and token checks.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "remote/lan_server.hpp"
#include "sessions/tab_info.hpp"
#include "sessions/transcript.hpp"

namespace trelvin::app::remote {

json::ordered_json remote_tab_from_info(sessions::TabInfo info);
json::ordered_json transcript_entry_json(const sessions::TranscriptEntry& entry);

// The entries as a JSON list; past `budget` bytes, the newest that fit after
// one entry saying how many were left out.
std::string transcript_text(const std::vector<json::ordered_json>& entries,
                            std::optional<std::size_t> budget);

boost::asio::awaitable<LanResponse> serve_lan_state(const LanState& state, unsigned version);
boost::asio::awaitable<LanResponse> serve_lan_transcript(const LanState& state, std::string_view query,
                                                         unsigned version, std::optional<std::size_t> budget);

}  // namespace trelvin::app::remote
