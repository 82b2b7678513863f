/*
 * Decides the wait before the next attempt and extracts a readable message from a failed response.
 * retry_delay prefers the server's own headers, parsed strictly by whole_number, and falls back to
 * a growing delay with jitter. error_text tries JSON first, then HTML, then plain text. Neither
 * keeps state between calls.
 */
#include "provider/retry.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "json/reader.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace trelvin::provider {

namespace {

// A header value as a whole number: visible ASCII (tab allowed), then with
// the white space around it removed an optional "+" and decimal digits that
// fit 64 bits.
std::optional<std::uint64_t> whole_number(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.starts_with('+')) value.remove_prefix(1);
    // Nothing left, as with a blank value or a lone "+", is no number rather than zero.
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so n * 10 + digit cannot overflow; a number too large is
        // refused, not wrapped.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

std::chrono::milliseconds retry_delay(const http::Headers* headers, std::uint32_t attempt) {
    const std::uint64_t cap = static_cast<std::uint64_t>(kMaxRetryDelay.count());
    if (headers) {
        // A value that does not parse falls through to "retry-after", and one that fails there
        // too, such as an HTTP date, to the back-off.
        if (auto ms = headers->get("retry-after-ms"); ms)
            if (auto n = whole_number(*ms)) return std::chrono::milliseconds(std::min(*n, cap));
        // Compared in seconds before multiplying, so a huge value cannot overflow: 12 gives 12000
        // ms, 30 or more gives the cap.
        if (auto seconds = headers->get("retry-after"); seconds)
            if (auto n = whole_number(*seconds))
                return std::chrono::milliseconds(*n >= cap / 1000 ? cap : *n * 1000);
    }
    std::uint32_t exponent = attempt == 0 ? 0 : attempt - 1;
    // The shift is bounded because shifting a 64-bit value by 64 or more is undefined.
    std::uint64_t base = exponent >= 32 ? std::numeric_limits<std::uint32_t>::max()
                                        : std::min<std::uint64_t>(std::uint64_t{1} << exponent,
                                                                  std::numeric_limits<std::uint32_t>::max());
    auto since_epoch = util::now().time_since_epoch();
    auto nanos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch % std::chrono::seconds(1)).count());
    std::uint64_t jitter = nanos % (base * 250);
    // Attempt 1 waits 875 to 1124 ms, attempt 2 1750 to 2249 ms. At attempt 6 the base is 32, so
    // 28000 ms plus jitter may reach the cap; from attempt 7 it always does.
    return std::chrono::milliseconds(std::min(base * 875 + jitter, cap));
}

std::string error_text(std::string_view body) {
    std::string_view trimmed = util::trim(body);
    if (auto value = json::read(trimmed)) {
        if (value->is_object()) {
            auto error = value->find("error");
            if (error != value->end() && error->is_object()) {
                auto message = error->find("message");
                if (message != error->end() && message->is_string()) return message->get<std::string>();
            }
            // Reached when "error" is absent, is not an object or has no string "message"; a
            // top-level "message" serves then.
            auto message = value->find("message");
            if (message != value->end() && message->is_string()) return message->get<std::string>();
        }
        return util::take_chars(trimmed, 300);
    }
    if (trimmed.starts_with('<')) {
        constexpr std::string_view open = "<title>", close = "</title>";
        auto start = trimmed.find(open);
        if (start != std::string_view::npos) {
            start += open.size();
            auto end = trimmed.find(close, start);
            // A missing or blank title falls through to the general sentence below, so markup is
            // not shown to the person.
            if (end != std::string_view::npos) {
                std::string_view title = util::trim(trimmed.substr(start, end - start));
                if (!title.empty())
                    return fmt::format("{} — an edge in front of the model refused the request", title);
            }
        }
        return "an edge in front of the model refused the request with an HTML error page";
    }
    return util::take_chars(trimmed, 300);
}

}  // namespace trelvin::provider
