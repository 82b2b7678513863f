#pragma once
// Reading a model's streamed answer: server-sent events in the Anthropic
// form ("message_start", "content_block_delta", …) and OpenAI-style chat
// chunks ("choices" with "delta"), in one reader. Body pieces go in as they
// arrive; text pieces come out to the caller at once; finish() builds the
// reply.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "http/line_splitter.hpp"
#include "json/value.hpp"
#include "provider/reply.hpp"

namespace trelvin::provider {

using OnText = std::function<void(std::string_view)>;

// A model server is outside input: a reply's longest line and its whole
// body are bounded, and past either the call ends with an error. Real
// replies stay far below both, events and all.
inline constexpr std::size_t kMaxReplyLine = 1024 * 1024;
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// One "data:" line: nothing to do, the end marker "[DONE]", or a payload.
struct DataLine {
    enum class Kind { None, Done, Payload };
    Kind kind = Kind::None;
    std::string_view payload;
};
DataLine parse_data_line(std::string_view line);

// input = input_tokens + cache_read_input_tokens + cache_creation_input_tokens,
// output = output_tokens; a member counts only as a non-negative integer.
TokenUsage usage_from_json(const json::ordered_json& usage);

StopReason parse_stop_reason(std::string_view text);

class ReplyStream {
public:
    enum class Step { More, Ended };

    // Takes the next piece of the body and handles every line it completes.
    // Ended once the end marker came (the rest is not looked at); an "error"
    // event fails the call.
    Result<Step> feed(std::string_view bytes, const OnText& on_text) {
        if (bytes.size() > kMaxReplyBytes - received_) return too_big();
        received_ += bytes.size();
        // Most pieces of a slow stream end no line: keep them and go.
        if (!has_line_feed(bytes)) {
            if (!lines_.keep(bytes)) return line_too_long();
            return Step::More;
        }
        return feed_lines(bytes, on_text);
    }

    // The reply from what came so far; a cancelled stream keeps what it has.
    // Fails when no event was recognised, unless cancelled.
    Result<ModelReply> finish(bool cancelled) &&;

private:
    struct PendingBlock {
        std::string text;
        std::string json;
        std::optional<std::string> id;
        std::optional<std::string> name;
    };

    static bool has_line_feed(std::string_view bytes) {
        if (bytes.size() > 32) return bytes.find('\n') != std::string_view::npos;
        for (char c : bytes)
            if (c == '\n') return true;
        return false;
    }
    Result<Step> feed_lines(std::string_view bytes, const OnText& on_text);
    static Result<Step> too_big();
    static Result<Step> line_too_long();
    Result<Step> handle_line(std::string_view line, const OnText& on_text);
    Result<void> handle_payload(const json::ordered_json& value, const OnText& on_text);
    void handle_chunk(const json::ordered_json& value, std::uint64_t key, const OnText& on_text);

    http::LineSplitter lines_{kMaxReplyLine};
    std::size_t received_ = 0;
    std::string decoded_;  // scratch for lines that are not valid UTF-8
    std::map<std::uint64_t, PendingBlock> blocks_;
    std::optional<TokenUsage> usage_;
    StopReason stop_;
    bool recognised_ = false;
};

}  // namespace trelvin::provider
