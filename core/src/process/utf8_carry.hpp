#pragma once
// Streaming UTF-8 decoding of child output. Reads cut the byte stream
// anywhere, so a character split across two reads must wait for its second
// half instead of turning into replacement characters.
#include <string>
#include <string_view>

namespace trelvin::process {

class Utf8Carry {
public:
    // The longest decodable prefix of the carried bytes plus `chunk`, as valid
    // UTF-8; each invalid sequence becomes one U+FFFD. A trailing sequence
    // that is valid so far but incomplete is kept for the next call.
    std::string feed(std::string_view chunk);
    // End of input: a carried incomplete sequence becomes U+FFFD.
    std::string finish();
    bool has_pending() const { return !pending_.empty(); }

private:
    std::string pending_;  // at most 3 bytes
};

}  // namespace trelvin::process
