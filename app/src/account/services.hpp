#pragma once
// What the account commands reach of the rest of the application: the
// runtime whose blocking pool reads the secret store, the store itself, and
// the windows' events.
#include <memory>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "secrets/backend.hpp"

namespace trelvin::app::account {

struct AccountServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<secrets::SecretBackend> secrets;
    // Null: the events go nowhere.
    std::shared_ptr<events::EventSink> events;
};

}  // namespace trelvin::app::account
