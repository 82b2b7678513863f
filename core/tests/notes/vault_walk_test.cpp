// The vault walk over real folders: kinds, hidden entries, titles, hashes,
// depth, order, ignore files (git itself as the oracle), links, a FIFO and a
// sparse note far over the size cap.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "notes/vault_walk.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"

namespace fs = std::filesystem;
using namespace trelvin;
namespace tt = trelvin::testing;
using notes::ScannedNote;

namespace {

// Creates missing parent folders first, so a test can name a deep path directly. Folders that
// already exist are left as they are.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    tt::spit(file, text);
}

// Sets access and modification time to the same whole second. A negative value means a time before
// 1970. With AT_SYMLINK_NOFOLLOW a link's own time would change, not its target's.
void set_mtime(const fs::path& file, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The walk as a refresh runs it, with the walk pool reading files ahead,
// and on the calling thread alone: both must list the same.
std::vector<ScannedNote> walk_vault(const fs::path& vault, const notes::KnownHashes& known) {
    // Created on the first call and deliberately never deleted, so all the tests share one set of
    // threads.
    static async::Runtime* runtime = new async::Runtime(1, 1, 4);
    auto alone = notes::walk_vault(vault, known);
    auto ahead = notes::walk_vault(vault, known, runtime);
    // Every test that walks a vault passes through here, so each case also checks that reading
    // ahead changes neither the contents nor the order of the list.
    EXPECT_EQ(alone, ahead);
    return ahead;
}

// Keeps the order of the walk, so comparing the result with a list checks the sorting too.
std::vector<std::string> paths_of(const std::vector<ScannedNote>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.path);
    return out;
}

// For looking up single notes. A path listed twice would keep only its first entry, so repetitions
// show up in paths_of and not here.
std::map<std::string, ScannedNote> by_path(const std::vector<ScannedNote>& notes) {
    std::map<std::string, ScannedNote> out;
    for (const auto& n : notes) out.emplace(n.path, n);
    return out;
}

// `-C` makes git work in `dir` without changing the test process's own working directory. A failed
// ASSERT here leaves only this helper; the test goes on.
void git(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto r = tt::run_child("/usr/bin/git", all);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->exit_code, 0) << r->err;
}

}  // namespace

TEST(VaultWalk, EmptyOrMissingVaultGivesNothing) {
    tt::TempDir dir;
    EXPECT_TRUE(walk_vault(dir.path(), {}).empty());
    EXPECT_TRUE(walk_vault(dir.path() / "missing", {}).empty());
    // A vault path that names a regular file gives an empty list, even though the file itself
    // would be listed as a note inside a folder.
    put(dir.path() / "file.md", "x");
    EXPECT_TRUE(walk_vault(dir.path() / "file.md", {}).empty());
}

