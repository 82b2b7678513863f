#include "testing/git_repo.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "process/command.hpp"
#include "util/text.hpp"

namespace trelvin::testing {

namespace fs = std::filesystem;

GitSandbox::GitSandbox() {
    const std::pair<const char*, const char*> vars[] = {
        {"GIT_AUTHOR_NAME", "Test Author"},
        {"GIT_AUTHOR_EMAIL", "author@example.com"},
        {"GIT_COMMITTER_NAME", "Test Author"},
        {"GIT_COMMITTER_EMAIL", "author@example.com"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_DIR", nullptr},
        {"GIT_WORK_TREE", nullptr},
        {"GIT_INDEX_FILE", nullptr},
        {"http_proxy", nullptr},
        {"https_proxy", nullptr},
        {"HTTP_PROXY", nullptr},
        {"HTTPS_PROXY", nullptr},
        {"all_proxy", nullptr},
        {"ALL_PROXY", nullptr},
    };
    for (const auto& [name, value] : vars) env_.push_back(std::make_unique<ScopedEnv>(name, value));
    root_ = home_.root() / "repos";
    fs::create_directories(root_);
    auto git = process::resolve_program("git", process::Environment::current());
    git_ = git ? fs::path(*git) : fs::path("/usr/bin/git");
}

ChildResult GitSandbox::git_result(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto ran = run_child(git_, all);
    if (!ran) {
        ADD_FAILURE() << "git could not start: " << ran.error().message();
        return {};
    }
    return *ran;
}

std::string GitSandbox::git(const fs::path& dir, const std::vector<std::string>& args) {
    ChildResult r = git_result(dir, args);
    if (r.exit_code != 0) {
        std::string line;
        for (const auto& a : args) line += " " + a;
        ADD_FAILURE() << "git" << line << " in " << dir << " failed: " << r.err;
    }
    return std::string(util::trim(r.out));
}

fs::path GitSandbox::init(const std::string& name) {
    fs::path repo = root_ / name;
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    commit(repo, "README", "hello\n", "first");
    return repo;
}

fs::path GitSandbox::init_bare(const std::string& name) {
    fs::path repo = root_ / name;
    fs::create_directories(repo);
    git(repo, {"init", "-q", "--bare", "-b", "main"});
    return repo;
}

void GitSandbox::commit(const fs::path& repo, const std::string& file, const std::string& text,
                        const std::string& message) {
    fs::path path = repo / file;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    git(repo, {"add", "--", file});
    git(repo, {"commit", "-q", "-m", message});
}

}  // namespace trelvin::testing
