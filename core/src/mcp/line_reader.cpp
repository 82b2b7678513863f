/*
 * Cuts a byte stream into lines inside one growing buffer, and reduces a line over the bound to
 * its id and a method flag. Calls alternate: space() gives the free tail, the caller fills it, and
 * commit() searches the new bytes, hands on finished lines and moves the unfinished rest to the
 * front. When that rest passes the bound, a MemberScanner takes it and the buffer is dropped;
 * later pieces go to the same scanner until a newline comes.
 */
#include "mcp/line_reader.hpp"

#include <algorithm>
#include <cstring>

#include "json/reader.hpp"

namespace trelvin::mcp {

namespace {

// Reads are at least this large; a buffer this many times larger is given
// back once it is empty again.
constexpr std::size_t kMinRead = 64 * 1024;
constexpr std::size_t kKeptReads = 16;
// Keys and ids longer than these are not the ones looked for.
constexpr std::size_t kMaxKey = 8;
// Counted on the raw text, quotes included, so a string id has 126 bytes between them.
constexpr std::size_t kMaxId = 128;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void MemberScanner::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (!started_) {
            if (is_space(c)) continue;
            started_ = true;
            object_ = c == '{';
        }
        if (!object_ || depth_ < 0) return;
        const bool structural = !in_string_;
        // Runs before the state changes below, so both quotes of a string id are captured, while
        // the comma or brace that ends the value is not. White space is dropped only outside
        // strings.
        if (capturing_ && !(structural && is_space(c)) &&
            !(structural && depth_ == 1 && (c == ',' || c == '}'))) {
            if (captured_.size() == kMaxId) capturing_ = false;
            captured_.push_back(c);
        }
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
                in_key_ = false;
                continue;
            }
            // Stops at nine bytes: "methodology" is held as "methodolo", which still differs from
            // "method".
            if (in_key_ && key_.size() <= kMaxKey) key_.push_back(c);
            continue;
        }
        switch (c) {
            case '"':
                in_string_ = true;
                if (depth_ == 1 && expect_key_) {
                    in_key_ = true;
                    expect_key_ = false;
                    key_.clear();
                }
                break;
            case '{':
            case '[':
                if (depth_ == 0) expect_key_ = true;
                // An id that is not a scalar is no id.
                if (depth_ == 1) capturing_ = false;
                ++depth_;
                break;
            case '}':
            case ']':
                // The last member has no comma after it, so the closing brace must finish its
                // value.
                if (depth_ == 1) end_value();
                // Past the end of the top-level object nothing counts.
                depth_ = depth_ == 1 ? -1 : depth_ - 1;
                break;
            case ':':
                if (depth_ == 1) {
                    capturing_ = key_ == "id";
                    captured_.clear();
                    if (key_ == "method") has_method_ = true;
                }
                break;
            case ',':
                if (depth_ == 1) {
                    end_value();
                    expect_key_ = true;
                }
                break;
            default:
                break;
        }
    }
}

void MemberScanner::end_value() {
    if (!capturing_) return;
    capturing_ = false;
    auto value = json::read(captured_);
    // A null or boolean id is dropped here; of duplicate ids the last number or string wins.
    if (value && (value->is_number() || value->is_string())) id_ = std::move(*value);
}

LongLine MemberScanner::result() const { return LongLine{id_, has_method_}; }

std::span<char> LineReader::space() {
    // With a large bound, an empty buffer grows to 64 KiB; one byte kept in it leaves too little
    // room, so the next call doubles it to 128 KiB.
    if (buffer_.size() - filled_ < kMinRead) {
        // Doubling, so a long line is moved O(log n) times; never much past the bound.
        std::size_t want = std::min(std::max(buffer_.size() * 2, filled_ + kMinRead), max_line_ + kMinRead);
        buffer_.resize(std::max(want, filled_ + kMinRead));
    }
    return {buffer_.data() + filled_, buffer_.size() - filled_};
}

void LineReader::commit(std::size_t n, const std::function<void(std::string_view)>& on_line,
                        const std::function<void(LongLine)>& on_long) {
    // Bytes before the old filled_ were searched by earlier calls and hold no newline.
    std::size_t scan = filled_;
    filled_ += n;
    std::size_t start = 0;
    auto next_newline = [&]() -> std::size_t {
        const void* found = std::memchr(buffer_.data() + scan, '\n', filled_ - scan);
        return found ? static_cast<const char*>(found) - buffer_.data() : std::string::npos;
    };
    if (skipping_) {
        std::size_t newline = next_newline();
        skipping_->feed(std::string_view(buffer_.data(), std::min(newline, filled_)));
        if (newline == std::string::npos) {
            filled_ = 0;
            return;
        }
        on_long(skipping_->result());
        skipping_.reset();
        start = scan = newline + 1;
    }
    for (std::size_t newline; (newline = next_newline()) != std::string::npos; start = scan = newline + 1) {
        std::string_view line(buffer_.data() + start, newline - start);
        // Tested before the "\r" is removed, so that byte counts toward the bound.
        if (line.size() > max_line_) {
            MemberScanner scanner;
            scanner.feed(line);
            on_long(scanner.result());
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(line);
    }
    const std::size_t rest = filled_ - start;
    // A rest of exactly max_line_ bytes stays, since the next byte may be its newline.
    if (rest > max_line_) {
        skipping_.emplace();
        skipping_->feed(std::string_view(buffer_.data() + start, rest));
        filled_ = 0;
        buffer_ = std::string();  // the memory of the long line goes back at once
        return;
    }
    if (start > 0) std::memmove(buffer_.data(), buffer_.data() + start, rest);
    filled_ = rest;
    // Resizing first keeps the partial line, as shrink_to_fit gives back only spare capacity.
    if (buffer_.size() > kKeptReads * kMinRead && filled_ < kMinRead) {
        buffer_.resize(filled_);
        buffer_.shrink_to_fit();
    }
}

}  // namespace trelvin::mcp
