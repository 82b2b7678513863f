/*
 * Puts a folder of the test's own at the front of PATH, and can fill it with an ssh script that
 * runs the real client against a server described by environment variables. The constructor
 * changes PATH, ssh() writes the script, and the destructor puts the old value back. Until ssh()
 * is called the folder holds no such program, so a lookup falls through to the rest of PATH.
 */
#include "testing/test_sshd.hpp"

#include <cstdlib>
#include <fstream>

namespace trelvin::testing {
namespace {

namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The temporary stream closes at the end of its statement, so the text is written out before the
// mode changes and before a script can be run.
void write_file(const fs::path& p, const std::string& text, fs::perms perms) {
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

}  // namespace

SshOnPath::SshOnPath() : old_path_(env_or_empty("PATH")) {
    ::setenv("PATH", (dir().string() + ":" + old_path_).c_str(), 1);
}

SshOnPath::~SshOnPath() { ::setenv("PATH", old_path_.c_str(), 1); }

void SshOnPath::ssh(const std::string& body) {
    write_file(dir() / "ssh", "#!/bin/bash\n" + body, fs::perms::owner_all);
}

std::optional<config::SshConfig> use_test_sshd(SshOnPath& path) {
    if (env_or_empty("TRELVIN_TEST_SSH_PORT").empty() || env_or_empty("TRELVIN_TEST_SSH_KEY").empty())
        return std::nullopt;
    const std::string alias = "trelvin-test-db";
    const fs::path config = path.dir() / "config";
    // IdentitiesOnly keeps keys from an agent out, so the login rests on the one key named here.
    // Port and user are not in this file: they go back to the caller in the SshConfig.
    write_file(config,
               "Host " + alias + "\n  HostName " + env_or_empty("TRELVIN_TEST_SSH_HOST") +
                   "\n  UserKnownHostsFile " + env_or_empty("TRELVIN_TEST_SSH_KNOWN_HOSTS") +
                   "\n  GlobalKnownHostsFile /dev/null\n  IdentityFile " +
                   env_or_empty("TRELVIN_TEST_SSH_KEY") +
                   "\n  IdentitiesOnly yes\n  PasswordAuthentication no\n  LogLevel ERROR\n",
               fs::perms::owner_read | fs::perms::owner_write);
    // ssh reads ~/.ssh of the account, not $HOME: the wrapper keeps it to
    // this configuration.
    path.ssh("exec /usr/bin/ssh -F '" + config.string() + "' \"$@\"\n");
    return config::SshConfig{alias,
                             static_cast<std::uint16_t>(std::stoi(env_or_empty("TRELVIN_TEST_SSH_PORT"))),
                             env_or_empty("TRELVIN_TEST_SSH_USER")};
}

}  // namespace trelvin::testing
