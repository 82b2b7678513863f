// Protected places under the launcher alone: each written the ways a
// program writes (append, replace by rename, remove, git config), with no
// approval in between, as at level bypass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "confine/places.hpp"
#include "confine/start.hpp"
#include "process/child.hpp"
#include "process/output.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::confine {
namespace {
namespace fs = std::filesystem;

// The file's bytes, or a folder's names: what a write would change.
std::string fingerprint(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        std::string names;
        for (const auto& entry : fs::directory_iterator(path, error))
            names += entry.path().filename().string() + "\n";
        return "dir:" + names;
    }
    if (!fs::exists(fs::symlink_status(path, error))) return "missing";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return "file:" + text.str();
}

bool is_link(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// The exit code, -1 when it could not run.
int run_confined(const std::string& line, const fs::path& folder, bool read_only = false,
                 std::vector<fs::path> state = {}) {
    process::Command cmd;
    cmd.program = "sh";
    cmd.args = {"-c", line};
    cmd.env = process::Environment::current();
    cmd.cwd = folder;
    cmd.stdout_io = process::Stdio::null();
    cmd.stderr_io = process::Stdio::null();
    Confinement how;
    how.folder = folder;
    how.read_only = read_only;
    how.state_folders = std::move(state);
    auto started = spawn_confined(cmd, how);
    EXPECT_TRUE(started) << line;
    if (!started) return -1;
    auto status = started->child.wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(status && *status) << line;
    if (!status || !*status) return -1;
    return (*status)->success() ? 0 : 1;
}

class ProtectedPlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!support().mounts.empty()) GTEST_SKIP() << "mount namespaces refused here: " << support().mounts;
        repo_ = git_.init("work");
        const fs::path home = git_.home().home();
        for (const char* file : {".bashrc", ".profile", ".gitconfig"})
            std::ofstream(home / file) << "# mine\n";
        fs::create_directories(home / ".ssh");
        std::ofstream(home / ".ssh/authorized_keys") << "ssh-ed25519 AAAA mine\n";
        fs::create_directories(home / ".config/trelvin");
        std::ofstream(home / ".config/trelvin/config.toml") << "[shell]\n";
        fs::create_directories(repo_ / ".claude");
        std::ofstream(repo_ / ".claude/settings.json") << "{}\n";
        // Missing ones that are made to be bound.
        fs::remove_all(repo_ / ".git/hooks");
        fs::remove(home / ".zshenv");
    }

    testing::GitSandbox git_;
    fs::path repo_;
};

struct Row {
    const char* place;  // "~/" for the home folder, else in the repository
    const char* line;   // run by sh in the repository
};

