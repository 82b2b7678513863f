#pragma once
// The default window icon: one 512 × 512 RGBA image held in the program.
#include <cstdint>
#include <vector>

namespace trelvin::desktop {

struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Drawn from a few shapes rather than stored as 1 MiB of pixels.
WindowIcon default_window_icon();

}  // namespace trelvin::desktop
