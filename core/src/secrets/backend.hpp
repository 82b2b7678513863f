#pragma once
// Anything that holds named text secrets: the system keyring, and the secret
// store that keeps its entries in a sealed file. The first two operations
// are all a sealed file needs to keep its key.
//
// All three are synchronous and may block on the disk and on D-Bus; callers
// on the async runtime go through secrets/async.hpp.
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace trelvin::secrets {

class SecretBackend {
public:
    virtual ~SecretBackend() = default;

    // The entry's value, or none when there is no such entry.
    virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
    // Stores the value under the name, replacing an older one.
    virtual Result<void> set(std::string_view name, std::string_view value) = 0;
    // Removes the entry; removing one that does not exist succeeds.
    // (The operation called delete; that word is taken in C++.)
    virtual Result<void> remove(std::string_view name) = 0;
};

}  // namespace trelvin::secrets
