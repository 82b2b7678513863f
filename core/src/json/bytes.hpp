#pragma once
// Eight bytes of a JSON string at a time: most text the stores read and
// write is plain ASCII that needs no escape.
#include <cstdint>

namespace trelvin::json::detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t zero_bytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// True when any of the eight bytes is a quote, a backslash or a control
// character, the bytes a string cannot hold as they are; may not say which.
inline bool any_to_escape(std::uint64_t w) {
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    return (below_space | zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'))) != 0;
}

// Also true for a byte of a multi-byte character, which ends a plain run
// for the reader.
inline bool any_special(std::uint64_t w) { return any_to_escape(w) || (w & kHighs) != 0; }

}  // namespace trelvin::json::detail
