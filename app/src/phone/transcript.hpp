#pragma once
// What a phone reads of a tab's conversation: the recent transcript with
// the reply the agent is still writing, and its JSON form for the phone.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "sessions/manager.hpp"
#include "sessions/transcript.hpp"

namespace trelvin::app::phone {

// The open tab's lines, oldest first, and while a turn runs its reply so
// far (trimmed, when not blank) as a last "agent" line; none when no open
// tab has the id.
boost::asio::awaitable<std::optional<std::vector<sessions::TranscriptEntry>>> phone_transcript(
    sessions::SessionsManager& manager, std::string id);

// One object per entry: role, text and, for a tool call, tool {name, input,
// status, content, path, add, del}.
json::ordered_json write_transcript_entries(std::span<const sessions::TranscriptEntry> entries);

}  // namespace trelvin::app::phone
