/*
 * Turns the bytes of a streamed model answer into text callbacks and, at the end, one ModelReply.
 * Completed lines go from feed_lines to handle_line, which strips the "data:" framing and parses
 * the JSON. handle_payload then acts on the event's type and hands a type it does not know to
 * handle_chunk. Both write the same state: blocks_ by key, usage_, stop_ and recognised_. finish()
 * comes last and moves that state out, so nothing may be fed after it.
 */
#include "provider/stream.hpp"

#include <fmt/format.h>

#include <limits>

#include "error/try.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::provider {

namespace {

using json::ordered_json;

// Offset for the block keys of chunk tool calls, which keeps them apart from the text of a chunk
// without a top-level index. That text sits at key 0 and call 0 at key 1000, so the ordered map
// yields the text first.
constexpr std::uint64_t kToolCallKeys = 1000;

// Null, negative numbers, fractions and non-numbers give none. The unsigned test comes first
// because is_number_integer() is true for unsigned values too, and one above the int64_t maximum
// would not survive being read as signed.
std::optional<std::uint64_t> non_negative(const ordered_json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

std::uint64_t count(const ordered_json& usage, std::string_view key) {
    return non_negative(json::find_member(usage, key)).value_or(0);
}

// Compares b with the room left above a, since a + b itself could wrap before it was tested. With
// a at the maximum minus 1 and b = 5, 5 > 1 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

}  // namespace

// The payload is a view into the given line and lives no longer than that line's buffer. "data:
// {}\r\n" gives the payload "{}", while "event: x" and a bare "data:" give None.
DataLine parse_data_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.starts_with("data:")) return {};
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    std::string_view rest = util::trim(line);
    if (rest.empty()) return {};
    if (rest == "[DONE]") return {DataLine::Kind::Done, {}};
    return {DataLine::Kind::Payload, rest};
}

TokenUsage usage_from_json(const ordered_json& usage) {
    TokenUsage out;
    // Counts of 10, 200 and 30 give 240 input tokens; a missing one adds 0.
    out.input_tokens =
        saturating_add(saturating_add(count(usage, "input_tokens"), count(usage, "cache_read_input_tokens")),
                       count(usage, "cache_creation_input_tokens"));
    out.output_tokens = count(usage, "output_tokens");
    return out;
}

StopReason parse_stop_reason(std::string_view text) {
    if (text == "end_turn") return {StopReason::Kind::EndTurn, {}};
    if (text == "tool_use") return {StopReason::Kind::ToolUse, {}};
    if (text == "max_tokens") return {StopReason::Kind::MaxTokens, {}};
    // An unknown reason keeps its text instead of failing the reply.
    return StopReason::other(std::string(text));
}

Result<ReplyStream::Step> ReplyStream::feed_lines(std::string_view bytes, const OnText& on_text) {
    Result<Step> outcome = Step::More;
    // The callback returns true only while the outcome is More, so an error or the end marker is
    // what outcome still holds afterwards.
    lines_.feed(bytes, [&](std::string_view line) {
        outcome = handle_line(line, on_text);
        return outcome && *outcome == Step::More;
    });
    // Tested before outcome is returned, so an over-long line fails the call even if the lines
    // before it were handled well.
    if (lines_.too_long()) return line_too_long();
    return outcome;
}

Result<ReplyStream::Step> ReplyStream::too_big() {
    return std::unexpected(CoreError::provider(
        fmt::format("the model's reply passed {} MiB and was ended", kMaxReplyBytes >> 20)));
}

Result<ReplyStream::Step> ReplyStream::line_too_long() {
    return std::unexpected(CoreError::provider(
        fmt::format("the model's reply held a line longer than {} MiB and was ended", kMaxReplyLine >> 20)));
}

Result<ReplyStream::Step> ReplyStream::handle_line(std::string_view line, const OnText& on_text) {
    // The cheaper ASCII test spares most lines the full UTF-8 check. The repaired copy lives in a
    // member because line, and later the payload, are views into it.
    if (!util::is_ascii(line) && !util::is_valid_utf8(line)) {
        decoded_ = util::from_utf8_lossy(line);
        line = decoded_;
    }
    DataLine data = parse_data_line(line);
    if (data.kind == DataLine::Kind::Done) return Step::Ended;
    if (data.kind == DataLine::Kind::None) return Step::More;
    auto value = json::read(data.payload);
    if (!value) return Step::More;  // not one JSON value: ignored
    TRY_VOID(handle_payload(*value, on_text));
    return Step::More;
}

