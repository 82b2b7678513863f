#pragma once
// The ways make_string_in_place (json/writer.hpp) goes, for the tests that
// hold its AVX2 passes to the portable ones.
#include <string>

namespace trelvin::json::detail {

// make_string_in_place without the AVX2 passes it takes where the processor
// has them.
bool make_string_in_place_portable(std::string& text);

}  // namespace trelvin::json::detail
