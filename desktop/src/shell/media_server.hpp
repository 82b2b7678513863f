#pragma once
// The web engine's media player takes its sources only over http, https and
// blob: a video in the asset scope cannot play from the asset scheme. So the
// shell also serves the scope on a loopback port, to the media player alone:
// the base address holds a random key that only the application's top
// frames are given, requests for another host are refused (a name rebound to
// the loopback address), and each answer is the asset scheme's own
// (`answer_local_file`: the scope, Range, 206 and 416), streamed from disk.
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "assets/scope.hpp"
#include "shell/gobject.hpp"

namespace trelvin::shell {

// The page global that holds the base address: a video's address is the base
// followed by its absolute path, percent-encoded.
inline constexpr std::string_view kMediaBaseGlobal = "__TRELVIN_MEDIA_BASE__";

class MediaServer {
public:
    // Listens on 127.0.0.1 at a port the system picks.
    static std::expected<std::unique_ptr<MediaServer>, std::string> start(
        std::shared_ptr<const desktop::AssetScope> scope);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // "http://127.0.0.1:<port>", for the page's media-src.
    const std::string& origin() const { return origin_; }
    // The origin, then "/<key>", without a final slash.
    const std::string& base() const { return base_; }

private:
    MediaServer() = default;
    GRef<GSocketService> service_;
    std::string origin_, base_;
};

}  // namespace trelvin::shell
