#pragma once
// A value that stands for JSON text written already: a list of thousands of
// records answered from a kept text rather than rebuilt as a tree each
// call. write_compact puts the text in as it is (it must be compact JSON);
// other writers, and whoever needs the value itself, take `expand_written`
// first.
#include <cstdint>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace trelvin::json {

ordered_json written_json(std::string text);
// The same from the text's bytes, taken without a copy.
ordered_json written_json(std::vector<std::uint8_t> bytes);
bool is_written_json(const ordered_json& value);
// The tree of a value made by written_json (null when its text does not
// read); any other value as it is.
ordered_json expand_written(ordered_json value);

}  // namespace trelvin::json
