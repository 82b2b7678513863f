#pragma once
// Real git repositories for tests, under a private home: HOME, an author
// and committer given through the environment, no system-wide git
// configuration and no proxy, so nothing of the person's own git settings
// reaches a test, and a test's git reaches only what it names.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

namespace trelvin::testing {

class GitSandbox {
public:
    GitSandbox();

    const TestHome& home() const { return home_; }
    // An empty folder for the test's repositories.
    const std::filesystem::path& root() const { return root_; }

    // git -C dir args...; a failure fails the test. The trimmed output.
    std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);
    // The same without judging the outcome.
    ChildResult git_result(const std::filesystem::path& dir, const std::vector<std::string>& args);

    // A repository on branch main with one commit of README.
    std::filesystem::path init(const std::string& name);
    std::filesystem::path init_bare(const std::string& name);
    // Writes the file (folders made) and commits it.
    void commit(const std::filesystem::path& repo, const std::string& file, const std::string& text,
                const std::string& message);

private:
    TestHome home_;
    std::filesystem::path root_;
    std::filesystem::path git_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace trelvin::testing
