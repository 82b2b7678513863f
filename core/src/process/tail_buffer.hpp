#pragma once
// Captured output with a byte cap that keeps the newest bytes: the end of a
// build log or a failing command is the part worth keeping.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelvin::process {

struct Captured {
    std::string bytes{};        // the newest bytes, at most the cap
    std::uint64_t dropped = 0;  // older bytes discarded to stay within it
    bool truncated() const { return dropped > 0; }
    // `bytes` decoded as UTF-8, invalid sequences as U+FFFD; when truncated,
    // the remains of a character cut by the window's start are left out.
    std::string text() const;
};

class TailBuffer {
public:
    explicit TailBuffer(std::size_t cap) : cap_(cap) {}
    void append(std::string_view chunk);
    std::uint64_t total() const { return total_; }
    Captured take() &&;

private:
    std::size_t cap_;
    std::uint64_t total_ = 0;
    // May hold up to twice the cap, so trimming costs O(1) per byte.
    std::string buf_;
};

}  // namespace trelvin::process
