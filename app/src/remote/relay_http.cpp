/*
 * Turns one http frame of a relay client into a LanRequest, runs it through the route of a
 * LanInstance and packs the response into an http-result frame. The checks run in a fixed order:
 * server off, path shape, pairing generation, then the characters of method, path and headers. A
 * request that fails one gets its status and does not reach the router. serve_relay_http owns the
 * frame and the instance for the whole exchange, because relay_http_answer takes both by reference
 * and suspends while the router works.
 */
#include "remote/relay_http.hpp"

#include <boost/beast/http/field.hpp>

#include "http/serving.hpp"
#include "remote/lan_token.hpp"
#include "util/ascii.hpp"
#include "util/base64.hpp"

namespace trelvin::app::remote {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using json::ordered_json;

// Router and generation are taken in the same call, so the generation compared later belongs to
// the router that will answer.
LanInstance lan_instance(const LanServer& server) {
    return LanInstance{
        [router = server.router](LanRequest request, LanRoad road) -> asio::awaitable<LanResponse> {
            co_return co_await router->route(std::move(request), std::move(road));
        },
        server.generation};
}

namespace {

// RFC 9110 token characters.
bool token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61); bytes from 0x80 up keep their high bit
    // and stay outside the range.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // The loop alone would accept an empty text.
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!token_char(c)) return false;
    return true;
}

bool is_request_uri(std::string_view path) {
    for (unsigned char c : path)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

bool is_header_value(std::string_view value) {
    // Tab and bytes from 0x80 up pass; CR and LF do not, so a value cannot start another header
    // line.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Same length, then every byte.
bool same_generation(std::string_view a, std::string_view b) { return link_token_matches(a, b); }

RelayHttpAnswer plain(unsigned status, std::string_view text) {
    RelayHttpAnswer answer;
    answer.status = status;
    answer.headers["content-type"] = std::string(kPlainText);
    answer.body = std::string(text);
    return answer;
}

RelayHttpAnswer empty(unsigned status) {
    RelayHttpAnswer answer;
    answer.status = status;
    return answer;
}

}  // namespace

asio::awaitable<RelayHttpAnswer> relay_http_answer(const HttpFrame& frame,
                                                   const std::optional<LanInstance>& server,
                                                   std::optional<std::string> relay_origin) {
    if (!server) co_return plain(503, kLanServerOff);
    const std::string_view path = frame.path;
    // A lone "/" passes, while "//host/a" is refused because it could be read as naming a host.
    if (path.empty() || path.front() != '/' || (path.size() > 1 && path.starts_with("//")))
        co_return empty(400);
    // The name is matched without regard to case and the first match decides. A request without
    // this header goes on.
    for (const auto& [name, value] : frame.headers)
        if (util::ascii_iequal(name, kGenerationHeader)) {
            if (!same_generation(value, server->generation)) co_return plain(401, kEarlierPairing);
            break;
        }
    if (!is_token(frame.method) || !is_request_uri(path)) co_return empty(400);
    LanRequest request;
    request.version(11);
    request.method_string(frame.method);
    request.target(path);
    for (const auto& [name, value] : frame.headers) {
        if (!is_token(name) || !is_header_value(value)) co_return empty(400);
        // insert keeps repeated names as separate fields, where set would replace the earlier one.
        request.insert(name, value);
    }
    request.body() = frame.body;
    LanRoad road;
    road.answer_budget = kRelayBodyLimit;
    road.extra_origin = std::move(relay_origin);
    LanResponse response = co_await server->route(std::move(request), std::move(road));
    // The limit itself still fits: 524288 bytes pass, 524289 become a 502. relay_send drops an
    // oversized frame without notice, so this gives the client an answer to read.
    if (response.body().size() > kRelayBodyLimit) {
        RelayHttpAnswer too_large = empty(502);
        too_large.body = std::string(kAnswerTooLarge);
        co_return too_large;
    }
    RelayHttpAnswer answer;
    answer.status = response.result_int();
    // Only these two response headers travel back; others, such as set-cookie, are left behind.
    for (const char* name : {"content-type", "cache-control"}) {
        auto it = response.find(name);
        if (it == response.end()) continue;
        std::string_view value(it->value().data(), it->value().size());
        if (trelvin::http::visible_ascii(value)) answer.headers[name] = std::string(value);
    }
    answer.body = std::move(response.body());
    co_return answer;
}

asio::awaitable<void> serve_relay_http(RelayShared& relay, HttpFrame frame, std::optional<LanInstance> server,
                                       std::optional<std::string> relay_origin) {
    auto answer = co_await relay_http_answer(frame, server, std::move(relay_origin));
    relay_send(relay, http_result_frame(frame.client, frame.id, answer.status, std::move(answer.headers),
                                        answer.body));
}

ordered_json http_result_frame(std::string_view client, const ordered_json& id, unsigned status,
                               ordered_json headers, std::string_view body) {
    ordered_json frame = ordered_json::object();
    frame["client"] = std::string(client);
    frame["id"] = id;
    frame["type"] = "http-result";
    frame["status"] = status;
    frame["headers"] = std::move(headers);
    // Base64 lets the JSON text carry bytes that are not UTF-8; "hi" becomes "aGk=".
    frame["body_b64"] = util::base64_encode(body);
    return frame;
}

}  // namespace trelvin::app::remote
