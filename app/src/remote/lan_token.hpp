#pragma once
// The local web server's link token: made at every start, presented by a
// request in its Authorization header or its `t` query parameter, and
// compared in time that depends only on the length.
#include <boost/beast/http/fields.hpp>

#include <string>
#include <string_view>

namespace trelvin::app::remote {

// 32 random bytes as 64 lower-case hex digits.
std::string new_link_token();
// 8 random bytes as 16 lower-case hex digits.
std::string new_server_generation();

// The value of the first piece of `query` (split at "&") that begins with
// `name` and "=", unchanged; empty when none does.
std::string_view query_value(std::string_view query, std::string_view name);

// "Bearer " and a token in the first Authorization header decides; else the
// query's `t`; else empty.
std::string presented_token(const boost::beast::http::fields& headers, std::string_view query);

// Lengths first; then every byte, never stopping early.
bool link_token_matches(std::string_view presented, std::string_view link_token);

}  // namespace trelvin::app::remote
