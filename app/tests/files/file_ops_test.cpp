// The file tree's actions on real folders: which paths they take, the
// sentences they refuse with, copy names, the real trash through gio.
#include "files/file_ops.hpp"

#include "files/file_text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files_fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using testing::shown;
using testing::slurp;
using testing::spit;

// Every test starts with a tab open on a folder that holds docs, an empty .git, a link to a real
// folder outside and a link to nothing. The actions run through the manager, so the tab's folder
// is looked up on the way, and the tests then check the disk as well as the answer. shown turns an
// answer into one string: the value, "null" where there is nothing to return, or "error: " and the
// text.
class FileActions : public testing::FolderTabTest {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "docs");
        fs::create_directories(home_.root() / "outside");
        // out leads to a folder that exists and dangling to a path that nothing creates, so the
        // path table covers an escape through a real target and one through a missing target.
        fs::create_directory_symlink(home_.root() / "outside", root_ / "out");
        fs::create_symlink(home_.root() / "nowhere", root_ / "dangling");
        // An empty .git is enough for the off-limits checks, but git does not accept it as a
        // repository.
        fs::create_directories(root_ / ".git");
        open_tab();
    }
    // Gives an accepted path relative to the folder and a refused one as its error text, so one
    // table column can hold both outcomes: "a//b" gives "a/b", and "./a" gives a sentence.
    std::string inside(const std::string& path) {
        auto r = path_inside_folder(root_, path);
        return r ? fs::relative(*r, root_).string() : "error: " + r.error();
    }
    // On success the string is the name the copy got, relative to the folder.
    std::string duplicate(const std::string& path) {
        return shown(run(duplicate_workspace_path(*manager_, path)));
    }
};

// Doubled and trailing slashes are dropped before the error is worded, so "///" is reported as ""
// and "sub/.git/" as "sub/.git". A leading "." and a ".." part are refused instead of being worked
// out, even for a/../b, which would end up inside. .git must match a whole part of the path, so
// .github and .gitignore pass.
TEST_F(FileActions, OnlyPlainPathsInsideTheFolderPass) {
    const struct {
        std::string path, want;
    } cases[] = {
        {"docs/", "docs"},
        {"a//b", "a/b"},
        {".github/workflows", ".github/workflows"},
        {".gitignore", ".gitignore"},
        {"", "error: \"\" is not a path inside the folder."},
        {"///", "error: \"\" is not a path inside the folder."},
        {"./a", "error: ./a: only plain paths inside the folder are allowed."},
        {"a/../b", "error: a/../b: only plain paths inside the folder are allowed."},
        {".git/config", "error: .git/config: .git is off limits."},
        {"sub/.git/", "error: sub/.git: .git is off limits."},
    };
    for (const auto& c : cases) EXPECT_EQ(inside(c.path), c.want) << c.path;
}

// One path on real folders, as each kind of command takes it: resolved for
// reading and writing, checked for file actions, handed to git for a diff
// (none: git's own refusal).
TEST_F(FileActions, OnePathTableForResolutionFileActionsAndDiffs) {
    const std::string escapes = "error: config error: path escapes the working directory: ";
    // Resolution answers with a full path, so the expected values start with the folder itself.
    const std::string r = root_.string() + "/";
    // The rows show where the three checks differ: .git resolves for reading but is refused to
    // file actions, and .GIT passes both because the name is compared with its case. diff is empty
    // where the path itself is accepted and the refusal has to come from git, whose exact words
    // are not pinned.
    const struct {
        std::string path, resolved, inside;
        std::optional<std::string> diff;
    } cases[] = {
        {"..", escapes + "..", "error: ..: only plain paths inside the folder are allowed.",
         "error: Invalid path."},
        {"../x", escapes + "../x", "error: ../x: only plain paths inside the folder are allowed.",
         "error: Invalid path."},
        {"/etc/hosts", "error: config error: path is outside the working directory: /etc/hosts",
         "error: \"/etc/hosts\" is not a path inside the folder.",
         "error: config error: path is outside the working directory: /etc/hosts"},
        {"out/x", escapes + "out/x", escapes + "out/x", escapes + "out/x"},
        {"dangling", escapes + "dangling", escapes + "dangling", escapes + "dangling"},
        {".git", r + ".git", "error: .git: .git is off limits.", std::nullopt},
        {".GIT", r + ".GIT", ".GIT", std::nullopt},
        {"a/./b", r + "a/b", "a/b", std::nullopt},
    };
    // None of the rows needs an existing file. a/./b has nothing on disk and still resolves, so
    // resolving a path says nothing about whether it exists.
    for (const auto& c : cases) {
        auto resolved = run(resolve_workspace_path(*manager_, c.path));
        EXPECT_EQ(resolved ? resolved->string() : "error: " + resolved.error(), c.resolved) << c.path;
        EXPECT_EQ(inside(c.path), c.inside) << c.path;
        const std::string diff = shown(run(workspace_file_diff(*manager_, c.path)));
        if (c.diff) {
            EXPECT_EQ(diff, *c.diff) << c.path;
        } else {
            // With no fixed text to compare, two checks stand in: the answer is an error, and it
            // is neither of the refusals given before git runs.
            EXPECT_TRUE(diff.starts_with("error: ")) << c.path << ": " << diff;
            EXPECT_FALSE(diff.starts_with("error: config error") || diff == "error: Invalid path.") << diff;
        }
    }
}