TEST(VaultWalk, ListsKindsTitlesHashesInByteOrder) {
    tt::TempDir dir;
    const fs::path v = dir.path();
    // The upper-case extension still counts, and the path keeps its spelling.
    put(v / "Plans/Q3.MD", "# Q3 goals\nship it\n");
    put(v / "notes.markdown", "# no kind\n");
    // This file and the ones down to the `.git` entry are missing from the expected list: two
    // extensions that are not taken, an office lock file starting with `~$`, and names or folders
    // that start with a dot.
    put(v / "book.xlsm", "x");
    put(v / "scan.tif", "x");
    put(v / "~$budget.xlsx", "lock file");
    put(v / ".hidden.md", "# hidden\n");
    put(v / ".obsidian/workspace.md", "x");
    put(v / ".trash/old.md", "x");
    put(v / ".git/COMMIT_EDITMSG.md", "x");
    // E9 followed by a newline is not valid UTF-8, and the expected list leaves this note out. The
    // empty file after it is kept.
    put(v / "latin1.md", "caf\xE9\n");
    put(v / "empty.md", "");
    put(v / "weekly.md", "intro\n# Weekly plan  \n# Other\n");
    // The title falls back to the file name. "#tag" has no space, "##" is a deeper level, the
    // third line is indented and the fourth has no text; the usable heading on the last line is
    // not taken either.
    put(v / "blank.md", "#tag\n## Section\n # indented\n#   \n# Later title\n");
    put(v / "crlf.txt", "# Windows title\r\nbody\r\n");
    put(v / "diagram.png", "\x89PNG\r\n\x1a\n");
    put(v / "Q3 report.final.pdf", "%PDF-1.4 damaged");
    // Listed although it has no extension: the whole name is "md".
    put(v / "md", "plain words");
    put(v / "a.md", "a");
    // Together with the next two files this pins the byte order: "B" (0x42) sorts before "a"
    // (0x61), and "a.md" before "a/b.md" because "." is 0x2E and "/" is 0x2F.
    put(v / "a/b.md", "b");
    put(v / "B.md", "B");
    // A backslash is an ordinary character in a Linux file name, but the listed path has a slash
    // in its place. In the next name the invalid byte FF comes back as U+FFFD, whose UTF-8 form is
    // EF BF BD.
    put(v / "back\\slash.md", "s");
    put(v / "bad\xFFname.md", "n");
    // Seven folders deep, the file is the eighth level and is listed; the one inside d8 is the
    // ninth and is not.
    std::string seven = "d1/d2/d3/d4/d5/d6/d7";
    put(v / seven / "level8.md", "deep");
    put(v / seven / "d8/level9.md", "too deep");
    // Fixed times make the hashes below predictable, since images and PDFs are identified by size
    // and time: 8 bytes at second 100 give "pdf2-8-100". For a time before 1970 the time part is
    // empty, so the 16-byte PDF gives "pdf2-16-".
    set_mtime(v / "diagram.png", 100);
    set_mtime(v / "Q3 report.final.pdf", -5);

    const auto notes = walk_vault(v, {});
    const std::vector<std::string> expected = {
        "B.md",
        "Plans/Q3.MD",
        "Q3 report.final.pdf",
        "a.md",
        "a/b.md",
        "back/slash.md",
        "bad\xEF\xBF\xBDname.md",
        "blank.md",
        "crlf.txt",
        seven + "/level8.md",
        "diagram.png",
        "empty.md",
        "md",
        "weekly.md",
    };
    EXPECT_EQ(paths_of(notes), expected);

    auto got = by_path(notes);
    // An empty `hash` or an absent `body` means that the value is not compared. The body must
    // still be present in every row, because this walk was given no known hashes.
    struct Row {
        std::string path, title, hash;
        std::optional<std::string> body;
    };
    // The hash of the empty note is the FNV-1a 64 starting value, as no byte has been mixed in.
    const std::vector<Row> rows = {
        {"Plans/Q3.MD", "Q3 goals", "", "# Q3 goals\nship it\n"},
        {"weekly.md", "Weekly plan", "", std::nullopt},
        {"blank.md", "blank", "", std::nullopt},
        {"crlf.txt", "Windows title", "", std::nullopt},
        {"empty.md", "empty", "cbf29ce484222325", ""},
        {"diagram.png", "diagram", "pdf2-8-100", ""},
        {"Q3 report.final.pdf", "Q3 report.final", "pdf2-16-", ""},
        {"md", "md", "", "plain words"},
        // FNV-1a 64 of "a".
        {"a.md", "a", "af63dc4c8601ec8c", "a"},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(got.contains(row.path)) << row.path;
        const ScannedNote& n = got.at(row.path);
        EXPECT_EQ(n.title, row.title) << row.path;
        if (!row.hash.empty()) EXPECT_EQ(n.hash, row.hash) << row.path;
        if (row.body) EXPECT_EQ(n.body, row.body) << row.path;
        EXPECT_TRUE(n.body.has_value()) << row.path;
    }
    EXPECT_EQ(got.at("diagram.png").modified, "100");
    EXPECT_EQ(got.at("Q3 report.final.pdf").modified, "");
    struct stat st {};
    ASSERT_EQ(::stat((v / "a.md").c_str(), &st), 0);
    EXPECT_EQ(got.at("a.md").modified, std::to_string(st.st_mtim.tv_sec));
}

