#pragma once
// A tab's live agent connection and the two buffers its host fills while a
// turn runs: the reply text and the ids of the turn's tool calls. The turn
// flow takes and empties both; the host only appends.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <vector>

#include "acp/connection.hpp"
#include "json/value.hpp"
#include "provider/message.hpp"

namespace trelvin::app::sessions {

struct ReplyBuffer {
    std::mutex mutex;  // "reply lock"
    std::string text;
};

// A tool call of the turn as its reply is stored: where in the reply's text
// it came, the call, and its result once it is in.
struct StoredCall {
    std::size_t at = 0;
    provider::ToolUse use;
    std::optional<provider::ToolResult> result;
};

// A piece of the agent's reasoning as its reply is stored: where in the
// reply's text and after how many stored calls it came.
struct StoredThought {
    std::size_t at = 0;
    std::size_t calls = 0;
    std::string text;
};

// At most this many calls of a turn are stored with its reply, each input
// and output within kStoredToolBytes.
inline constexpr std::size_t kStoredCalls = 200;
inline constexpr std::size_t kStoredToolBytes = 16 * 1024;
// An edit's file and diff are stored with its result when they fit here.
inline constexpr std::size_t kStoredViewBytes = 64 * 1024;
// A turn's reasoning is stored up to this much; the rest is only shown live.
inline constexpr std::size_t kStoredThinkingBytes = 64 * 1024;

struct CallSet {
    std::mutex mutex;  // "calls lock"
    std::set<std::string> ids;
    std::vector<StoredCall> stored;
    std::vector<StoredThought> thoughts;
    std::size_t thought_bytes = 0;
};

// Kept in Session::hosted; callers take copies that share the handles.
struct HostedAgent {
    std::string session_id;
    std::optional<std::string> adapter_version;
    // The session's configOptions as the agent reported them; null when none.
    json::ordered_json config_options;
    std::shared_ptr<acp::AcpConnection> connection;
    std::shared_ptr<ReplyBuffer> reply = std::make_shared<ReplyBuffer>();
    std::shared_ptr<CallSet> calls = std::make_shared<CallSet>();
};

}  // namespace trelvin::app::sessions
