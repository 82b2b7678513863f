#pragma once
// Images a tab's conversation names, read for a phone or a relay browser
// one piece at a time: only a path the conversation holds is served, and
// only when it is an image.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::files {

// Three times 131,072, so that every piece but the last encodes without
// padding and the pieces' texts join into the whole file's.
inline constexpr std::size_t kPhoneImagePieceBytes = 393'216;
inline constexpr std::string_view kTabNotOpen = "That tab is not open on your computer.";

// Every string in the value, each followed by "\n"; keys and other values
// add nothing.
void collect_json_strings(const json::ordered_json& value, std::string& out);

// Whether `path` occurs in `conversation` as a whole path: no path
// character just before it, and none just after it but a full stop that
// ends a sentence.
bool conversation_names_path(std::string_view conversation, std::string_view path);

// {mime, size, data}: the piece of the image at `path` from `offset` on, in
// base64; the path must be named by the conversation. Blocks on the file.
std::expected<json::ordered_json, std::string> read_chat_image_chunk(std::string_view conversation,
                                                                     std::string_view path,
                                                                     std::uint64_t offset);

// The text a tab's conversation makes: its transcript as the phone reads it
// and the messages held in memory when their lock is free at once; none
// when no open tab has the id.
boost::asio::awaitable<std::optional<std::string>> tab_conversation_text(sessions::SessionsManager& manager,
                                                                         std::string id);

// The `chat_image` request: `session`, `path` and `offset` of `args`; the
// piece is read on the blocking pool.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> phone_read_tab_file(
    sessions::SessionsManager& manager, json::ordered_json args);

}  // namespace trelvin::app::files
