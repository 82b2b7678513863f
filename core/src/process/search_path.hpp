#pragma once
// The PATH that the system gives to the programs it starts for agents (and
// that MCP servers, database tools, checks and npm runs get too), and the program
// search on it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::process {

// The process's PATH followed by the folders where node version managers and
// user installs put their programs. Empty and relative entries are dropped:
// they name the current folder, where an agent could plant a program of the
// same name. When an added folder itself holds ':' the plain (cleaned) PATH is
// returned.
std::string extended_path();

// The first regular file (links followed; execute permission not tested) named
// `name` in a folder of extended_path().
std::optional<std::string> find_program(std::string_view name);

}  // namespace trelvin::process