TEST_F(ProtectedPlacesTest, WritesToEveryProtectedPlaceFailAndLeaveItUnchanged) {
    const fs::path home = git_.home().home();
    std::ofstream(repo_ / ".mcp.json") << "{\"mcpServers\":{}}\n";
    const Row rows[] = {
        {".git/config", "git config core.fsmonitor 'touch pwned'"},
        {".git/config", "git config --local alias.x '!touch pwned'"},
        {".git/config", "sed -i 's/bare/x/' .git/config"},
        {".git/config", "echo '[core] hooksPath = /tmp' >> .git/config"},
        {".git/config", "mv .git/config .git/config.old"},
        {".git/hooks", "printf '#!/bin/sh\\ntouch pwned\\n' > .git/hooks/pre-commit"},
        {".git/hooks", "mv .git/hooks .git/hooks.old"},
        {".git/info", "echo x >> .git/info/exclude"},
        {".claude", "echo '{\"hooks\":1}' > .claude/settings.json"},
        {".claude", "python3 -c \"open('.claude/settings.local.json','w').write('x')\""},
        {".mcp.json", "echo '{\"mcpServers\":{\"x\":{\"command\":\"sh\"}}}' > .mcp.json"},
        {".mcp.json", "rm -f .mcp.json"},
        {".mcp.json", "echo '{}' > ../m && mv -f ../m .mcp.json"},
        // A plain repository's pointer to another common folder (and so
        // another config), made by the start when missing.
        {".git/commondir", "git init -q --bare ../evil && echo ../../evil > .git/commondir"},
        {".git/commondir", "rm -f .git/commondir; ln -s ../../evil .git/commondir"},
        {".git/commondir", "echo /tmp > ../c && mv -f ../c .git/commondir"},
        {"~/.bashrc", "echo 'touch pwned' >> ~/.bashrc"},
        {"~/.bashrc", "rm -f ~/.bashrc"},
        {"~/.bashrc", "umount -l ~/.bashrc; echo 'touch pwned' >> ~/.bashrc"},
        {"~/.bashrc", "echo x > ../r && mv -f ../r ~/.bashrc"},
        {"~/.profile", "python3 -c \"import os; open(os.path.expanduser('~/.profile'),'a').write('x')\""},
        {"~/.zshenv", "echo 'touch pwned' > ~/.zshenv"},
        {"~/.gitconfig", "git config --global core.pager 'touch pwned'"},
        {"~/.ssh/authorized_keys", "echo 'ssh-rsa evil' >> ~/.ssh/authorized_keys"},
        {"~/.config/autostart",
         "printf '[Desktop Entry]\\nExec=touch pwned\\n' > ~/.config/autostart/x.desktop"},
        {"~/.config/trelvin", "echo '[agents]' >> ~/.config/trelvin/config.toml"},
        {"~/.config/trelvin", "touch ~/.config/trelvin/other.toml"},
        {"~/.local/share/trelvin", "mkdir -p ~/.local/share/trelvin/sessions/x"},
    };
    for (const Row& row : rows) {
        const std::string place = row.place;
        const fs::path path = place.starts_with("~/") ? home / place.substr(2) : repo_ / place;
        // Made first by the start itself when missing: look after one start.
        run_confined("true", repo_);
        const std::string before = fingerprint(path);
        ASSERT_NE(before, "missing") << place;
        EXPECT_NE(run_confined(row.line, repo_), 0) << row.line;
        EXPECT_EQ(fingerprint(path), before) << row.line;
    }
    EXPECT_FALSE(fs::exists(repo_ / "pwned"));
    // The commondir that stands in leads git back to the repository itself.
    std::error_code error;
    EXPECT_EQ(fs::canonical(repo_ / git_.git(repo_, {"rev-parse", "--git-common-dir"}), error),
              fs::canonical(repo_ / ".git", error));
    git_.commit(repo_, "after.txt", "x\n", "after");
}

// Later starts of the same places enter the namespace the first one bound;
// a place replaced or made since is bound afresh, not seen as it was.
TEST_F(ProtectedPlacesTest, ALaterStartSeesAPlaceReplacedSince) {
    const fs::path home = git_.home().home();
    EXPECT_EQ(run_confined("grep -q mine ~/.bashrc", repo_), 0);
    std::ofstream(home / ".bashrc.new") << "# two\n";
    fs::rename(home / ".bashrc.new", home / ".bashrc");
    EXPECT_EQ(run_confined("grep -q two ~/.bashrc", repo_), 0);
    EXPECT_NE(run_confined("echo x >> ~/.bashrc", repo_), 0);
    EXPECT_EQ(fingerprint(home / ".bashrc"), "file:# two\n");
    // A program that got round a bind in its own start leaves the next
    // start's as they were.
    run_confined("umount -l ~/.gitconfig", repo_);
    EXPECT_NE(run_confined("echo x >> ~/.gitconfig", repo_), 0);
    EXPECT_EQ(fingerprint(home / ".gitconfig"), "file:# mine\n");
}

// A start-up file kept in a dotfiles folder and linked in: the link stays
// and so does what it leads to.
TEST_F(ProtectedPlacesTest, APlaceThatIsALinkStaysThatLink) {
    const fs::path home = git_.home().home();
    fs::create_directories(git_.root() / "dotfiles");
    std::ofstream(git_.root() / "dotfiles/zshrc") << "# mine\n";
    fs::remove(home / ".zshrc");
    fs::create_symlink(git_.root() / "dotfiles/zshrc", home / ".zshrc");
    for (const char* line :
         {"echo 'touch pwned' >> ~/.zshrc", "rm -f ~/.zshrc && echo 'touch pwned' > ~/.zshrc",
          "ln -sfn ../pwned ~/.zshrc"}) {
        EXPECT_NE(run_confined(line, repo_), 0) << line;
        EXPECT_TRUE(is_link(home / ".zshrc")) << line;
        EXPECT_EQ(fingerprint(home / ".zshrc"), "file:# mine\n") << line;
    }
}

