#pragma once
// FNV-1a 64: the hash the notes index names its files by and tells changed
// notes by, written in lower-case hexadecimal without leading zeros.
#include <cstdint>
#include <string>
#include <string_view>

namespace trelvin::util {

// Fed in pieces; the pieces together hash as one text.
class Fnv1a {
public:
    void update(std::string_view bytes) {
        for (const char c : bytes) {
            value_ ^= static_cast<unsigned char>(c);
            value_ *= 1099511628211ULL;
        }
    }
    std::uint64_t value() const { return value_; }
    std::string hex() const;

private:
    std::uint64_t value_ = 14695981039346656037ULL;
};

std::string fnv1a_hex(std::string_view bytes);

}  // namespace trelvin::util
