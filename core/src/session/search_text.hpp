#pragma once
// The plain text of a stored message that goes into the transcript search
// index: every string of the message's JSON except ids, tags and encoded
// data, one per line.
#include <string>
#include <string_view>

namespace trelvin::session {

// Each string value of the JSON `payload`, in document order, followed by
// "\n"; strings under the keys "id", "data", "type", "role", "media_type"
// and "tool_use_id" are left out and those under "text" lose their routing
// header. Empty when `payload` is not one JSON value (white space around it
// allowed).
std::string message_search_text(std::string_view payload);

}  // namespace trelvin::session