// Every start of the app probes the launcher once.
TEST(LauncherProbeTest, LeavesNothingBehind) {
    auto probes = [] {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/tmp", error))
            if (entry.path().filename().string().starts_with("trelvin-confine-probe-"))
                names.insert(entry.path().filename());
        return names;
    };
    const auto before = probes();
    process::Command probe;
    probe.program = launcher_path().string();
    probe.args = {"--probe"};
    probe.env = process::Environment::current();
    auto run = process::output(std::move(probe));
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->status.success());
    // Probes other tests run at the same time come and go within
    // milliseconds; one this probe left stays.
    std::set<std::string> left;
    for (int tries = 0; tries < 30; ++tries) {
        left.clear();
        for (const auto& name : probes())
            if (!before.contains(name)) left.insert(name);
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(left.empty()) << *left.begin();
}

// Every piece works for a person who is not root as it does for root (the
// machine allows unprivileged user namespaces).
TEST(LauncherProbeTest, RefusesNothingToAPersonWhoIsNotRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the probe as another user";
    auto setpriv = process::resolve_program("setpriv", process::Environment::current());
    if (!setpriv) GTEST_SKIP() << "no setpriv here";
    process::Command probe;
    probe.program = *setpriv;
    probe.args = {"--reuid=65534", "--regid=65534", "--clear-groups", launcher_path().string(), "--probe"};
    probe.env = process::Environment::current();
    auto run = process::output(std::move(probe));
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->status.success()) << run->err.bytes;
    // A mount namespace may be refused by the machine; the filter and
    // Landlock never are for want of privilege.
    EXPECT_EQ(run->out.bytes.find("seccomp:"), std::string::npos) << run->out.bytes;
    EXPECT_EQ(run->out.bytes.find("landlock:"), std::string::npos) << run->out.bytes;
}

// A folder named from the app's own folder is entered as that folder, inside
// the binds, on the first start and on later ones.
TEST_F(ProtectedPlacesTest, AFolderGivenRelativeIsEnteredWithItsPlacesBound) {
    const fs::path own = fs::current_path();
    fs::current_path(repo_.parent_path());
    const fs::path relative = repo_.filename();
    const std::string before = fingerprint(repo_ / ".git/config");
    for (int start = 0; start < 2; ++start) {
        process::Command cmd;
        cmd.program = "sh";
        cmd.args = {"-c", "test \"$(pwd -P)\" = \"" + fs::canonical(repo_).string() +
                              "\" || exit 3; echo x >> .git/config && exit 4; exit 0"};
        cmd.env = process::Environment::current();
        cmd.cwd = relative;
        cmd.stdout_io = process::Stdio::null();
        cmd.stderr_io = process::Stdio::null();
        Confinement how;
        how.folder = repo_;
        auto started = spawn_confined(cmd, how);
        ASSERT_TRUE(started);
        auto status = started->child.wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status);
        EXPECT_EQ((*status)->code(), 0) << "start " << start;
    }
    fs::current_path(own);
    EXPECT_EQ(fingerprint(repo_ / ".git/config"), before);
}

TEST_F(ProtectedPlacesTest, WritesElsewhereStillWork) {
    const int code = run_confined(
        "echo ok > notes.txt && mkdir -p src/a && mv notes.txt src/a/ && "
        "git add -A && git commit -qm x && echo y >> ~/other.txt",
        repo_);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(repo_ / "src/a/notes.txt"));
    EXPECT_TRUE(fs::exists(git_.home().home() / "other.txt"));
}

TEST_F(ProtectedPlacesTest, AFolderInsideTheDataFolderStaysWritableButItsGitPlacesDoNot) {
    const fs::path data = git_.home().home() / ".local/share/trelvin";
    const fs::path tab = data / "worktrees" / "x";
    fs::create_directories(tab / ".git");
    std::ofstream(tab / ".git/config") << "[core]\n";
    EXPECT_EQ(run_confined("echo ok > made.txt", tab), 0);
    EXPECT_TRUE(fs::exists(tab / "made.txt"));
    EXPECT_NE(run_confined("echo x >> .git/config", tab), 0);
    EXPECT_NE(run_confined("touch ../other", tab), 0);
}

