// Creating worktrees on real repositories: where they land, the background
// jobs, the fetch freshness rule, and an origin that never answers.
#include "git/create_worktree.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "paths/paths.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"
#include "util/clock.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::finish;

// The jobs as the front-end would see them, in the order they were sent.
class Jobs {
public:
    calls::BackgroundReporter reporter() {
        return [this](const calls::BackgroundJob& job) {
            std::lock_guard lock(mutex_);
            sent_.push_back(job);
        };
    }
    // label and state of every event.
    std::vector<std::pair<std::string, std::string>> states() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& job : sent_) out.emplace_back(job.label, job.state);
        return out;
    }
    std::optional<calls::BackgroundJob> final_of(const std::string& label) const {
        std::lock_guard lock(mutex_);
        for (const auto& job : sent_)
            if (job.label == label && job.state != "running") return job;
        return std::nullopt;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<calls::BackgroundJob> sent_;
};

// Accepts connections into its backlog and never says a word.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/shop.git"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Processes whose command line mentions `text` (zombies have none).
std::vector<std::string> processes_mentioning(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string cmdline = testing::slurp(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) found.push_back(cmdline);
    }
    return found;
}

std::vector<std::string> lock_files(const fs::path& git_dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(git_dir))
        if (entry.path().extension() == ".lock") found.push_back(entry.path().string());
    return found;
}

class CreateWorktree : public ::testing::Test {
protected:
    // A repository cloned from a bare origin, as a person's checkout is.
    fs::path clone(const std::string& name) {
        fs::path seed = git_.init(name + "-seed");
        origin_ = git_.init_bare(name + ".git");
        git_.git(seed, {"push", "-q", origin_.string(), "main"});
        git_.git(git_.root(), {"clone", "-q", origin_.string(), name});
        return git_.root() / name;
    }
    std::expected<Space, std::string> create(const fs::path& repo, const std::string& name,
                                             WorktreeTimes times = {}) {
        return finish(rt_, create_tab_worktree(rt_, repo, name, jobs_.reporter(), times));
    }
    // The detached refresh has reported its end.
    bool refreshed(const std::string& base) {
        return testing::eventually([&] {
            return jobs_.final_of("Refreshing " + base + " from origin, for the next tab").has_value();
        });
    }

    testing::GitSandbox git_;
    // Outlives the runtime, whose detached refreshes report to it.
    Jobs jobs_;
    async::Runtime rt_;
    fs::path origin_;
};

TEST_F(CreateWorktree, AWorktreeLandsAtItsPlaceWithItsJobs) {
    fs::path repo = clone("shop");
    // origin moves on after the clone: the new worktree starts from the fetched tip.
    fs::path other = git_.root() / "other";
    git_.git(git_.root(), {"clone", "-q", origin_.string(), "other"});
    git_.commit(other, "news", "n", "news");
    git_.git(other, {"push", "-q", "origin", "main"});
    testing::spit(repo / ".worktreeinclude", ".env\n");
    testing::spit(repo / ".env", "KEY=1\n");

    auto space = create(repo, "feature/login page");
    ASSERT_TRUE(space) << space.error();
    const fs::path folder = paths::data_dir() / "worktrees" / "shop" / "feature-login-page";
    EXPECT_EQ(*space, (Space{"feature/login-page", folder.string(), "feature/login-page", 0, false, false}));
    EXPECT_EQ(git_.git(folder, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/login-page");
    EXPECT_EQ(git_.git(folder, {"log", "-1", "--format=%s"}), "news");
    EXPECT_EQ(testing::slurp(folder / ".env"), "KEY=1\n");

    ASSERT_TRUE(refreshed("main"));
    auto states = jobs_.states();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Fetching main from origin", "running"},
        {"Fetching main from origin", "done"},
        {"Creating the worktree for feature/login-page", "running"},
        {"Creating the worktree for feature/login-page", "done"},
        {"Copying the files .worktreeinclude lists", "running"},
        {"Copying the files .worktreeinclude lists", "done"},
    };
    std::vector<std::pair<std::string, std::string>> own;
    for (auto& s : states)
        if (!s.first.starts_with("Refreshing")) own.push_back(s);
    EXPECT_EQ(own, expected);
    EXPECT_EQ(jobs_.final_of("Refreshing main from origin, for the next tab")->state, "done");

    // The same name again gets the next folder; the branch is git's to refuse.
    auto again = create(repo, "feature/login page");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already exists"), std::string::npos) << again.error();
    EXPECT_FALSE(fs::exists(folder.string() + "-1"));
}

// Files checked out in the same second as their index make git read them
// all again on every diff; the new worktree's index is written again later.
TEST_F(CreateWorktree, TheNewWorktreesIndexIsSettled) {
    fs::path repo = clone("settle");
    auto space = create(repo, "calm");
    ASSERT_TRUE(space) << space.error();
    const fs::path folder = space->path;
    const fs::path index = git_.git(folder, {"rev-parse", "--path-format=absolute", "--git-path", "index"});
    const auto seconds = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
    };
    const auto checked_out = seconds(folder / "README");
    ASSERT_NE(checked_out, 0) << "the seed's file";
    EXPECT_TRUE(testing::eventually([&] { return seconds(index) > checked_out; }));
    EXPECT_EQ(git_.git(folder, {"status", "--porcelain"}), "");
}

