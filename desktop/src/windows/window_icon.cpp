#include "windows/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace trelvin::desktop {
namespace {

constexpr int kSize = 512;

// Signed distance to a rounded rectangle centred at (cx, cy).
double rounded_box(double x, double y, double cx, double cy, double half_w, double half_h, double radius) {
    const double qx = std::abs(x - cx) - half_w + radius;
    const double qy = std::abs(y - cy) - half_h + radius;
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    // Not std::hypot: its care for overflow took most of the 10 ms that
    // drawing the icon cost every start, and these lengths stay below 1000.
    const double outside = std::sqrt(ox * ox + oy * oy);
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

// Nearest for the channel values here, which are never negative.
std::uint8_t channel(double value) { return static_cast<std::uint8_t>(value + 0.5); }

}  // namespace

WindowIcon default_window_icon() {
    WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(static_cast<std::size_t>(kSize) * kSize * 4)};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double tile = coverage(rounded_box(px, py, 256, 256, 232, 232, 104));
            // The letter T: a bar and a stem.
            const double bar = rounded_box(px, py, 256, 168, 136, 34, 18);
            const double stem = rounded_box(px, py, 256, 292, 36, 138, 18);
            const double glyph = coverage(std::min(bar, stem));
            const double t = py / kSize;
            const double r = 0x3b + (0x1c - 0x3b) * t, g = 0x5b + (0x2f - 0x5b) * t,
                         b = 0xdb + (0x8a - 0xdb) * t;
            auto* p = &icon.rgba[(static_cast<std::size_t>(y) * kSize + x) * 4];
            p[0] = channel(r + (255 - r) * glyph);
            p[1] = channel(g + (255 - g) * glyph);
            p[2] = channel(b + (255 - b) * glyph);
            p[3] = channel(255 * tile);
        }
    }
    return icon;
}

}  // namespace trelvin::desktop
