#pragma once
// The refusal of a JSON read: a text in the reader's own wording and, when the
// value came from text, the place where reading stopped.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace trelvin::json {

// 1-based line; the column counts the bytes of that line read so far, so it is
// the column of the last byte taken (0 when none of the line was taken).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

class ReadError {
public:
    explicit ReadError(std::string text) : text_(std::move(text)) {}
    ReadError(std::string text, std::optional<Position> at) : text_(std::move(text)), at_(at) {}

    // The text alone, e.g. "missing field `command`".
    const std::string& text() const { return text_; }
    const std::optional<Position>& position() const { return at_; }
    // The text followed by " at line L column C" when the place is known.
    std::string message() const;

    bool operator==(const ReadError&) const = default;

private:
    std::string text_;
    std::optional<Position> at_;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

}  // namespace trelvin::json