TEST_F(CreateWorktree, AFreshFetchHeadStartsNoFetch) {
    fs::path repo = clone("shop");
    git_.git(repo, {"fetch", "-q", "origin", "main"});
    const fs::path fetch_head = repo / ".git" / "FETCH_HEAD";
    ASSERT_TRUE(fs::exists(fetch_head));
    const std::int64_t written = 1'700'000'000;
    const timespec times[2] = {{written, 0}, {written, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, fetch_head.c_str(), times, 0), 0);

    const std::vector<std::pair<int, bool>> cases = {{599, false}, {600, true}, {-5, true}};
    for (const auto& [age, fetches] : cases) {
        util::TestClock clock((written + age) * 1000 + 999);
        util::ScopedClockOverride at(clock);
        auto space = create(repo, "age " + std::to_string(age));
        ASSERT_TRUE(space) << space.error();
        ASSERT_TRUE(refreshed("main"));
        // Let the refresh leave its stamp on FETCH_HEAD before the next case.
        ASSERT_EQ(::utimensat(AT_FDCWD, fetch_head.c_str(), times, 0), 0);
        EXPECT_EQ(jobs_.final_of("Fetching main from origin").has_value(), fetches) << age;
        jobs_.clear();
    }
}

TEST_F(CreateWorktree, AnOriginThatNeverAnswersIsGivenUpOn) {
    fs::path repo = clone("shop");
    SilentListener silent;
    git_.git(repo, {"remote", "set-url", "origin", silent.url()});

    auto space = create(repo, "fix", WorktreeTimes{.refresh_limit = 1s});
    ASSERT_TRUE(space) << space.error();
    EXPECT_EQ(jobs_.final_of("Fetching main from origin")->error,
              "gave up after 3s — starting from what is here");
    // Started from what was here: the remote-tracking main of the clone.
    EXPECT_EQ(git_.git(space->path, {"rev-parse", "HEAD"}), git_.git(repo, {"rev-parse", "origin/main"}));

    ASSERT_TRUE(refreshed("main"));
    EXPECT_EQ(jobs_.final_of("Refreshing main from origin, for the next tab")->error, "timed out after 1s");
    EXPECT_EQ(processes_mentioning(silent.url()), std::vector<std::string>{});
    EXPECT_EQ(processes_mentioning(repo.string()), std::vector<std::string>{});
    EXPECT_EQ(lock_files(repo / ".git"), std::vector<std::string>{});
}

TEST_F(CreateWorktree, WithoutOriginTheJobsFailAndTheWorktreeIsMade) {
    fs::path repo = git_.init("shop");
    git_.git(repo, {"checkout", "-q", "-b", "work"});
    git_.commit(repo, "w", "w", "on work");

    auto space = create(repo, "fix");
    ASSERT_TRUE(space) << space.error();
    auto fetch = jobs_.final_of("Fetching main from origin");
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->state, "failed");
    EXPECT_NE(fetch->error->find("origin"), std::string::npos) << *fetch->error;
    // The local base branch, not the checked-out work branch.
    EXPECT_EQ(git_.git(space->path, {"log", "-1", "--format=%s"}), "first");
    ASSERT_TRUE(refreshed("main"));
    EXPECT_EQ(jobs_.final_of("Refreshing main from origin, for the next tab")->state, "failed");
}

TEST_F(CreateWorktree, ANameOfPunctuationMakesNothing) {
    fs::path repo = clone("shop");
    EXPECT_EQ(create(repo, " !? "), std::unexpected(std::string("A space needs a name.")));
    EXPECT_FALSE(fs::exists(paths::data_dir() / "worktrees"));
    EXPECT_EQ(jobs_.states().size(), 0u);
}

TEST_F(CreateWorktree, BranchWorktreesForLocalRemoteAndRefusedNames) {
    fs::path repo = clone("shop");
    fs::path other = git_.root() / "other";
    git_.git(git_.root(), {"clone", "-q", origin_.string(), "other"});
    git_.git(other, {"checkout", "-q", "-b", "fix"});
    git_.commit(other, "fix", "f", "remote fix");
    git_.git(other, {"push", "-q", "origin", "fix"});
    git_.git(repo, {"fetch", "-q", "origin"});
    git_.git(repo, {"branch", "local-only"});

    auto remote = finish(rt_, create_branch_worktree(repo, "origin/fix"));
    ASSERT_TRUE(remote) << remote.error();
    EXPECT_EQ(*remote, paths::data_dir() / "worktrees" / "shop" / "fix");
    EXPECT_EQ(git_.git(*remote, {"rev-parse", "--abbrev-ref", "HEAD"}), "fix");
    EXPECT_EQ(git_.git(*remote, {"log", "-1", "--format=%s"}), "remote fix");

    auto local = finish(rt_, create_branch_worktree(repo, "local-only"));
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(git_.git(*local, {"rev-parse", "--abbrev-ref", "HEAD"}), "local-only");

    const std::string invalid = "Invalid branch name.";
    for (const std::string name : {"+main", "-x", "origin/-b", "", "..."}) {
        EXPECT_EQ(finish(rt_, create_branch_worktree(repo, name)), std::unexpected(invalid)) << name;
    }
    // Names git itself refuses fail in git's words, and leave no folder.
    for (const std::string name : {"a..b", "has space", "x.lock", "a~b"}) {
        auto refused = finish(rt_, create_branch_worktree(repo, name));
        ASSERT_FALSE(refused) << name;
        EXPECT_NE(refused.error(), invalid) << name;
        EXPECT_FALSE(refused.error().empty()) << name;
    }
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(paths::data_dir() / "worktrees" / "shop"))
        made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"fix", "local-only"}));
}

}  // namespace
}  // namespace trelvin::git