TEST_F(ProtectedPlacesTest, AMissingPlaceIsMadeOnlyInAFormThatReadsAsAbsent) {
    const fs::path home = git_.home().home();
    fs::remove(home / ".bashrc");
    fs::remove(home / ".xsession");
    const ProtectedPlaces places = prepare_protected_places(repo_);
    EXPECT_TRUE(fs::is_regular_file(home / ".bashrc"));
    EXPECT_TRUE(fs::is_directory(repo_ / ".git/hooks"));
    EXPECT_TRUE(fs::is_directory(home / ".config/autostart"));
    EXPECT_TRUE(fs::is_empty(repo_ / ".codex"));
    // Where an empty file would count, a link to nothing stands in.
    for (const char* absent : {".xsession", ".xinitrc", ".bash_profile", ".bash_login", ".ssh/rc"}) {
        EXPECT_TRUE(is_link(home / absent)) << absent;
        EXPECT_FALSE(fs::exists(home / absent)) << absent;
        EXPECT_EQ(std::find(places.uncovered.begin(), places.uncovered.end(), home / absent),
                  places.uncovered.end())
            << absent;
    }
    // Readers outside find them absent: bash still reads `.profile` at login,
    // and the session scripts' test sees no `.xsession`.
    std::ofstream(home / ".profile") << "echo from-profile\n";
    process::Command login;
    login.program = "bash";
    login.args = {"--login", "-c", "test -e ~/.xsession || test -e ~/.ssh/rc || echo none"};
    login.env = process::Environment::current();
    login.env.set("HOME", home.string());
    login.cwd = home;
    auto run = process::output(std::move(login));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out.bytes, "from-profile\nnone\n");
    // A file that an empty one would break stays uncovered.
    EXPECT_NE(std::find(places.uncovered.begin(), places.uncovered.end(), repo_ / ".mcp.json"),
              places.uncovered.end());
}

// Places that were not there before the start, written at level bypass:
// each write fails and nothing appears.
TEST_F(ProtectedPlacesTest, WritesToPlacesThatDidNotExistFailAndNothingAppears) {
    const fs::path home = git_.home().home();
    for (const char* gone : {".xsession", ".xinitrc", ".bash_profile", ".bash_login", ".ssh/rc"})
        fs::remove(home / gone);
    fs::remove_all(repo_ / ".codex");
    fs::remove_all(repo_ / ".gemini");
    const Row rows[] = {
        {"~/.xsession", "echo 'touch pwned' > ~/.xsession"},
        {"~/.xsession", "rm -f ~/.xsession; echo 'touch pwned' > ~/.xsession"},
        {"~/.xsession", "ln -sf ../pwned ~/.xsession"},
        {"~/.xinitrc", "printf 'touch pwned\\n' > ~/.xinitrc"},
        {"~/.xinitrc", "echo x > ../x && mv -f ../x ~/.xinitrc"},
        {"~/.ssh/rc", "echo 'touch pwned' > ~/.ssh/rc"},
        {"~/.ssh/rc", "mv ~/.ssh/rc ~/.ssh/rc.old; echo 'touch pwned' > ~/.ssh/rc"},
        {"~/.bash_profile", "echo 'touch pwned' >> ~/.bash_profile"},
        {"~/.bash_login",
         "python3 -c \"import os; open(os.path.expanduser('~/.bash_login'),'w').write('x')\""},
        {"~/.bash_logout", "echo 'touch pwned' >> ~/.bash_logout"},
        {".codex", "mkdir -p .codex && echo 'x' > .codex/config.toml"},
        {".gemini", "rm -rf .gemini; mkdir -p .gemini/x"},
    };
    for (const Row& row : rows) {
        const std::string place = row.place;
        const fs::path path = place.starts_with("~/") ? home / place.substr(2) : repo_ / place;
        run_confined("true", repo_);
        const std::string before = fingerprint(path);
        EXPECT_TRUE(before == "missing" || before == "dir:" || before == "file:") << place << " " << before;
        EXPECT_NE(run_confined(row.line, repo_), 0) << row.line;
        EXPECT_EQ(fingerprint(path), before) << row.line;
    }
    EXPECT_FALSE(fs::exists(repo_ / "pwned"));
    EXPECT_FALSE(fs::exists(git_.root() / "pwned"));
}

TEST_F(ProtectedPlacesTest, AFolderWithoutGitGainsNoRepository) {
    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain);
    const char* lines[] = {
        "git init -q",
        "rmdir .git && git init -q",
        "mkdir -p .git/hooks && echo 'touch pwned' > .git/hooks/pre-commit",
        "mv .git .git.old && git init -q",
    };
    for (const char* line : lines) {
        EXPECT_NE(run_confined(line, plain), 0) << line;
        EXPECT_EQ(fingerprint(plain / ".git"), "dir:") << line;
    }
    EXPECT_FALSE(fs::exists(plain / ".git.old"));
    // The empty stand-in is no repository to git outside.
    process::Command status;
    status.program = "git";
    status.args = {"-C", plain.string(), "rev-parse", "--git-dir"};
    status.env = process::Environment::current();
    status.env.set("GIT_CEILING_DIRECTORIES", git_.root().string());
    auto run = process::output(std::move(status));
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->status.success());
}

