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
// this large; tool results with images run to a few MiB.
inline constexpr std::size_t kMaxMessageBytes = 32u << 20;

// The stored token as it goes after "Bearer ": white space trimmed at both
// ends, then one leading "Bearer " (that case, one space) and the white space
// after it removed. None when nothing is left.
std::optional<std::string> bearer_token(std::string_view stored);

}  // namespace trelvin::mcp
