#pragma once
// What one streamed call to a model gives back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "provider/message.hpp"

namespace trelvin::provider {

struct TokenUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    bool operator==(const TokenUsage&) const = default;
};

struct StopReason {
    enum class Kind { EndTurn, ToolUse, MaxTokens, Cancelled, Other };
    Kind kind = Kind::EndTurn;
    // The reason as received, for Other.
    std::string text;

    static StopReason other(std::string text) { return {Kind::Other, std::move(text)}; }
    bool operator==(const StopReason&) const = default;
};

struct ModelReply {
    // The last counts the stream reported; none when it reported none.
    std::optional<TokenUsage> usage;
    // Text and ToolUse blocks only, in block order.
    std::vector<ContentBlock> content;
    StopReason stop_reason;
    bool operator==(const ModelReply&) const = default;
};

}  // namespace trelvin::provider
