#pragma once
// Reading a Policy out of a TOML value already parsed with toml++: the one
// set of field rules for .trelvin/policy.toml and config.toml's [policy].
#include <toml++/toml.h>

#include <expected>
#include <string>

#include "sql/policy.hpp"

namespace trelvin::sql {

// `node` is the value of a `policy` key. Each of the three keys is
// optional, other keys are ignored; a value of the wrong type is an error
// text naming the key, the line and the column.
std::expected<Policy, std::string> read_policy_table(const toml::node& node);

}  // namespace trelvin::sql
