#pragma once
// Taking elements out of an array and adding one at its end, in place in the
// text of a key-value line, so that the array keeps its layout: an element
// alone on its line goes or comes as a whole line; elements sharing a line
// are separated by ", ".
#include <cstddef>
#include <string>
#include <string_view>

#include "toml/scan.hpp"

namespace trelvin::toml::detail {

void remove_array_element(std::string& text, const ArrayLayout& array, std::size_t index);

void append_array_element(std::string& text, const ArrayLayout& array, std::string_view value);

}  // namespace trelvin::toml::detail
