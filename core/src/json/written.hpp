#pragma once
// A value that stands for JSON text written already: a list of thousands of
// records answered from a kept text rather than rebuilt as a tree each
// call. write_compact puts the text in as it is (it must be compact JSON);
// other writers, and whoever needs the value itself, take `expand_written`
// first.
#include <string>

#include "json/value.hpp"

namespace trelvin::json {

ordered_json written_json(std::string text);
bool is_written_json(const ordered_json& value);
// The tree of a value made by written_json (null when its text does not
// read); any other value as it is.
ordered_json expand_written(ordered_json value);

}  // namespace trelvin::json
