/*
 * Encodes an 8-bit RGB image row by row through libpng into a string, with pixels from a small
 * seeded generator, so equal arguments give equal pixels.
 */
#pragma once
// Real PNG files for tests and benchmarks, written by libpng: a picture of
// the given size whose pixels vary, so the file does not shrink to nothing.
#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace trelvin::testing {

inline std::string png_file(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) throw std::runtime_error("libpng would not start");
    std::string out;
    // libpng reports an error by jumping back here, where setjmp then returns non-zero.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    // Unsigned arithmetic wraps, so any seed works. Seed 0 starts the state at 1; the first step
    // makes it 1103527590, whose top byte is 65. The state carries on from row to row, so rows
    // differ.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (auto& b : row) {
            state = state * 1103515245u + 12345u;
            // The top byte is taken because the lowest byte of this generator repeats every 256
            // steps.
            b = static_cast<png_byte>(state >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace trelvin::testing
