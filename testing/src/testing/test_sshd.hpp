#pragma once
// The `ssh` a component finds on PATH, made by the test: while an SshOnPath
// lives, PATH starts with a folder of its own holding the `ssh` script the
// test writes, such as one that reaches the test sshd of scripts/test
// (TRELVIN_TEST_SSH_*).
#include <filesystem>
#include <optional>
#include <string>

#include "config/connection.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::testing {

class SshOnPath {
public:
    SshOnPath();
    ~SshOnPath();
    SshOnPath(const SshOnPath&) = delete;
    SshOnPath& operator=(const SshOnPath&) = delete;

    // Writes `body` as the script of `ssh`, after its "#!/bin/bash" line.
    void ssh(const std::string& body);
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_{"trelvin-ssh-path"};
    std::string old_path_;
};

// Makes `path`'s ssh the real one, configured with the test's key and known
// hosts for the host alias of the hop it answers; nothing when the test
// sshd is not running here.
std::optional<config::SshConfig> use_test_sshd(SshOnPath& path);

}  // namespace trelvin::testing