// Each call that passes "/etc" would also fail the path check, so getting the sentence about the
// tab shows that the tab is checked before the path.
TEST_F(FileActions, RemoteTabsAndTabsWithoutFolderAreRefusedFirst) {
    // The fixture's manager already has a local tab open, so this test needs one of its own that
    // starts with none.
    auto manager = make_manager();
    EXPECT_EQ(shown(run(create_workspace_file(*manager, "/etc"))), "error: No workspace folder is open.");
    // The tab gets a local folder as well as a remote one, and the remote one decides: root_ is
    // not used as a fallback. As the first tab of this manager it is active without a call to
    // set_active_tab.
    run(sessions::add_tab(*manager, "main", root_, sessions::RemoteSpace{"box", "/srv"}, "r"));
    EXPECT_EQ(shown(run(create_workspace_dir(*manager, "/etc"))),
              "error: File actions work on local folders only.");
    EXPECT_EQ(shown(run(duplicate_workspace_path(*manager, "x"))),
              "error: File actions work on local folders only.");
    EXPECT_EQ(run(reveal_target(*manager, "x")).error(), "File actions work on local folders only.");
}

// The steps share one folder and build on each other: what is created first is discarded later,
// and the renames use the files written just before them.
TEST_F(FileActions, CreateDiscardAndRename) {
    EXPECT_EQ(shown(run(create_workspace_file(*manager_, "docs/new.md"))), "null");
    EXPECT_TRUE(fs::is_regular_file(root_ / "docs/new.md"));
    // Creating over an existing file is an error, so its content cannot be emptied by a second
    // call.
    EXPECT_EQ(shown(run(create_workspace_file(*manager_, "docs/new.md"))),
              "error: docs/new.md: File exists (os error 17)");
    // Only the last part of the path is created; the missing parent a makes the call fail.
    EXPECT_EQ(shown(run(create_workspace_dir(*manager_, "a/b"))),
              "error: a/b: No such file or directory (os error 2)");
    EXPECT_EQ(shown(run(create_workspace_dir(*manager_, "made"))), "null");

    spit(root_ / "one.txt", "1");
    fs::create_directories(root_ / "full");
    spit(root_ / "full/x", "");
    // Discarding takes back only what is still empty. A file with one byte and a folder with one
    // entry answer false, which is a normal result and not an error, and both stay on disk.
    for (const char* kept : {"one.txt", "full"})
        EXPECT_EQ(shown(run(discard_new_workspace_path(*manager_, kept))), "false");
    EXPECT_TRUE(fs::exists(root_ / "one.txt") && fs::exists(root_ / "full/x"));
    // The new file has no content and the new folder no entries, so both are removed. The trailing
    // slash of "made/" is accepted here too.
    for (const char* gone : {"docs/new.md", "made/"})
        EXPECT_EQ(shown(run(discard_new_workspace_path(*manager_, gone))), "true");
    EXPECT_FALSE(fs::exists(root_ / "docs/new.md") || fs::exists(root_ / "made"));
    // A path that does not exist is an error, unlike the false given for one that has content.
    EXPECT_EQ(shown(run(discard_new_workspace_path(*manager_, "nope"))),
              "error: nope: No such file or directory (os error 2)");

    spit(root_ / "notes.md", "n");
    spit(root_ / "plan.md", "p");
    // A plain POSIX rename would replace plan.md without a word, so the refusal has to come from
    // the action itself.
    EXPECT_EQ(shown(run(rename_workspace_path(*manager_, "notes.md", "plan.md"))),
              "error: plan.md already exists.");
    // Once the trailing slash is dropped, source and target are the same path. That counts as
    // success and must not run into the "already exists" refusal.
    EXPECT_EQ(shown(run(rename_workspace_path(*manager_, "notes.md", "notes.md/"))), "null");
    // A rename may also move the entry to another folder; the content is read back under the new
    // path.
    EXPECT_EQ(shown(run(rename_workspace_path(*manager_, "notes.md", "docs/notes.md"))), "null");
    EXPECT_EQ(slurp(root_ / "docs/notes.md"), "n");
    // The target goes through the same path rules as the source.
    EXPECT_EQ(shown(run(rename_workspace_path(*manager_, "plan.md", ".git/plan.md"))),
              "error: .git/plan.md: .git is off limits.");
}

