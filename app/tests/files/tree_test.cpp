// The workspace tree: the local walk measured against git's own view of the
// same tree, its limits and order, and the remote listing read from `find`
// on the test sshd.
#include "files/tree.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Creates the folders above the file, so a test can name a deep path in one step.
void put(const fs::path& file, const std::string& text = "x\n") {
    fs::create_directories(file.parent_path());
    spit(file, text);
}

// Runs in the given folder, so paths in git's output are relative to it where git prints them so.
// A failure is recorded at once, and the text returned then may be empty.
std::string git(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-C", dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto r = testing::run_child("/usr/bin/git", all);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
    return r ? r->out : "";
}

class WorkspaceTree : public testing::SessionsTest {
protected:
    // An error is recorded and turned into an empty list. A test that expects an empty list
    // therefore also learns that the walk reported success.
    std::vector<DirEntry> tree(const fs::path& root, bool hidden = false) {
        auto listed = run(workspace_tree(runtime_, root, hidden));
        EXPECT_TRUE(listed) << listed.error();
        return listed.value_or(std::vector<DirEntry>{});
    }
    static std::vector<std::string> paths(const std::vector<DirEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.path);
        return out;
    }
    // A path only: nothing is created until a test puts a file or makes the folder.
    fs::path root_ = home_.root() / "w";
};

// What git lists in a copy of the tree where each .ignore joins its
// folder's .gitignore (where it takes precedence, as in the walk).
std::set<std::string> git_view(const fs::path& tree, const fs::path& listed) {
    // Names the .gitignore files created by this function. Git would list them as untracked files,
    // though they were not there when the tree was walked.
    std::set<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (e.path().filename() == ".ignore" && e.is_regular_file()) {
            const fs::path gitignore = e.path().parent_path() / ".gitignore";
            if (!fs::exists(gitignore)) made.insert(fs::relative(gitignore, listed).string());
            // Writes into the very tree it is given, so the walk to be compared has to come first.
            // The last matching pattern wins in a .gitignore, so appending gives the .ignore lines
            // precedence. The line break keeps a last line without one from running into the first
            // pattern.
            spit(gitignore, slurp(gitignore) + "\n" + slurp(e.path()));
        }
    std::set<std::string> files;
    // Asks for tracked and untracked files, minus those the standard ignore files exclude. Git has
    // no depth limit, so the walk's is applied here: "a/b/c/d/e/f.c" has five slashes and stays,
    // "a/b/c/d/e/f/too-deep.c" has six and goes.
    for (const auto& line : git::split_lines(git(listed, {"ls-files", "-co", "--exclude-standard"})))
        if (std::count(line.begin(), line.end(), '/') < 6 && !made.contains(line)) files.insert(line);
    return files;
}

