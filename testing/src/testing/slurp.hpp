#pragma once
// Whole-file reads and writes for tests: slurp gives the content (empty
// when it cannot be read), spit replaces it.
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

inline void spit(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace trelvin::testing