TEST_F(FileActions, CopiesTakeTheNextFreeCopyName) {
    spit(root_ / "docs/plan.md", "plan");
    fs::create_directories(root_ / "build.d");
    spit(root_ / ".env", "");
    spit(root_ / "archive.tar.gz", "");
    spit(root_ / "Makefile", "");
    const struct {
        std::string path, want;
    } cases[] = {
        {"docs/plan.md", "docs/plan copy.md"},
        {"docs/plan.md", "docs/plan copy 2.md"},
        {"build.d/", "build.d copy"},
        {".env", ".env copy"},
        {"archive.tar.gz", "archive.tar copy.gz"},
        {"Makefile", "Makefile copy"},
        {"missing", "error: missing: No such file or directory (os error 2)"},
    };
    // The order of the rows matters: the first creates "plan copy.md", so the second, with the
    // same source, finds that name taken and gets "plan copy 2.md".
    for (const auto& c : cases) EXPECT_EQ(duplicate(c.path), c.want) << c.path;
    EXPECT_EQ(slurp(root_ / "docs/plan copy 2.md"), "plan");
    EXPECT_TRUE(fs::is_directory(root_ / "build.d copy"));
}

TEST_F(FileActions, AFolderIsCopiedWithItsLinksAndModes) {
    fs::create_directories(root_ / "src/deep");
    spit(root_ / "src/run.sh", "#!/bin/sh\n");
    // 0751 is unlike the modes a new file usually gets, so finding it on the copy shows that it
    // was carried over.
    fs::permissions(root_ / "src/run.sh", fs::perms(0751));
    spit(root_ / "src/deep/a.txt", "a");
    fs::create_symlink("deep/a.txt", root_ / "src/link");
    // The target is read from within src, so it means the folder's own link out, which leads
    // outside. Following it during the copy would bring in files from beyond the folder.
    fs::create_symlink("../out", root_ / "src/escape");
    EXPECT_EQ(duplicate("src"), "src copy");
    const fs::path copy = root_ / "src copy";
    EXPECT_EQ(slurp(copy / "deep/a.txt"), "a");
    EXPECT_EQ(fs::status(copy / "run.sh").permissions(), fs::perms(0751));
    EXPECT_TRUE(fs::is_symlink(copy / "link"));
    // The link texts must be the same, not rewritten or resolved. They still work because "src
    // copy" lies beside src, so the relative targets lead to the matching places.
    EXPECT_EQ(fs::read_symlink(copy / "link"), "deep/a.txt");
    EXPECT_EQ(fs::read_symlink(copy / "escape"), "../out");
}

TEST_F(FileActions, NoFreeNameLeftFails) {
    spit(root_ / "n.txt", "");
    spit(root_ / "n copy.txt", "");
    // Numbering starts at 2 because the first copy carries no number. With "n copy.txt" and the
    // numbers 2 to 999 all taken, the search has to end with an error and not go on to 1000.
    for (int i = 2; i <= 999; ++i) spit(root_ / ("n copy " + std::to_string(i) + ".txt"), "");
    EXPECT_EQ(duplicate("n.txt"), "error: n.txt: too many copies already.");
}

// Eight threads copy the same file at once. Looking for a free name and creating it afterwards as
// two separate steps would let two threads settle on the same one, so the name has to be claimed
// in a single step.
TEST_F(FileActions, DuplicatesAtOnceNeverTakeOneName) {
    spit(root_ / "f.txt", "f");
    std::vector<std::future<std::expected<std::string, std::string>>> copies;
    // std::launch::async forces real threads; the default policy may put the work off until get()
    // and run the copies one by one. The lambda holds references, which stay valid even when an
    // assertion below leaves early, because the destructors of these futures wait for their
    // threads.
    for (int i = 0; i < 8; ++i)
        copies.push_back(std::async(std::launch::async, [&] { return duplicate_path(root_, "f.txt"); }));
    std::set<std::string> names;
    for (auto& c : copies) {
        auto name = c.get();
        ASSERT_TRUE(name) << name.error();
        names.insert(*name);
    }
    // The set merges equal names, so a size of 8 means that no two threads were given the same
    // one.
    EXPECT_EQ(names.size(), 8u);
}