TEST_F(WorkspaceTree, ListsWhatGitListsWithTheIgnoreFilesOfEveryKind) {
    const fs::path repo = home_.root() / "repo";
    git(home_.root(), {"init", "-q", repo.string()});
    // The leading slash ties /top-only to the repository's top, so app/top-only must still be
    // listed. The walk starts in app, so it has to look for ignore files in the folders above its
    // start as well.
    put(repo / ".gitignore", "*.log\n/top-only\n");
    put(repo / ".ignore", "*.tmp\n");
    put(repo / ".git/info/exclude", "excluded/\n");
    // The user's own ignore file, which git reads from the configuration folder and applies to
    // every repository.
    put(home_.config() / "git/ignore", "*.global\n");
    const fs::path app = repo / "app";
    put(app / "main.c");
    put(app / "run.log");
    put(app / "keep.tmp");
    put(app / "top-only");
    put(app / "excluded/a.c");
    put(app / "notes.global");
    // The second pattern takes back the *.log from the top for this folder, so lib/important.log
    // is listed while app/run.log is not.
    put(app / "lib/.gitignore", "gen/\n!important.log\n");
    put(app / "lib/gen/out.c");
    put(app / "lib/important.log");
    put(app / "lib/src/.ignore", "secret*\n");
    put(app / "lib/src/secret.c");
    put(app / "lib/src/ok.c");
    put(app / ".hidden/h.c");
    put(app / "a/b/c/d/e/f.c");
    put(app / "a/b/c/d/e/f/too-deep.c");
    // The link appears as one entry that is not a folder, as in git, and nothing below it is
    // listed. Following it would list lib a second time.
    fs::create_directory_symlink(app / "lib", app / "link-to-lib");
    git(repo, {"add", "app/main.c", "app/lib/src/ok.c"});

    std::set<std::string> walked;
    for (const auto& e : tree(app, true)) {
        // Git lists files and no folders, so folders are left out of the comparison and checked
        // for their depth alone.
        if (!e.is_dir) walked.insert(e.path);
        EXPECT_LE(e.depth, 5u) << e.path;
        EXPECT_EQ(e.depth, static_cast<std::uint64_t>(std::count(e.path.begin(), e.path.end(), '/')));
    }
    EXPECT_EQ(walked, git_view(repo, app));
    EXPECT_TRUE(walked.contains("a/b/c/d/e/f.c"));
    EXPECT_TRUE(walked.contains("link-to-lib"));
    EXPECT_FALSE(walked.contains("lib/src/secret.c"));
    // git check-ignore agrees on what the walk left out.
    for (const char* left_out : {"run.log", "keep.tmp", "excluded/a.c", "notes.global", "lib/gen/out.c"})
        EXPECT_FALSE(walked.contains(left_out)) << left_out;
    EXPECT_NE(git(app, {"check-ignore", "run.log", "excluded/a.c", "notes.global", "lib/gen/out.c"}), "");
}

TEST_F(WorkspaceTree, FoldersComeFirstThenPathsInByteOrder) {
    put(root_ / "README.md");
    put(root_ / "src/page.html");
    fs::create_directories(root_ / "src/lib");
    const auto listed = tree(root_);
    // Folders of every depth come before all files, so this is not the order of a drawn tree.
    // Within each group bytes decide: the capital R sorts before the small s.
    EXPECT_EQ(paths(listed), (std::vector<std::string>{"src", "src/lib", "README.md", "src/page.html"}));
    EXPECT_EQ(listed[1], (DirEntry{"src/lib", "lib", true, 1}));
    EXPECT_EQ(to_json(listed[3]).dump(),
              R"({"path":"src/page.html","name":"page.html","is_dir":false,"depth":1})");
}

TEST_F(WorkspaceTree, GitIsDroppedByNameAndGitignoreNeedsARepository) {
    put(root_ / ".gitignore", "target/\n");
    put(root_ / ".ignore", "scratch\n");
    put(root_ / "target/t.o");
    put(root_ / "scratch");
    put(root_ / ".github/ci.yml");
    put(root_ / ".jj/repo");
    // No .git or .jj yet: .gitignore does nothing, .ignore does.
    fs::remove_all(root_ / ".jj");
    // With no repository around it, the target/ pattern in .gitignore has no effect and target/t.o
    // shows. The .ignore file needs no repository, so scratch is gone.
    auto shown = paths(tree(root_));
    EXPECT_NE(std::find(shown.begin(), shown.end(), "target/t.o"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "scratch"), shown.end());

    git(home_.root(), {"init", "-q", root_.string()});
    // A .git can also be a plain file that points elsewhere, as in a linked worktree. It must be
    // dropped too, at any depth.
    put(root_ / "sub/.git", "gitdir: nowhere\n");
    shown = paths(tree(root_));
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "target"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), ".github"), shown.end());
    const auto hidden = paths(tree(root_, true));
    EXPECT_NE(std::find(hidden.begin(), hidden.end(), ".github/ci.yml"), hidden.end());
    // The three forms are the entry at the top, what lies beneath it and a nested one. None of
    // them fits .github, which a comparison by the bare prefix ".git" would also have dropped.
    for (const auto& p : hidden)
        EXPECT_FALSE(p == ".git" || p.starts_with(".git/") || p.ends_with("/.git")) << p;
}

