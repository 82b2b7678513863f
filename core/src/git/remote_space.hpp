#pragma once
// A tab's folder on another machine, and the record the SSH runner takes to
// reach it, with the password the person saved for the host.
#include <string>

#include "secrets/backend.hpp"
#include "ssh/remote.hpp"

namespace trelvin::git {

struct RemoteSpace {
    std::string host{};  // the SSH destination as entered
    std::string path{};  // the folder there
    bool operator==(const RemoteSpace&) const = default;
};

// Host and folder as given, the program "ssh", and the host's saved password
// (an empty one counts as none). Reads the store, so it blocks like it.
ssh::SshWorkspace remote_space_record(const RemoteSpace& space, secrets::SecretBackend& store);

}  // namespace trelvin::git
