#pragma once
// What the settings export reaches: the runtime for its file reads, the
// secret store holding the connection store's key, the spend caps in force
// and a clock for the export date. The application fills it per call.
#include <chrono>
#include <functional>
#include <memory>

#include "async/runtime.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/spend.hpp"

namespace trelvin::app::settings_backup {

struct BackupServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<secrets::SecretStore> secrets;
    std::function<sessions::Caps()> current_caps;
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};

}  // namespace trelvin::app::settings_backup