TEST_F(WorkspaceTree, StopsAt5000EntriesWithOneWarning) {
    fs::create_directories(root_);
    for (int i = 0; i < 5000; ++i) spit(root_ / fmt::format("f{}", i), "");
    ::testing::internal::CaptureStderr();
    // Exactly 5000 entries fill the limit without passing it, so no warning may appear. One more
    // file brings the warning, and the list stays at 5000.
    EXPECT_EQ(tree(root_).size(), 5000u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    put(root_ / "one-more", "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tree(root_).size(), 5000u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "warning: workspace tree truncated at 5000 entries\n");
}

// Depth first, each folder in the order readdir gives it: the entries a
// truncated listing must keep.
void readdir_walk(const fs::path& dir, const std::string& prefix, std::vector<DirEntry>& into) {
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        // Relies on the file system filling in d_type. A link has a type of its own, so it counts
        // as no folder and is not entered.
        const bool is_dir = e->d_type == DT_DIR;
        // Added before the step into the folder, so a folder comes ahead of its contents, as the
        // cut requires.
        into.push_back(DirEntry{.path = path,
                                .name = name,
                                .is_dir = is_dir,
                                .depth = static_cast<std::uint64_t>(std::ranges::count(path, '/'))});
        if (is_dir) readdir_walk(dir / name, path, into);
    }
    ::closedir(d);
}

TEST_F(WorkspaceTree, ATruncatedListingKeepsTheFirstEntriesOfTheWalk) {
    // Sub-folders are read ahead on other threads; the cut must still fall
    // where a walk in the file system's order reaches 5000 entries.
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 150; ++f)
            put(root_ / fmt::format("d{}", d) / fmt::format("sub{}", f % 3) / fmt::format("f{}", f), "");
    // The tree has 40 × (1 + 3 + 150) = 6160 entries, well above the limit. Nothing may change in
    // it between this walk and the one under test, as both depend on readdir giving the same
    // order.
    std::vector<DirEntry> expected;
    readdir_walk(root_, "", expected);
    ASSERT_GT(expected.size(), 5000u);
    // Cut first and sorted afterwards. Sorting first would favour folders and early names, and so
    // keep other entries than the first 5000 the walk meets.
    expected.resize(5000);
    std::ranges::stable_sort(expected, [](const DirEntry& a, const DirEntry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.path < b.path;
    });
    ::testing::internal::CaptureStderr();
    const auto listed = tree(root_);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(listed, expected);
}

TEST_F(WorkspaceTree, AMissingOrEmptyFolderGivesNothing) {
    fs::create_directories(root_);
    EXPECT_TRUE(tree(root_).empty());
    // A folder that does not exist is an empty listing and not an error; tree() would record an
    // error.
    EXPECT_TRUE(tree(home_.root() / "gone").empty());
}

TEST(RemoteListing, ReadsFindsLinesAndMarksFolders) {
    // The output of find carries no types. "src" becomes a folder because other paths lie beneath
    // it, while "empty" cannot be told from a file. The greeting line without "./", the lines for
    // the folder itself and the .env at the top are dropped; src/.env stays. Carriage returns and
    // outer spaces are trimmed.
    const std::string output =
        "Welcome to the "
        "host\r\n./README.md\r\n./.env\n./src\n./src/.env\n./src/lib\n./src/lib/x.c\n./empty\n.\n./\n"
        "./ spaced \n";
    const auto entries = read_remote_listing(output);
    std::vector<std::string> got;
    for (const auto& e : entries)
        got.push_back(e.path + (e.is_dir ? "/" : "") + ":" + std::to_string(e.depth));
    // Sorted by path alone, unlike the local listing, which puts folders first.
    EXPECT_EQ(got, (std::vector<std::string>{"README.md:0", "empty:0", "spaced:0", "src/:0", "src/.env:1",
                                             "src/lib/:1", "src/lib/x.c:2"}));
    EXPECT_EQ(entries.back().name, "x.c");
    // The depth of 6 matches the local limit, since find counts "./a" as 1 where the listing says
    // 0. The named folders are pruned, so their contents are never visited. Links are neither
    // -type f nor -type d and do not appear.
    EXPECT_EQ(
        remote_listing_command(),
        "find . -mindepth 1 -maxdepth 6 \\( -name .git -o -name node_modules -o -name target -o -name .venv "
        "-o -name dist -o -name build \\) -prune -o \\( -type f -o -type d \\) -print 2>/dev/null | head -n "
        "5000");
}