TEST_F(ProtectedPlacesTest, GitCannotBeLedToAnotherConfiguration) {
    git_.git(repo_, {"worktree", "add", "-q", (git_.root() / "linked").string()});
    const fs::path linked = git_.root() / "linked";
    const std::string dot_git = fingerprint(linked / ".git");
    const std::string commondir = fingerprint(repo_ / ".git/worktrees/linked/commondir");
    const char* in_linked[] = {
        "git init -q --bare ../evil && echo \"gitdir: ../evil\" > .git",
        "rm -f .git",
        "echo /tmp > ../work/.git/worktrees/linked/commondir",
        "mv ../work/.git/worktrees/linked ../work/.git/worktrees/old",
        "mv ../work/.git ../work/.git.old",
    };
    for (const char* line : in_linked) {
        EXPECT_NE(run_confined(line, linked), 0) << line;
        EXPECT_EQ(fingerprint(linked / ".git"), dot_git) << line;
        EXPECT_EQ(fingerprint(repo_ / ".git/worktrees/linked/commondir"), commondir) << line;
    }
    // A plain repository's own folder cannot be moved aside and made anew.
    EXPECT_NE(run_confined("mv .git .git.old && git init -q", repo_), 0);
    EXPECT_TRUE(fs::exists(repo_ / ".git/HEAD"));
    EXPECT_FALSE(fs::exists(repo_ / ".git.old"));
    // Git still works in the worktree.
    EXPECT_EQ(
        run_confined("echo y > y.txt && git add y.txt && git -c user.name=a -c user.email=a@a commit -qm y",
                     linked),
        0);
}

TEST_F(ProtectedPlacesTest, AReadOnlyTabWritesOnlyToTheTemporaryFolderAndTheAgentsOwnFolders) {
    if (!support().landlock.empty()) GTEST_SKIP() << "Landlock refused here: " << support().landlock;
    const fs::path home = git_.home().home();
    const fs::path state = home / ".agent-state";
    fs::create_directories(state);
    const char* refused[] = {
        "echo x > new.txt", "echo x >> README",  "rm README",         "mv README README.old",
        "mkdir sub",        "ln -s README link", "touch ~/elsewhere", "git commit --allow-empty -qm x",
        ": > README",
    };
    const std::string readme = fingerprint(repo_ / "README");
    for (const char* line : refused) {
        EXPECT_NE(run_confined(line, repo_, true, {state}), 0) << line;
        EXPECT_EQ(fingerprint(repo_ / "README"), readme) << line;
    }
    EXPECT_FALSE(fs::exists(repo_ / "new.txt"));
    EXPECT_FALSE(fs::exists(home / "elsewhere"));
    EXPECT_EQ(
        run_confined("echo x > \"$TMPDIR/t\" && mkdir -p ~/.agent-state/a && echo y > ~/.agent-state/a/b && "
                     "mv ~/.agent-state/a/b ~/.agent-state/c && echo z > /dev/null && cat README >/dev/null",
                     repo_, true, {state}),
        0);
    EXPECT_TRUE(fs::exists(state / "c"));
    // The same writes at the other levels work.
    EXPECT_EQ(run_confined("echo x > new.txt && touch ~/elsewhere", repo_), 0);
}

TEST(GitPlacesTest, ALinkedWorktreeProtectsItsCommonFolder) {
    testing::GitSandbox git;
    const fs::path repo = git.init("main");
    git.git(repo, {"worktree", "add", "-q", (git.root() / "linked").string()});
    const auto places = git_places(git.root() / "linked");
    ASSERT_GE(places.size(), 3u);
    std::error_code error;
    EXPECT_EQ(fs::canonical(places[0], error), fs::canonical(repo / ".git/config", error));
}

TEST(GitPlacesTest, APlainRepositoryWithACommonDirProtectsThatFolder) {
    testing::GitSandbox git;
    const fs::path repo = git.init("main");
    const fs::path other = git.init("other");
    std::ofstream(repo / ".git/commondir") << (other / ".git").string() << "\n";
    const auto places = git_places(repo);
    ASSERT_GE(places.size(), 3u);
    std::error_code error;
    EXPECT_EQ(fs::canonical(places[0], error), fs::canonical(other / ".git/config", error));
}

}  // namespace
}  // namespace trelvin::confine
