#pragma once
// Agent names: how new tabs are named and how a name written by an agent or
// the person finds its tab. Names compare without regard to ASCII case.
#include <set>
#include <string>
#include <string_view>

namespace trelvin::app::sessions {

// "agent-N" for the smallest N from 1 that is in neither set; both sets
// hold lower-cased names.
std::string first_free_agent_name(const std::set<std::string>& taken, const std::set<std::string>& pending);

// A reference as written ("@@Agent-2 "): trimmed of white space, then every
// leading at sign dropped.
std::string_view tab_reference(std::string_view text);

// Equal length and equal bytes after ASCII lower-casing.
bool same_agent_name(std::string_view a, std::string_view b);

}  // namespace trelvin::app::sessions
