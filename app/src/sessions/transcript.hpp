#pragma once
// A tab's short plain-text transcript of its recent conversation, kept in
// memory for the phone and the local network page: at most 400 lines, text
// lines cut to 4000 bytes, tool-call lines to 120 characters. It is rebuilt
// from the stored messages when a tab comes back and never written to disk.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "provider/message.hpp"

namespace trelvin::app::sessions {

inline constexpr std::size_t kTranscriptLines = 400;
inline constexpr std::size_t kTranscriptTextBytes = 4000;
inline constexpr std::size_t kToolTitleChars = 120;
inline constexpr std::size_t kToolDetailChars = 300;

enum class TranscriptRole : std::uint8_t { You, Agent, Tool, Error };

// "you", "agent", "tool", "error".
std::string_view role_word(TranscriptRole role);

// A tool call seen while the agent works.
struct TranscriptCall {
    std::string id;
    std::string title;
    std::string output;
    std::optional<std::string> status;
    std::optional<std::string> path;
    // "command", "kind" and "text" of the call's input, in that order, only
    // those that are texts, each at most 300 characters.
    json::ordered_json input = json::ordered_json::object();
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    bool operator==(const TranscriptCall&) const = default;
};

struct TranscriptEntry {
    TranscriptRole role = TranscriptRole::Agent;
    std::string text;
    std::optional<TranscriptCall> tool;
    bool operator==(const TranscriptEntry&) const = default;
};

// The lines of one tab under their own mutex, held only for each change.
class Transcript {
public:
    // Appends; the oldest lines go once there are more than 400.
    void push(TranscriptEntry entry);
    // One text line, trimmed and cut to 4000 bytes; nothing for a blank
    // text.
    void note(TranscriptRole role, std::string_view text);
    // A "tool" line for a new call; `input` is the call's input or none.
    void note_tool_call(std::string_view call_id, std::string_view title, const json::ordered_json* input);
    // The outcome of the newest line of that call; `details` may carry
    // "path" and "diff".
    void update(std::string_view call_id, std::string_view status, std::string_view output,
                const json::ordered_json* details);
    // Replaces every line with those of stored messages.
    void load(std::span<const provider::Message> messages);

    // A copy, for readers.
    std::vector<TranscriptEntry> entries() const;

private:
    mutable std::mutex mutex_;  // "transcript"
    std::deque<TranscriptEntry> lines_;
};

// Trimmed, then the longest prefix of at most 4000 bytes that ends on a
// character boundary.
std::string cut_transcript_text(std::string_view text);

}  // namespace trelvin::app::sessions
