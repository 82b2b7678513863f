#pragma once
// The whole content of a file, for comparing in a test; empty when it
// cannot be read.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace trelvin::testing {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace trelvin::testing
