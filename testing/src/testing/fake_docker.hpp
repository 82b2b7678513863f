#pragma once
// A `docker` program of the test's own, first on PATH while the object
// lives: the discovery of local databases runs it instead of the real one.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/scoped_env.hpp"

namespace trelvin::testing {

class FakeDocker {
public:
    // Puts `folder` (made when missing) first on PATH; docker fails until
    // run() says otherwise.
    explicit FakeDocker(std::filesystem::path folder)
        : folder_((std::filesystem::create_directories(folder), std::move(folder))),
          path_("PATH", folder_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
        run("exit 1\n");
    }

    // From now on docker runs `body` as a shell script.
    void run(const std::string& body) {
        std::ofstream(folder_ / "docker", std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(folder_ / "docker", std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    ScopedEnv path_;
};

}  // namespace trelvin::testing
