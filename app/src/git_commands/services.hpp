#pragma once
// What the GitHub commands reach of the rest of the application: the
// runtime, the events the browser sign-in sends, the [github] settings in
// force and the secret store that keeps the token.
#include <memory>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/config_in_force.hpp"

namespace trelvin::app::git_commands {

struct GithubServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::ConfigInForce> config;
    std::shared_ptr<secrets::SecretStore> secrets;
};

}  // namespace trelvin::app::git_commands
