#pragma once
// Values read by toml++ turned into values an edit can write.
#include <toml++/toml.h>

#include "toml/value.hpp"

namespace trelvin::toml {

// Tables come out in toml++'s key order (by the keys' bytes).
Value value_from_node(const ::toml::node& node);

}  // namespace trelvin::toml
