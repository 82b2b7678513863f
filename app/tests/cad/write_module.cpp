// Writes the embedded building-block module to the path given, so the
// Python tests check the very bytes the application writes.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cad/trelvin_bim_text.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path>\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path(), ec);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const auto& text = trelvin::app::cad::kTrelvinBimText;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
