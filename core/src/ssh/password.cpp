#include "ssh/password.hpp"

#include "util/text.hpp"

namespace trelvin::ssh {

std::string ssh_password_entry(std::string_view host) {
    return "ssh.password." + std::string(util::trim(host));
}

Result<void> set_ssh_password(secrets::SecretBackend& secrets, std::string_view host,
                              std::string_view password) {
    const std::string entry = ssh_password_entry(host);
    if (password.empty()) return secrets.remove(entry);
    return secrets.set(entry, password);
}

}  // namespace trelvin::ssh
