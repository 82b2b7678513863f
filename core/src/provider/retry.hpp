#pragma once
// How long to wait before trying a model request again, and what to tell a
// person about a refused one.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace trelvin::provider {

// The longest wait between two attempts.
inline constexpr std::chrono::milliseconds kMaxRetryDelay{30'000};

// "retry-after-ms" (milliseconds) or else "retry-after" (whole seconds) when
// the server gave one; otherwise an exponential back-off of 875 ms × 2^(n−1)
// plus a jitter of up to a quarter of that, taken from the clock's sub-second
// part. Never more than 30 seconds. `headers` is null after a network
// failure; `attempt` counts from 1.
std::chrono::milliseconds retry_delay(const http::Headers* headers, std::uint32_t attempt);

// A readable text for a failed response's body: the message of a JSON error,
// the title of an HTML error page, or the first 300 characters.
std::string error_text(std::string_view body);

}  // namespace trelvin::provider