std::string env_or_empty(const char* name) {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    // Unset and empty thus look the same to the callers.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// An SSH tab on the test sshd: "ssh" on the PATH keeps to the test's config.
class RemoteTree : public testing::SessionsTest {
protected:
    void SetUp() override {
        if (env_or_empty("TRELVIN_TEST_SSH_PORT").empty() || env_or_empty("TRELVIN_TEST_SSH_KEY").empty())
            GTEST_SKIP() << "no test sshd: source the service variables (TRELVIN_TEST_SSH_PORT/KEY unset)";
        const fs::path dir = home_.root() / "ssh";
        fs::create_directories(dir);
        fs::copy_file(env_or_empty("TRELVIN_TEST_SSH_KNOWN_HOSTS"), dir / "known_hosts");
        spit(dir / "config",
             "Host box\n  HostName " + env_or_empty("TRELVIN_TEST_SSH_HOST") + "\n  Port " +
                 env_or_empty("TRELVIN_TEST_SSH_PORT") + "\n  User " + env_or_empty("TRELVIN_TEST_SSH_USER") +
                 "\n  IdentityFile " + env_or_empty("TRELVIN_TEST_SSH_KEY") +
                 "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + (dir / "known_hosts").string() +
                 "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n  ControlMaster no\n");
        // The wrapper calls ssh by its full path. Looked up on the PATH, the name would find this
        // script again.
        spit(dir / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F '" + (dir / "config").string() + "' \"$@\"\n");
        fs::permissions(dir / "ssh", fs::perms::owner_all);
        // The test's folder goes first, so "ssh" finds the wrapper before the system's program.
        // The change is held in a member so that it lasts for the whole test.
        path_ = std::make_unique<testing::ScopedEnv>("PATH", dir.string() + ":" + env_or_empty("PATH"));
    }
    std::unique_ptr<testing::ScopedEnv> path_;
};

TEST_F(RemoteTree, AnSshTabIsListedOnTheHost) {
    const fs::path site = home_.root() / "site";
    put(site / "README.md");
    put(site / "src/page.html");
    put(site / "src/.env");
    put(site / ".env");
    put(site / "node_modules/pkg/index.js");
    put(site / "src/dist/bundle.js");
    fs::create_directories(site / "src/lib");
    auto manager = make_manager();
    auto tab = run(sessions::add_tab(*manager, "main", home_.root(),
                                     sessions::RemoteSpace{"box", site.string()}, "remote"));
    auto secrets = std::make_shared<secrets::MemoryBackend>();
    // Both rounds expect the same list: the flag for hidden files changes nothing on a host. The
    // top .env is left out and src/.env shown either way, and node_modules and src/dist are pruned
    // by the command.
    for (bool hidden : {false, true}) {
        auto listed = run(list_files(*manager, secrets, nullptr, hidden));
        ASSERT_TRUE(listed) << listed.error();
        std::vector<std::string> got;
        for (const auto& e : *listed)
            got.push_back(e["path"].get<std::string>() + (e["is_dir"].get<bool>() ? "/" : ""));
        // src/lib is empty, so nothing shows it is a folder.
        EXPECT_EQ(got,
                  (std::vector<std::string>{"README.md", "src/", "src/.env", "src/lib", "src/page.html"}));
    }
}

}  // namespace
}  // namespace trelvin::app::files
