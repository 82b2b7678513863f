#pragma once
// URLs read the way browsers and most language runtimes read them (the
// WHATWG URL syntax), for the schemes that syntax calls non-special, which
// every database scheme is. Projects write database URLs by hand into
// environment files, often with unencoded characters that a strict RFC 3986
// reader refuses but every other tool accepts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::db {

// The parts of a parsed URL in their serialized (percent-encoded) form. The
// query and the fragment are not kept.
struct WhatwgUrl {
    std::string scheme;  // lower case
    std::string username;
    std::string password;
    // Absent for a URL without "//"; empty for an empty authority; an IPv6
    // literal in its compressed form between brackets.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;  // the pathname: "/a/b", "" or an opaque path
};

// None when the text is no valid URL, or when its scheme is one of the
// special ones (http, https, ws, wss, ftp, file), which follow other rules
// and never name a database.
std::optional<WhatwgUrl> parse_non_special_url(std::string_view input);

}  // namespace trelvin::db
