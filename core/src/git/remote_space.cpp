#include "git/remote_space.hpp"

#include "secrets/secret_store.hpp"

namespace trelvin::git {

ssh::SshWorkspace remote_space_record(const RemoteSpace& space, secrets::SecretBackend& store) {
    ssh::SshWorkspace record;
    record.host = space.host;
    record.root = space.path;
    record.program = "ssh";
    auto password = secrets::ssh_password(store, space.host);
    // With no password the runner uses BatchMode, so a host that wants one
    // fails at once instead of waiting for input.
    if (password && !password->empty()) record.password = std::move(password);
    return record;
}

}  // namespace trelvin::git