Result<void> ReplyStream::handle_payload(const ordered_json& value, const OnText& on_text) {
    // Events without a usable index share block 0.
    std::uint64_t key = non_negative(json::find_member(value, "index")).value_or(0);
    const std::string* type = json::find_string_member(value, "type");
    // Without a type the view is empty, matches no event name below, and the value reaches
    // handle_chunk.
    std::string_view event = type ? std::string_view(*type) : std::string_view();

    if (event == "error") {
        const ordered_json* error = json::find_member(value, "error");
        const std::string* message = error ? json::find_string_member(*error, "message") : nullptr;
        return std::unexpected(CoreError::provider(message ? *message : "the stream reported an error"));
    }
    if (event == "message_start") {
        recognised_ = true;
        const ordered_json* message = json::find_member(value, "message");
        if (const ordered_json* usage = message ? json::find_member(*message, "usage") : nullptr)
            usage_ = usage_from_json(*usage);
        return {};
    }
    if (event == "message_delta") {
        recognised_ = true;
        const ordered_json* delta = json::find_member(value, "delta");
        // A delta without a reason leaves the earlier stop_ in place.
        if (const std::string* reason = delta ? json::find_string_member(*delta, "stop_reason") : nullptr)
            stop_ = parse_stop_reason(*reason);
        // Replaces the counts rather than adding to them: 240 in and 1 out at the start, then 0 in
        // and 57 out here, end as 240 and 57.
        if (const ordered_json* usage = json::find_member(value, "usage")) {
            TokenUsage next = usage_from_json(*usage);
            // The delta's input count is 0 where the start already gave it.
            if (next.input_tokens == 0) next.input_tokens = usage_ ? usage_->input_tokens : 0;
            usage_ = next;
        }
        return {};
    }
    if (event == "content_block_start") {
        recognised_ = true;
        PendingBlock& block = blocks_[key];
        const ordered_json* start = json::find_member(value, "content_block");
        const std::string* start_type = start ? json::find_string_member(*start, "type") : nullptr;
        // Only a tool block gets an id and a name here, and finish() tells tool calls from text by
        // these two.
        if (start_type && *start_type == "tool_use") {
            const std::string* id = json::find_string_member(*start, "id");
            const std::string* name = json::find_string_member(*start, "name");
            block.id = id ? std::optional<std::string>(*id) : std::nullopt;
            block.name = name ? std::optional<std::string>(*name) : std::nullopt;
        }
        return {};
    }
    if (event == "content_block_delta") {
        recognised_ = true;
        // Creates the block if no start event came for this key, so its text is still kept.
        PendingBlock& block = blocks_[key];
        const ordered_json* delta = json::find_member(value, "delta");
        if (!delta) return {};
        if (const std::string* text = json::find_string_member(*delta, "text")) {
            block.text += *text;
            on_text(*text);
        }
        // The pieces are not valid JSON one by one, such as {"a and then ":1}, so they are only
        // joined here and parsed in finish().
        if (const std::string* partial = json::find_string_member(*delta, "partial_json"))
            block.json += *partial;
        return {};
    }
    // An unknown event without choices passes through without effect or error, and does not count
    // as recognised.
    handle_chunk(value, key, on_text);
    return {};
}

// An OpenAI-style chat chunk; anything without choices is not one.
void ReplyStream::handle_chunk(const ordered_json& value, std::uint64_t key, const OnText& on_text) {
    const ordered_json* choices = json::find_member(value, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return;
    recognised_ = true;
    const ordered_json& choice = choices->front();
    if (const ordered_json* delta = json::find_member(choice, "delta")) {
        if (const std::string* content = json::find_string_member(*delta, "content")) {
            blocks_[key].text += *content;
            on_text(*content);
        }
        const ordered_json* calls = json::find_member(*delta, "tool_calls");
        if (calls && calls->is_array()) {
            for (const ordered_json& call : *calls) {
                // Pieces of one call share its index: index 2 collects under key 1002.
                std::uint64_t call_key =
                    kToolCallKeys + non_negative(json::find_member(call, "index")).value_or(0);
                PendingBlock& block = blocks_[call_key];
                // The id and name are set when present and the arguments appended, so a later
                // piece with arguments alone keeps the earlier id and name.
                if (const std::string* id = json::find_string_member(call, "id")) block.id = *id;
                if (const ordered_json* function = json::find_member(call, "function")) {
                    if (const std::string* name = json::find_string_member(*function, "name"))
                        block.name = *name;
                    if (const std::string* arguments = json::find_string_member(*function, "arguments"))
                        block.json += *arguments;
                }
            }
        }
    }
    // Chunks without a reason leave stop_ alone; "stop" and other unlisted strings become EndTurn.
    if (const std::string* finish = json::find_string_member(choice, "finish_reason")) {
        if (*finish == "length")
            stop_ = {StopReason::Kind::MaxTokens, {}};
        else if (*finish == "tool_calls")
            stop_ = {StopReason::Kind::ToolUse, {}};
        else
            stop_ = {StopReason::Kind::EndTurn, {}};
    }
    const ordered_json* usage = json::find_member(value, "usage");
    // A null usage must not disturb counts that came earlier.
    if (usage && !usage->is_null())
        usage_ = TokenUsage{count(*usage, "prompt_tokens"), count(*usage, "completion_tokens")};
}

Result<ModelReply> ReplyStream::finish(bool cancelled) && {
    if (cancelled) stop_ = {StopReason::Kind::Cancelled, {}};
    // A stream cancelled before its first event gives an empty reply instead of this error.
    if (!recognised_ && !cancelled)
        return std::unexpected(
            CoreError::provider("the model's response stream was in no shape this app recognises — the "
                                "gateway may not support this "
                                "model yet"));
    ModelReply reply;
    reply.usage = usage_;
    reply.stop_reason = std::move(stop_);
    // The map runs in ascending key order, which sets the order of the content, not the order of
    // arrival.
    for (auto& [key, block] : blocks_) {
        if (block.id && block.name) {
            // Arguments that do not parse, because there were none or the stream broke off inside
            // them, become an empty object, so the tool call itself is kept.
            auto input = json::read(block.json);
            reply.content.push_back(ToolUse{std::move(*block.id), std::move(*block.name),
                                            input ? std::move(*input) : ordered_json::object()});
        } else if (!block.text.empty()) {
            reply.content.push_back(Text{std::move(block.text)});
        }
    }
    return reply;
}

}  // namespace trelvin::provider
