#pragma once
// One HTTP request as a caller describes it. Every limit is off unless the
// caller sets it: the shared client's defaults have no time limits and no
// cap, and the callers that need them set their own.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "http/headers.hpp"

namespace trelvin::http {

// The transfer is given up when fewer than `bytes_per_second` arrive on
// average over `time`.
struct LowSpeed {
    std::size_t bytes_per_second = 1;
    std::chrono::seconds time{30};
};

struct Request {
    std::string method = "GET";
    // http or https; anything else is refused before sending.
    std::string url;
    // Sent in this order after the client's own User-Agent; an Accept given
    // here replaces the default "*/*".
    Headers headers;
    std::string body;

    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<LowSpeed> low_speed;
    // The whole exchange, body included.
    std::optional<std::chrono::milliseconds> timeout;
    // A body longer than this fails with ErrorKind::TooLarge once the excess
    // arrives.
    std::optional<std::size_t> max_body;
    // Where redirects may lead: "http,https" or "https". At most ten are
    // followed.
    std::string redirect_protocols = "http,https";
    // Off: a redirect is the response itself, so nothing the request carries
    // (a bearer credential) ever reaches another origin.
    bool follow_redirects = true;
};

}  // namespace trelvin::http
