/*
 * Hashes a whole text through one Fnv1a and formats the value as hexadecimal.
 */
#include "util/fnv1a.hpp"

#include <fmt/format.h>

namespace trelvin::util {

std::string Fnv1a::hex() const { return fmt::format("{:x}", value_); }

std::string fnv1a_hex(std::string_view bytes) {
    Fnv1a h;
    h.update(bytes);
    return h.hex();
}

}  // namespace trelvin::util
