#pragma once
// What the sign-in cache reaches of the rest of the application: the runtime
// whose blocking pool reads the secret store, and the store itself.
#include <memory>

#include "async/runtime.hpp"
#include "secrets/backend.hpp"

namespace trelvin::app::account {

struct AccountServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<secrets::SecretBackend> secrets;
};

}  // namespace trelvin::app::account
