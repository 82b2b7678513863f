#pragma once
// The test sshd of scripts/test as two host aliases: "box" for the key user
// and "pwbox" for the password user, reached through an `ssh` first on PATH
// that keeps to this test's own config while the object lives.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ssh/askpass_channel.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::testing {

inline std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class TestSshHosts {
public:
    // Whether scripts/test started the sshd; without it nothing is set up.
    static bool available() {
        return !env_or_empty("TRELVIN_TEST_SSH_PORT").empty() &&
               !env_or_empty("TRELVIN_TEST_SSH_KEY").empty();
    }

    explicit TestSshHosts(const std::filesystem::path& dir) {
        namespace fs = std::filesystem;
        fs::create_directories(dir);
        fs::copy_file(env_or_empty("TRELVIN_TEST_SSH_KNOWN_HOSTS"), dir / "known_hosts");
        const std::string common =
            "  HostName " + env_or_empty("TRELVIN_TEST_SSH_HOST") + "\n  Port " +
            env_or_empty("TRELVIN_TEST_SSH_PORT") + "\n  UserKnownHostsFile " +
            (dir / "known_hosts").string() +
            "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n  ControlMaster no\n";
        std::string config = "Host box\n" + common + "  User " + env_or_empty("TRELVIN_TEST_SSH_USER") +
                             "\n  IdentityFile " + env_or_empty("TRELVIN_TEST_SSH_KEY") +
                             "\n  IdentitiesOnly yes\n  PasswordAuthentication no\n";
        pw_user = env_or_empty("TRELVIN_TEST_SSH_PW_USER");
        // From a private file: ssh inherits the environment of every test,
        // and the password must reach it only through the helper.
        if (const std::string file = env_or_empty("TRELVIN_TEST_SSH_PASSWORD_FILE"); !file.empty())
            password = slurp(file);
        if (!pw_user.empty())
            config += "Host pwbox\n" + common + "  User " + pw_user +
                      "\n  PubkeyAuthentication no\n  PreferredAuthentications password\n";
        spit(dir / "config", config);
        spit(dir / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F '" + (dir / "config").string() + "' \"$@\"\n");
        fs::permissions(dir / "ssh", fs::perms::owner_all);
        path_ = std::make_unique<ScopedEnv>("PATH", dir.string() + ":" + env_or_empty("PATH"));
    }

    bool has_password_user() const { return !pw_user.empty() && !password.empty(); }

    // The password helper, this project's executable, started on first use;
    // none when it cannot start.
    std::shared_ptr<ssh::AskpassServer> askpass() {
        if (!askpass_) {
            auto started = ssh::AskpassServer::start({.helper_program = bin_path("trelvin").string()});
            if (started) askpass_ = *started;
        }
        return askpass_;
    }

    std::string pw_user, password;

private:
    std::unique_ptr<ScopedEnv> path_;
    std::shared_ptr<ssh::AskpassServer> askpass_;
};

}  // namespace trelvin::testing
