#pragma once
// The names by which this machine and its person could be recognised in a
// shared text, gathered anew for every share.
#include <string>
#include <string_view>
#include <vector>

#include "sharing/scrubber.hpp"

namespace trelvin::app::sharing {

// The login name, the host name without its ".local" endings, and each
// configured connection's name, hosts, users and database; longest value
// first, equal lengths in that order. Whatever cannot be read adds nothing.
std::vector<LocalIdentifier> local_identifiers();

// A node name as listed: invalid UTF-8 becomes U+FFFD and every ".local" at
// its end goes; it may come out empty.
std::string machine_name(std::string_view node_name);

// HOME when set and valid UTF-8, else empty: the home folder handed to the
// scrubber.
std::string home_text();

}  // namespace trelvin::app::sharing
