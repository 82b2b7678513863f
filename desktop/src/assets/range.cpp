/*
 * Reads a single byte range from a Range header and formats the matching Content-Range value. A
 * header byte_range cannot read falls back to the whole file, while a readable range that covers
 * no byte of the file is reported as unsatisfiable.
 */
#include "assets/range.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "util/text.hpp"

namespace trelvin::desktop {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters, as in "12x", and values beyond 64 bits both count as malformed.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ByteRange byte_range(std::string_view header, std::uint64_t size) {
    const ByteRange whole{ByteRange::Kind::Whole, 0, size};
    std::string_view spec = util::trim(header);
    if (!spec.starts_with("bytes=")) return whole;
    spec.remove_prefix(6);
    if (spec.find(',') != std::string_view::npos) return whole;
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view first = util::trim(spec.substr(0, dash));
    const std::string_view last = util::trim(spec.substr(dash + 1));
    const ByteRange none{ByteRange::Kind::Unsatisfiable, 0, 0};
    if (first.empty()) {
        auto suffix = number(last);
        if (!suffix) return whole;
        if (*suffix == 0 || size == 0) return none;
        // A suffix longer than the file means all of it. With size 1000, "bytes=-200" gives start
        // 800 and length 200, and "bytes=-5000" gives start 0 and length 1000.
        const std::uint64_t length = std::min(*suffix, size);
        return {ByteRange::Kind::Part, size - length, length};
    }
    auto start = number(first);
    if (!start) return whole;
    // An empty file would wrap size - 1 around; with 0 here, the start check below still refuses
    // each start.
    std::uint64_t end = size == 0 ? 0 : size - 1;
    if (!last.empty()) {
        auto asked = number(last);
        if (!asked || *asked < *start) return whole;
        end = std::min(*asked, end);
    }
    if (*start >= size) return none;
    // Both ends are inclusive: with size 1000, "bytes=900-2000" is cut to end 999 and has length
    // 100.
    return {ByteRange::Kind::Part, *start, end - *start + 1};
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
    if (range.kind == ByteRange::Kind::Unsatisfiable) return fmt::format("bytes */{}", size);
    return fmt::format("bytes {}-{}/{}", range.start, range.start + range.length - 1, size);
}

}  // namespace trelvin::desktop
