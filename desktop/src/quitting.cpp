/*
 * Acts on the Exit event alone; other run events pass through unchanged.
 */
#include "quitting.hpp"

#include "db/tunnel.hpp"

namespace trelvin::desktop {

void quit_app(const AppHandle&, RunEvent& event) {
    if (event.kind == RunEvent::Kind::Exit) db::kill_tunnel_children();
}

}  // namespace trelvin::desktop