TEST(VaultWalk, KnownHashesLeaveOutBodies) {
    tt::TempDir dir;
    const fs::path v = dir.path();
    put(v / "weekly.md", "intro\n# Weekly plan\n");
    put(v / "other.md", "# Other\n");
    put(v / "diagram.png", "png");
    const auto first = walk_vault(v, {});
    notes::KnownHashes known;
    // Feeds the hashes of the first walk back in, keyed by path, so nothing counts as changed on
    // the second one.
    for (const auto& n : first) known.emplace(n.path, n.hash);

    const auto again = walk_vault(v, known);
    ASSERT_EQ(again.size(), 3u);
    for (const auto& n : again) {
        EXPECT_FALSE(n.body.has_value()) << n.path;
        // An unchanged note comes back with its file name as title: "weekly" here, not the heading
        // "Weekly plan". A caller has to keep the title it already has when the body is absent.
        EXPECT_EQ(n.title, fs::path(n.path).stem().string()) << n.path;
    }

    // A changed note, a touched image and a note whose stored hash differs
    // come back with bodies; the rest do not.
    put(v / "weekly.md", "# Weekly plan, edited\n");
    // Only the time changes, not the three bytes of content, yet the image counts as changed
    // because the time is part of its hash.
    set_mtime(v / "diagram.png", 12345);
    known["other.md"] = "0";
    auto changed = by_path(walk_vault(v, known));
    EXPECT_EQ(changed.at("weekly.md").body, "# Weekly plan, edited\n");
    EXPECT_EQ(changed.at("weekly.md").title, "Weekly plan, edited");
    EXPECT_EQ(changed.at("diagram.png").hash, "pdf2-3-12345");
    // An image's body is present but empty, which is how a changed image differs from an unchanged
    // one with no body.
    EXPECT_EQ(changed.at("diagram.png").body, "");
    EXPECT_EQ(changed.at("other.md").body, "# Other\n");
}

// Which notes the ignore files keep out, with `git check-ignore` deciding
// for every rule git knows; `.ignore` files are the walker's own.
TEST(VaultWalk, IgnoreFilesAsGitReadsThem) {
    tt::TestHome home;
    const fs::path repo = home.root() / "repo";
    const fs::path v = repo / "vault";
    fs::create_directories(v);
    git(repo, {"init", "-q"});
    // Each source of rules gets a pattern of its own: the global excludes file, the repository's
    // info/exclude, a .gitignore above the vault, one inside it, and an `.ignore` file.
    put(home.home() / "global-excludes", "global.md\n");
    git(repo, {"config", "--global", "core.excludesFile", (home.home() / "global-excludes").string()});
    put(repo / ".git/info/exclude", "excluded.md\n");
    // `!.keep.md` brings the note back for git, but the walk still leaves it out because its name
    // starts with a dot.
    put(repo / ".gitignore", "above.md\nsub/\n!.keep.md\n");
    // The last matching rule wins: a.txt is ignored by the first line, while keep.txt is brought
    // back by the second.
    put(v / ".gitignore", "*.txt\n!keep.txt\n");
    put(v / ".ignore", "private/\n");
    const std::vector<std::string> files = {
        "above.md", "sub/x.md", "excluded.md", "global.md",    "a.txt",
        "keep.txt", "plain.md", ".keep.md",    "private/p.md", "deep/above.md",
    };
    for (const auto& f : files) put(v / f, "x");

    std::vector<std::string> expected;
    for (const auto& f : files) {
        // git cannot decide these two: it knows nothing of `.ignore` files and does not skip
        // hidden names. They are left out of the expected list by hand.
        if (f.starts_with('.') || f.starts_with("private/")) continue;
        // `check-ignore -q` answers through its exit code alone: 0 for ignored, 1 for not ignored,
        // and other values for an error. Only 1 keeps a file.
        auto r = tt::run_child("/usr/bin/git", {"-C", v.string(), "check-ignore", "--no-index", "-q", f});
        ASSERT_TRUE(r.has_value());
        if (r->exit_code == 1) expected.push_back(f);
    }
    // The walk lists paths in byte order, which is also how std::string compares.
    std::sort(expected.begin(), expected.end());
    // git ignores the file-name rules at any depth and keeps only these.
    EXPECT_EQ(expected, (std::vector<std::string>{"keep.txt", "plain.md"}));
    // The walk starts at the vault, so to agree with git it has to find the rules of the
    // repository that encloses it.
    EXPECT_EQ(paths_of(walk_vault(v, {})), expected);

    // Outside a repository .gitignore files are not read; .ignore still is.
    const fs::path loose = home.root() / "loose";
    // Reading this rule would leave nothing to list, so note.md in the result shows that it was
    // not applied.
    put(loose / ".gitignore", "*.md\n");
    put(loose / ".ignore", "secret.md\n");
    put(loose / "note.md", "x");
    put(loose / "secret.md", "x");
    EXPECT_EQ(paths_of(walk_vault(loose, {})), (std::vector<std::string>{"note.md"}));
}