// A link inside the folder that leads into .git is .git too, for every action.
TEST_F(FileActions, NoActionReachesGitThroughALinkInsideTheFolder) {
    spit(root_ / ".git/config", "[core]\n");
    spit(root_ / ".git/FETCH_HEAD", "");
    spit(root_ / "docs/a.md", "a");
    // A relative link target is read from the folder that holds the link, so the one at the top
    // says .git and the one in sub has to say ../.git.
    fs::create_directory_symlink(".git", root_ / "git_link");
    fs::create_directories(root_ / "sub");
    fs::create_directory_symlink("../.git", root_ / "sub/g");
    const std::string off = ".git is off limits.";
    // The calls are stored as functions and run only in the loop, after the whole folder is set
    // up. They cover source and target of a rename, links at two depths, and the link named by
    // itself, as in "git_link/".
    const struct {
        std::string name;
        std::function<FileAnswer()> act;
        std::string error;
    } cases[] = {
        {"rename into", [&] { return run(rename_workspace_path(*manager_, "docs/a.md", "git_link/a.md")); },
         "git_link/a.md: " + off},
        {"rename out", [&] { return run(rename_workspace_path(*manager_, "git_link/config", "c")); },
         "git_link/config: " + off},
        {"rename deeper", [&] { return run(rename_workspace_path(*manager_, "sub/g/config", "c")); },
         "sub/g/config: " + off},
        {"duplicate", [&] { return run(duplicate_workspace_path(*manager_, "git_link/config")); },
         "git_link/config: " + off},
        {"trash", [&] { return run(trash_workspace_path(*manager_, "git_link/config")); },
         "git_link/config: " + off},
        {"trash the link's folder", [&] { return run(trash_workspace_path(*manager_, "git_link/")); },
         "git_link: " + off},
        {"new file", [&] { return run(create_workspace_file(*manager_, "git_link/hooks")); },
         "git_link/hooks: " + off},
        {"new folder", [&] { return run(create_workspace_dir(*manager_, "sub/g/info2")); },
         "sub/g/info2: " + off},
        {"discard", [&] { return run(discard_new_workspace_path(*manager_, "git_link/FETCH_HEAD")); },
         "git_link/FETCH_HEAD: " + off},
    };
    // The error repeats the path as it was given, without a trailing slash, and not the place the
    // link leads to.
    for (const auto& c : cases) EXPECT_EQ(shown(c.act()), "error: " + c.error) << c.name;
    // An error text alone does not show that nothing happened first, so the files are checked too.
    // The count of 2 stands for config and FETCH_HEAD; a stray hooks, info2, a.md or "config copy"
    // in .git would raise it.
    EXPECT_EQ(slurp(root_ / ".git/config"), "[core]\n");
    EXPECT_TRUE(fs::exists(root_ / ".git/FETCH_HEAD"));
    EXPECT_TRUE(fs::exists(root_ / "docs/a.md"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / ".git"), fs::directory_iterator()), 2);
    // A link that stays outside .git is an ordinary entry.
    fs::create_directory_symlink("docs", root_ / "docs_link");
    // The answer keeps the path through the link, although the new file itself lands in docs.
    EXPECT_EQ(shown(run(duplicate_workspace_path(*manager_, "docs_link/a.md"))), "docs_link/a copy.md");
}

// Opening a pipe for reading normally waits until something writes to it, so a copy that treated
// it as a file could hang here. It must be refused at once.
TEST_F(FileActions, AFifoIsNotDuplicatedAndLeavesNoCopy) {
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(duplicate("pipe"), "error: pipe: Invalid argument (os error 22)");
    // symlink_status does not follow links, so even a broken link left under the copy's name would
    // be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "pipe copy")));
}

// The file must turn up in the trash folder with its content and with a record of where it came
// from, which tells a move to the trash from a plain delete.
TEST_F(FileActions, TrashMovesTheEntryToTheTrashThroughGio) {
    spit(root_ / "docs/old.md", "old");
    EXPECT_EQ(shown(run(trash_workspace_path(*manager_, "docs/old.md"))), "null");
    EXPECT_FALSE(fs::exists(root_ / "docs/old.md"));
    const fs::path trash = home_.data() / "Trash";
    EXPECT_EQ(slurp(trash / "files/old.md"), "old");
    EXPECT_NE(slurp(trash / "info/old.md.trashinfo").find("Path="), std::string::npos);
    EXPECT_EQ(shown(run(trash_workspace_path(*manager_, "gone.md"))),
              "error: gone.md: No such file or directory (os error 2)");

    spit(root_ / "kept.md", "k");
    const fs::path empty = home_.root() / "empty-bin";
    fs::create_directories(empty);
    // From here on no program can be found through PATH, so this case has to follow the ones that
    // need the real gio.
    testing::ScopedEnv path("PATH", empty.string());
    EXPECT_EQ(shown(run(trash_workspace_path(*manager_, "kept.md"))),
              "error: Moving to the Trash needs gio (the libglib2.0-bin package).");
    // Without gio the entry stays where it is; there is no falling back to deleting it.
    EXPECT_TRUE(fs::exists(root_ / "kept.md"));
}

}  // namespace
}  // namespace trelvin::app::files
