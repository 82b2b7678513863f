#pragma once
// A host's SSH password, kept in the secret store under
// "ssh.password.<host>" (the host trimmed of white space).
#include "error/error.hpp"
#include "secrets/backend.hpp"

#include <string>
#include <string_view>

namespace trelvin::ssh {

// The secret entry that holds `host`'s password.
std::string ssh_password_entry(std::string_view host);

// Stores a non-empty password; an empty one removes the entry.
Result<void> set_ssh_password(secrets::SecretBackend& secrets, std::string_view host,
                              std::string_view password);

}  // namespace trelvin::ssh
