/*
 * Fills one key of the caller's record, building the nested object apart and moving it in once
 * both texts are set.
 */
#include "sessions/remote_space_json.hpp"

namespace trelvin::app::sessions {

void write_remote_space(json::ordered_json& record, const std::optional<RemoteSpace>& remote) {
    if (!remote) {
        record["remote"] = nullptr;
        return;
    }
    json::ordered_json entry = json::ordered_json::object();
    entry["host"] = remote->host;
    entry["path"] = remote->path;
    record["remote"] = std::move(entry);
}

}  // namespace trelvin::app::sessions