TEST(VaultWalk, LinksFifosAndHugeNotes) {
    tt::TempDir dir;
    const fs::path v = dir.path() / "vault";
    const fs::path outside = dir.path() / "outside";
    put(v / "real.md", "# Real\n");
    put(outside / "far.md", "# Far\n");
    fs::create_directory_symlink(outside, v / "linked");
    fs::create_symlink(v / "real.md", v / "alias.md");
    fs::create_directories(v / "loop");
    // The link points back to the folder that holds it, so following it without a check would
    // never end.
    fs::create_directory_symlink(v / "loop", v / "loop/again");
    fs::create_symlink(v / "gone.md", v / "broken.md");
    // Opening a FIFO for reading blocks until a writer appears. The walk has to notice the file
    // type first, or this test would hang.
    ASSERT_EQ(::mkfifo((v / "plan.md").c_str(), 0600), 0);
    {
        // A sparse note of 1 GB: over the cap, never read.
        const fs::path big = v / "big.md";
        tt::spit(big, "");
        // Growing the file this way leaves a hole, so the gigabyte takes up almost no disk space.
        fs::resize_file(big, std::uintmax_t{1} << 30);
    }
    const auto notes = walk_vault(v, {});
    // The link out of the vault is not followed.
    EXPECT_EQ(paths_of(notes), (std::vector<std::string>{"alias.md", "real.md"}));
    auto got = by_path(notes);
    // The link is listed under its own name, but the title comes from the content of its target.
    EXPECT_EQ(got.at("alias.md").title, "Real");
}

// A shared or downloaded vault's links may point anywhere: only those whose
// targets lie inside the vault are followed, whatever form the link takes.
TEST(VaultWalk, LinksOutOfTheVaultAreNotFollowed) {
    tt::TempDir dir;
    const fs::path v = dir.path() / "vault";
    const fs::path secrets = dir.path() / "home/.ssh";
    put(v / "inside/kept.md", "# Kept\n");
    put(secrets / "id.md", "secret key\n");
    put(secrets / "config.txt", "Host *\n");
    // This folder's path begins with the same characters as the vault's, so a check that compares
    // paths as plain text would wrongly take it to be inside.
    put(dir.path() / "vault-other/near.md", "near\n");
    struct Row {
        std::string link;
        fs::path target;
        bool folder;
    };
    // The first seven links lead out of the vault, by absolute and by relative targets, and the
    // last three stay inside. A relative target is resolved from the folder that holds the link.
    const std::vector<Row> rows = {
        {"ssh", secrets, true},
        {"ssh-relative", "../home/.ssh", true},
        {"key.md", secrets / "id.md", false},
        {"key-relative.md", "../home/.ssh/id.md", false},
        {"prefix", dir.path() / "vault-other", true},
        {"up", "..", true},
        {"root", "/", true},
        {"inside-again", v / "inside", true},
        {"inside-relative", "inside", true},
        {"inside-file.md", "inside/kept.md", false},
    };
    for (const Row& row : rows) {
        if (row.folder)
            fs::create_directory_symlink(row.target, v / row.link);
        else
            fs::create_symlink(row.target, v / row.link);
    }
    fs::create_directories(v / "deeper");
    // From a subfolder it takes two steps up to leave the vault, so the target has to be resolved
    // from `deeper` and not from the vault's root.
    fs::create_directory_symlink("../../home", v / "deeper/home");
    const auto notes = walk_vault(v, {});
    // The same note appears once for each way of reaching it, under the link's path and not the
    // resolved one. "inside-" sorts before "inside/" because "-" is 0x2D and "/" is 0x2F.
    EXPECT_EQ(paths_of(notes), (std::vector<std::string>{"inside-again/kept.md", "inside-file.md",
                                                         "inside-relative/kept.md", "inside/kept.md"}));
    // Looks at the contents as well, so the key's text is caught under whatever name it might be
    // listed.
    for (const auto& note : notes) EXPECT_NE(note.body, std::optional<std::string>("secret key\n"));
}
