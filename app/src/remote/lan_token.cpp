/*
 * Makes the per-start secrets and checks what a request presents against them. A request's token
 * is taken from its header or, failing that, from its query string through query_value, and
 * link_token_matches then compares it with the server's own.
 */
#include "remote/lan_token.hpp"

#include "crypto/random.hpp"
#include "http/serving.hpp"
#include "util/hex.hpp"

namespace trelvin::app::remote {

namespace http = boost::beast::http;

std::string new_link_token() { return util::hex_encode(crypto::random_bytes(32)); }

std::string new_server_generation() { return util::hex_encode(crypto::random_bytes(8)); }

// The result is a view into `query`, so it lives no longer than that text, and percent escapes
// stay undecoded. For "a=1&t=xy" and "t", the first pass drops "a=1&" and the second returns "xy".
std::string_view query_value(std::string_view query, std::string_view name) {
    while (true) {
        const auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // The size test comes first so that indexing just past the name stays in bounds.
        if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
            return piece.substr(name.size() + 1);
        if (amp == std::string_view::npos) return {};
        query.remove_prefix(amp + 1);
    }
}

namespace {

std::string_view trim_white(std::string_view text) {
    auto white = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string presented_token(const http::fields& headers, std::string_view query) {
    if (auto field = headers.find(http::field::authorization); field != headers.end()) {
        std::string_view value(field->value().data(), field->value().size());
        // The scheme match is case-sensitive. Once it succeeds the query is not consulted, even if
        // the trimmed token is empty.
        if (trelvin::http::visible_ascii(value) && value.size() >= 7 && value.starts_with("Bearer "))
            return std::string(trim_white(value.substr(7)));
    }
    return std::string(query_value(query, "t"));
}

bool link_token_matches(std::string_view presented, std::string_view link_token) {
    if (presented.size() != link_token.size()) return false;
    unsigned char differ = 0;
    // Differences gather in one byte instead of returning at the first mismatch, which would let
    // timing reveal how long a matching prefix is.
    for (std::size_t i = 0; i < presented.size(); ++i)
        differ |= static_cast<unsigned char>(presented[i] ^ link_token[i]);
    return differ == 0;
}

}  // namespace trelvin::app::remote
