/*
 * Turns the bytes of an event stream into events in two steps: feed() gathers a line and
 * take_line() adds its field to the current event, which a blank line hands on and resets. Partial
 * lines and events stay in the parser between calls, so one parser serves one stream. An event
 * still open when the bytes stop is not delivered.
 */
#include "mcp/sse.hpp"

namespace trelvin::mcp {

namespace {

CoreError too_large(std::size_t max) {
    return CoreError::provider("an event of the server's stream is larger than " + std::to_string(max) +
                               " bytes");
}

}  // namespace

Result<void> SseParser::feed(std::string_view bytes, const std::function<void(SseEvent)>& on_event) {
    for (char c : bytes) {
        // Kept across calls, because "\r" and "\n" may arrive in different pieces; without it the
        // "\n" would count as a blank line and end the event early.
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') continue;  // the "\n" of a "\r\n"
        }
        if (c == '\r' || c == '\n') {
            after_cr_ = c == '\r';
            std::string line = std::move(line_);
            line_.clear();
            if (auto r = take_line(line, on_event); !r) return r;
            continue;
        }
        if (line_.size() >= max_) return std::unexpected(too_large(max_));
        line_.push_back(c);
    }
    return {};
}

Result<void> SseParser::take_line(std::string_view line, const std::function<void(SseEvent)>& on_event) {
    if (line.empty()) {
        if (has_data_) on_event(std::move(current_));
        current_ = SseEvent{};
        has_data_ = false;
        event_bytes_ = 0;
        return {};
    }
    if (line.front() == ':') return {};  // a comment, often a keep-alive
    std::string_view field = line;
    std::string_view value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        // Only one space goes: two after the colon leave one in the value.
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        // The extra byte stands for the joining newline, so lines "ab" and "cd" count as 6. It
        // also makes empty data lines count toward the cap.
        event_bytes_ += value.size() + 1;
        if (event_bytes_ > max_) return std::unexpected(too_large(max_));
        if (has_data_) current_.data.push_back('\n');
        current_.data.append(value);
        has_data_ = true;
    } else if (field == "event") {
        current_.event = value.empty() ? "message" : std::string(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) current_.id = std::string(value);
    }
    // "retry" and unknown fields change nothing here.
    return {};
}

}  // namespace trelvin::mcp
