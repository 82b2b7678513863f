#pragma once
// The name lookup of a database host, bounded: libpq and Connector/C look
// a host name up before their connect time-out starts, and a resolver that
// never answers would hold the connect (and its thread) for as long as it
// likes. The lookup runs on a thread of its own; one still running at the
// bound is let go with its thread, and the connect fails at once.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace trelvin::db {

// The numeric addresses of `host` (IPv4 and IPv6 texts, in the resolver's
// order, repeats dropped). A numeric host is given back as it is. Fails
// with CoreError::database when the name is unknown or the lookup is still
// running after `bound`.
Result<std::vector<std::string>> lookup_host(const std::string& host, std::chrono::milliseconds bound);

// Whether `host` names something to look up: not a socket path, not empty,
// not a list, not already an address.
bool host_needs_lookup(const std::string& host);

// What is left of a connect time-out after the lookup that began at
// `started`; at least one second, libpq's and Connector/C's least.
std::chrono::seconds time_left(std::chrono::seconds timeout, std::chrono::steady_clock::time_point started);

// The resolver lookup_host uses: the system's (getaddrinfo) unless a test
// puts another in place. It gives the addresses or an error text.
using Resolver = std::function<std::expected<std::vector<std::string>, std::string>(const std::string&)>;
void set_resolver_for_tests(Resolver resolver);

}  // namespace trelvin::db
