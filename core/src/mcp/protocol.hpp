#pragma once
// What both sides of MCP share: the protocol revisions this system speaks,
// the limits on what a peer may send, and the bearer token's form.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::mcp {

// The revision this system asks for as a client and offers as a server.
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
// Every revision both sides accept; the official SDKs speak these.
inline constexpr std::array<std::string_view, 4> kKnownProtocolVersions = {"2024-11-05", "2025-03-26",
                                                                           "2025-06-18", "2025-11-25"};

bool is_known_protocol_version(std::string_view version);
// The server's answer to a client that asked for `requested`: the same when
// known, else the latest.
std::string_view negotiate_protocol_version(std::string_view requested);

// One message of a peer (a stdio line, an HTTP body, an SSE event) may be
// this large: a 20 MB tool result is twice that on the wire (its text and
// its structured content), and images are larger still.
inline constexpr std::size_t kMaxMessageBytes = 256u << 20;

// Text of a peer (an error body, a redirect target, a line of its standard
// error) fit for a one-line message: ill-formed UTF-8 replaced, every run of
// white space and control characters one space, trimmed, and past
// `max_chars` characters cut and ended with "…".
std::string one_line_excerpt(std::string_view text, std::size_t max_chars);

// The stored token as it goes after "Bearer ": white space trimmed at both
// ends, then one leading "Bearer " (that case, one space) and the white space
// after it removed. None when nothing is left.
std::optional<std::string> bearer_token(std::string_view stored);

}  // namespace trelvin::mcp
