/*
 * Compares two JSON values recursively. Integers are settled by value, then types must match;
 * arrays go element by element in order, objects by key.
 */
#include "json/equal.hpp"

#include <cstdint>

namespace trelvin::json {

namespace {

bool is_integer(const ordered_json& v) { return v.is_number_integer(); }

bool same_integer(const ordered_json& a, const ordered_json& b) {
    const bool a_unsigned = a.is_number_unsigned();
    const bool b_unsigned = b.is_number_unsigned();
    if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
    // One side is signed, the other unsigned. A negative s is ruled out before the cast, which
    // would turn -1 into 18446744073709551615.
    const auto s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
    const auto u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
    return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

}  // namespace

bool json_equal(const ordered_json& a, const ordered_json& b) {
    // This comes before the type check because signed and unsigned integers differ in type().
    if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && same_integer(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case ordered_json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!json_equal(a[i], b[i])) return false;
            return true;
        }
        case ordered_json::value_t::object: {
            // With equal sizes and no repeated keys, finding all of a's members in b leaves none
            // over in b.
            if (a.size() != b.size()) return false;
            for (const auto& [key, value] : a.items()) {
                const auto other = b.find(key);
                if (other == b.end() || !json_equal(value, *other)) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

}  // namespace trelvin::json
