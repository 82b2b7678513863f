#pragma once
// Server-sent events as the streamable HTTP transport sends them: bytes in,
// whole events out, whatever the piece boundaries. Lines end at "\n", "\r\n"
// or "\r"; "data" lines join with "\n"; a blank line ends an event. An event
// or a line past the cap fails the stream rather than growing without end.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace trelvin::mcp {

struct SseEvent {
    std::string event = "message";
    std::string data;
    std::optional<std::string> id;
    bool operator==(const SseEvent&) const = default;
};

class SseParser {
public:
    explicit SseParser(std::size_t max_event_bytes) : max_(max_event_bytes) {}

    // Hands each completed event to `on_event`; an event without data lines
    // is not handed on. Fails once a line or an event passes the cap.
    Result<void> feed(std::string_view bytes, const std::function<void(SseEvent)>& on_event);

private:
    Result<void> take_line(std::string_view line, const std::function<void(SseEvent)>& on_event);

    std::size_t max_;
    std::string line_;
    bool after_cr_ = false;
    SseEvent current_;
    bool has_data_ = false;
    std::size_t event_bytes_ = 0;
};

}  // namespace trelvin::mcp
