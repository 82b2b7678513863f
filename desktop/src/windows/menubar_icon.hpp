#pragma once
// The picture of the main menu-bar icon: a 44 x 44 PNG with an alpha
// channel, drawn in black so that a menu bar may recolour it.
#include <cstdint>
#include <span>

namespace trelvin::desktop {

std::span<const std::uint8_t> menubar_icon_png();

}  // namespace trelvin::desktop
