#pragma once
// The stdio transport's framing: the server's bytes, read straight into one
// buffer, cut at "\n" into messages. A line past the bound is never held
// whole: its bytes are only scanned, in constant memory, for the members
// that say whose answer it was, so that one call fails and the connection
// reads on.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::mcp {

// What is kept of a line past the bound.
struct LongLine {
    // The top-level "id", when the line is an object with a short scalar one.
    std::optional<json::ordered_json> id;
    // A top-level "method": the server asked or told something; no answer of ours.
    bool has_method = false;
    bool operator==(const LongLine&) const = default;
};

// Finds the top-level "id" and "method" members of a JSON object fed in
// pieces; anything that is not such an object yields nothing.
class MemberScanner {
public:
    void feed(std::string_view bytes);
    LongLine result() const;

private:
    void end_value();

    bool started_ = false;
    bool object_ = false;
    int depth_ = 0;  // -1 once the top-level object has ended
    bool in_string_ = false;
    bool escaped_ = false;
    bool in_key_ = false;
    bool expect_key_ = false;
    std::string key_;  // the current top-level key; only short ones matter
    bool capturing_ = false;
    std::string captured_;  // the text of the top-level "id" value
    std::optional<json::ordered_json> id_;
    bool has_method_ = false;
};

class LineReader {
public:
    explicit LineReader(std::size_t max_line) : max_line_(max_line) {}

    // Where the next read goes; never empty.
    std::span<char> space();
    // `n` bytes were read into space(). Each line they complete goes to
    // `on_line` (without its "\n" or "\r\n"); each line past the bound goes
    // to `on_long` once it ends.
    void commit(std::size_t n, const std::function<void(std::string_view)>& on_line,
                const std::function<void(LongLine)>& on_long);

private:
    std::size_t max_line_;
    std::string buffer_;  // [0, filled_) is the start of the current line
    std::size_t filled_ = 0;
    // Set while the rest of a line past the bound is passed over.
    std::optional<MemberScanner> skipping_;
};

}  // namespace trelvin::mcp
