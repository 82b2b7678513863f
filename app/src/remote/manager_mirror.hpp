#pragma once
// The latest manager view the front-end published with the UI event
// "manager", kept for the local web server's state and the phones. Its
// mutex is held only to copy or replace the value.
#include <mutex>
#include <optional>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::app::remote {

class ManagerMirror {
public:
    // A copy; none until the first "manager" event.
    std::optional<json::ordered_json> remote_state() const;
    void replace(json::ordered_json value);

private:
    mutable std::mutex mutex_;  // "manager mirror"
    std::optional<json::ordered_json> value_;
};

// {on, planning, jobs ← tasks} of the payload object, each null when
// missing (all three when the payload is not an object).
json::ordered_json mirror_of(const json::ordered_json& payload);

// The listener of "manager": payload text that is not JSON is ignored.
void on_manager_event(ManagerMirror& mirror, std::string_view payload);

}  // namespace trelvin::app::remote
