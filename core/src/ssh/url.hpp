#pragma once
// Percent-encoding of one URL path segment or query value.
#include <string>
#include <string_view>

namespace trelvin::ssh {

// Letters, digits and - . _ ~ stay; every other byte (each byte of a
// multi-byte character too) becomes %XX in upper-case hex. "a b/c~" gives
// "a%20b%2Fc~".
std::string encode_url_component(std::string_view text);

}  // namespace trelvin::ssh
