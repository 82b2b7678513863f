#pragma once
// What the skill commands reach of the rest of the application: the tabs
// (for their project folders), the configuration in force, which they read
// and reload, and the secret store a reload reads with.
#include <memory>

#include "async/runtime.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/config_in_force.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::skills {

struct SkillServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<sessions::SessionsManager> sessions;
    std::shared_ptr<sessions::ConfigInForce> config;
    std::shared_ptr<secrets::SecretStore> secrets;
};

}  // namespace trelvin::app::skills
