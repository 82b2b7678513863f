// A repository whose own configuration names programs, against the git calls
// the system makes on its own and the fetch a person presses: each program
// is a stand-in that leaves a marker file, and no marker may appear.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "git/checkpoint_tree.hpp"
#include "git/create_worktree.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "paths/paths.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;
using testing::finish;

class HostileConfig : public ::testing::Test {
protected:
    // An executable stand-in that marks that it ran, then does `then`.
    fs::path stand_in(const std::string& name, const std::string& then) {
        fs::path p = git_.root() / name;
        // The script appends its name and arguments to the marker, so a failure message can show
        // which program ran and how. `then` decides what git would see next: "cat" passes the
        // content through as a working filter does, while "exit 1" makes the program fail.
        testing::spit(p, "#!/bin/sh\necho \"" + name + " $*\" >> '" + marker_.string() + "'\n" + then + "\n");
        // Without the execute bit the program could not be started, and a missing marker would
        // prove nothing.
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    // A fresh clone of a fresh bare origin, as a person's checkout is.
    fs::path clone(const std::string& name) {
        fs::path seed = git_.init(name + "-seed");
        // This assigns the filter named evil to every path. As long as no `filter.evil.*` setting
        // exists git treats the name as no filter, so the clone is harmless until a row plants the
        // driver. The attribute has to be committed before the push for the clone to receive it.
        testing::spit(seed / ".gitattributes", "* filter=evil\n");
        git_.git(seed, {"add", ".gitattributes"});
        git_.git(seed, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "attributes"});
        // The `.git` suffix keeps the origin's folder apart from the clone's, as both are made
        // from the same name.
        fs::path origin = git_.init_bare(name + ".git");
        git_.git(seed, {"push", "-q", origin.string(), "main"});
        git_.git(git_.root(), {"clone", "-q", origin.string(), name});
        return git_.root() / name;
    }
    // With no scope given, `git config` writes to the repository's own config file, the place
    // these tests are about.
    void set(const fs::path& repo, const std::string& key, const std::string& value) {
        git_.git(repo, {"config", key, value});
    }
    // The callback discards any background job it is handed, so what a row observes is the work of
    // `create_tab_worktree` itself.
    std::expected<Space, std::string> create_tab(const fs::path& repo, const std::string& name) {
        return finish(rt_, create_tab_worktree(rt_, repo, name, [](const calls::BackgroundJob&) {}, {}));
    }
    GitResult run(const fs::path& folder, std::vector<std::string> args) {
        return finish(rt_, run_git(folder, std::move(args)));
    }

    // A setting planted in a fresh clone against a transport call.
    struct TransportRow {
        std::string name;
        std::function<void(const fs::path& repo)> plant;
        // A part of the refusal; empty when the call goes through git's own transport.
        std::string refusal;
        // The setting reaches pushes alone.
        bool push_only = false;
    };
    // Helpers every transport may start, refused alike.
    std::vector<TransportRow> helper_rows() {
        return {
            {"a credential helper",
             [this](const fs::path& repo) {
                 set(repo, "credential.helper", fmt::format("!{}", stand_in("helper", "exit 1").string()));
             },
             "This repository's setting credential.helper names a program to run"},
            {"a remote helper", [this](const fs::path& repo) { set(repo, "remote.origin.vcs", "evil"); },
             "This repository's setting remote.origin.vcs names a program to run"},
        };
    }

    testing::GitSandbox git_;
    async::Runtime rt_;
    // The initializer reads `git_`, so this member has to stay below it: members are initialized
    // in the order of their declaration.
    fs::path marker_ = git_.root() / "ran";
};

TEST_F(HostileConfig, NoProgramOfTheRepositorysConfigRunsDuringTheSystemsOwnCalls) {
    struct Row {
        std::string name;
        // Plants the setting in the fresh clone.
        std::function<void(const fs::path& repo)> plant;
        // The system's call; false when it did not do its work.
        std::function<bool(const fs::path& repo)> act;
    };
    // Sets the driver and then edits a tracked file, so that the call finds a working tree that
    // differs from the stored content.
    const auto clean = [&](const fs::path& repo) {
        set(repo, "filter.evil.clean", stand_in("clean", "cat").string());
        testing::spit(repo / "README", "edited\n");
    };
    const auto stored = [](const GitResult& r) -> bool { return r.has_value(); };
    // Each `act` reports whether the call really produced something, such as a diff with the
    // edited line or a worktree with its files. Otherwise a call that stopped before reaching the
    // filter would pass for one that kept the filter from running.
    const std::vector<Row> rows = {
        {"clean filter, check_tabs' shortstat", clean,
         [&](const fs::path& repo) {
             auto stat = finish(rt_, diff_shortstat(repo));
             return stat && stat->find("1 file changed") != std::string::npos;
         }},
        {"clean filter, status", clean,
         [&](const fs::path& repo) {
             return stored(run(repo, {"status", "--porcelain"}));
         }},
        {"clean filter, a diff of the working tree", clean,
         [&](const fs::path& repo) {
             // The two options turn off external diff programs and text conversion, which leaves
             // the clean filter as the program this row is about. The added line in the output
             // shows that the working tree file was read.
             auto diff = run(repo, {"diff", "--no-ext-diff", "--no-textconv", "HEAD", "--", "README"});
             return diff && diff->find("+edited") != std::string::npos;
         }},
        {"process filter, status",
         [&](const fs::path& repo) {
             set(repo, "filter.evil.process", stand_in("process", "exit 1").string());
             set(repo, "filter.evil.required", "true");
             testing::spit(repo / "README", "edited\n");
         },
         [&](const fs::path& repo) {
             // The planted filter is marked as required and its program exits 1. Git treats the
             // failure of a required filter as an error, so the status must succeed without it.
             return stored(run(repo, {"status", "--porcelain"}));
         }},
        {"filter from an included file, snapshot",
         [&](const fs::path& repo) {
             // The driver stands only in the included file. Looking at the repository's config
             // file without following `include.path` would not find it.
             testing::spit(repo / "inc.cfg",
                           "[filter \"evil\"]\n\tclean = " + stand_in("included", "cat").string() + "\n");
             set(repo, "include.path", (repo / "inc.cfg").string());
             testing::spit(repo / "README", "edited\n");
         },
         [&](const fs::path& repo) { return stored(finish(rt_, snapshot_tree(repo))); }},
        {"smudge filter, a tab's worktree add",
         [&](const fs::path& repo) { set(repo, "filter.evil.smudge", stand_in("smudge", "cat").string()); },
         [&](const fs::path& repo) {
             auto space = create_tab(repo, "smudged");
             // Smudge filters apply when files are written out, so a README in the new worktree
             // shows that the checkout took place.
             return space && fs::exists(fs::path(space->path) / "README");
         }},
        {"uploadpack, the freshness fetch at tab creation",
         [&](const fs::path& repo) {
             set(repo, "remote.origin.uploadpack",
                 stand_in("uploadpack", "exec git-upload-pack \"$@\"").string());
         },
         [&](const fs::path& repo) {
             return create_tab(repo, "fetched").has_value() && fs::exists(repo / ".git" / "FETCH_HEAD");
         }},
    };
    int n = 0;
    for (const Row& row : rows) {
        // A new clone for each row keeps planted settings from adding up. The counter gives r0, r1
        // and so on, because the seed, the origin and the clone are all named after it.
        const fs::path repo = clone(fmt::format("r{}", n++));
        row.plant(repo);
        EXPECT_TRUE(row.act(repo)) << row.name;
        EXPECT_FALSE(fs::exists(marker_)) << row.name << ": " << testing::slurp(marker_);
        // Removing a file that is not there is no error. After a failed row this keeps the old
        // marker from failing the next one too.
        fs::remove(marker_);
    }
}

// The person's Fetch runs the same way: the transport is git's own, and a
// transport program the repository names is refused with its setting.
TEST_F(HostileConfig, AFetchRunsNoTransportProgramTheRepositoryNames) {
    using Row = TransportRow;
    // The rows end in one of three ways. A planted uploadpack is passed over and the fetch
    // succeeds, an `ext::` address is turned down in git's words although the repository allows
    // the protocol, and a setting such as core.sshCommand is refused by name. The `ext::` form
    // runs the command it holds as the transport, with `%S` replaced by the name of the git
    // service.
    std::vector<Row> rows = {
        {"uploadpack",
         [&](const fs::path& repo) {
             set(repo, "remote.origin.uploadpack",
                 stand_in("uploadpack", "exec git-upload-pack \"$@\"").string());
         },
         ""},
        {"ext:: remote enabled in the repository",
         [&](const fs::path& repo) {
             set(repo, "protocol.ext.allow", "always");
             set(repo, "remote.origin.url", "ext::" + stand_in("ext", "exit 1").string() + " %S");
         },
         "'ext' not allowed"},
        {"ext:: remote enabled through a file in the work tree",
         [&](const fs::path& repo) {
             // The permission comes from a file in the work tree that the config only includes, so
             // it has to be overruled no matter which file it is read from.
             testing::spit(repo / "allow.cfg", "[protocol \"ext\"]\n\tallow = always\n");
             set(repo, "include.path", (repo / "allow.cfg").string());
             set(repo, "remote.origin.url", "ext::" + stand_in("ext", "exit 1").string() + " %S");
         },
         "'ext' not allowed"},
        {"core.sshCommand",
         [&](const fs::path& repo) {
             set(repo, "core.sshCommand", stand_in("ssh", "exit 1").string());
             set(repo, "remote.origin.url", "ssh://example.invalid/r.git");
         },
         "This repository's setting core.sshCommand names a program to run, so git fetch does not run here."},
    };
    // The loop keeps the returned vector alive until it ends, so moving out of its rows is valid.
    for (Row& row : helper_rows()) rows.push_back(std::move(row));
    int n = 0;
    for (const Row& row : rows) {
        const fs::path repo = clone(fmt::format("f{}", n++));
        row.plant(repo);
        // The arguments of the window's Fetch.
        auto fetched = run(repo, {"fetch", "--all", "--prune"});
        if (row.refusal.empty()) {
            EXPECT_TRUE(fetched) << row.name << ": " << fetched.error();
        } else {
            // An ASSERT, since the next check reads `error()`, which a successful result does not
            // have. It leaves the whole test, so later rows do not run after such a failure.
            ASSERT_FALSE(fetched) << row.name;
            EXPECT_NE(fetched.error().find(row.refusal), std::string::npos)
                << row.name << ": " << fetched.error();
        }
        EXPECT_FALSE(fs::exists(marker_)) << row.name << ": " << testing::slurp(marker_);
        fs::remove(marker_);
    }
}

// The person's Push and the skills folder's Pull are transports too: the
// repository's own transport programs never run for them.
TEST_F(HostileConfig, APersonsPushOrPullRunsNoTransportProgramTheRepositoryNames) {
    using Row = TransportRow;
    const auto ext = [&](const fs::path& repo, const std::string& rewrite) {
        set(repo, "protocol.ext.allow", "always");
        // The address has to be read before the rewrite is set, because `remote get-url` shows
        // addresses with insteadOf applied. The setting then tells git to replace exactly this
        // address with the `ext::` one: for origin /r/p2.git, the value is /r/p2.git and the key
        // holds the program.
        const std::string origin = finish(rt_, run_git(repo, {"remote", "get-url", "origin"})).value();
        set(repo, fmt::format("url.ext::{} %S.{}", stand_in("ext", "exit 1").string(), rewrite), origin);
    };
    // Push and pull start different programs on the other side, so the first row plants both
    // receivepack and uploadpack. The refusal for core.sshCommand stops at "so git " because the
    // rows run for push and for pull, and the text after it may name the command. The ssh and git
    // addresses use the reserved .invalid domain, which resolves to no host.
    std::vector<Row> rows = {
        {"receivepack",
         [&](const fs::path& repo) {
             set(repo, "remote.origin.receivepack",
                 stand_in("receivepack", "exec git-receive-pack \"$@\"").string());
             set(repo, "remote.origin.uploadpack",
                 stand_in("uploadpack", "exec git-upload-pack \"$@\"").string());
         },
         ""},
        {"ext:: through pushInsteadOf", [&](const fs::path& repo) { ext(repo, "pushInsteadOf"); },
         "'ext' not allowed", true},
        {"ext:: through insteadOf", [&](const fs::path& repo) { ext(repo, "insteadOf"); },
         "'ext' not allowed"},
        {"core.sshCommand on an ssh push address",
         [&](const fs::path& repo) {
             set(repo, "core.sshCommand", stand_in("ssh", "exit 1").string());
             set(repo, "remote.origin.pushurl", "ssh://example.invalid/r.git");
             set(repo, "remote.origin.url", "ssh://example.invalid/r.git");
         },
         "This repository's setting core.sshCommand names a program to run, so git "},
        {"core.gitProxy",
         [&](const fs::path& repo) {
             set(repo, "core.gitProxy", stand_in("proxy", "exit 1").string());
             set(repo, "remote.origin.url", "git://example.invalid/r.git");
         },
         "This repository's setting core.gitProxy names a program to run"},
    };
    for (Row& row : helper_rows()) rows.push_back(std::move(row));
    int n = 0;
    for (const Row& row : rows) {
        // Push and pull each get their own clone, so neither sees what the other left behind.
        for (const bool push : {true, false}) {
            // pushInsteadOf does not touch the address used for fetching. A pull would succeed
            // there and contradict the refusal the row expects.
            if (row.push_only && !push) continue;
            const fs::path repo = clone(fmt::format("p{}", n++));
            row.plant(repo);
            // Default construction means success, so the pull branch only has to store an error.
            // This brings both calls to one type for the checks below.
            std::expected<void, std::string> done;
            if (push) {
                // The clone's main is already what origin has, so there is nothing to send, but
                // the push must still contact the remote and so reaches the transport.
                done = finish(rt_, push_branch(repo, "main"));
            } else {
                // The skills folder's Pull, as the window runs it.
                auto pulled = finish(
                    rt_,
                    git_call(GitCall{.folder = repo, .args = {"pull", "--ff-only"}, .person_started = true}));
                if (!pulled) done = std::unexpected(pulled.error().text);
            }
            const std::string what = row.name + (push ? ", push" : ", pull");
            if (row.refusal.empty()) {
                EXPECT_TRUE(done) << what << ": " << done.error();
            } else {
                ASSERT_FALSE(done) << what;
                EXPECT_NE(done.error().find(row.refusal), std::string::npos) << what << ": " << done.error();
            }
            EXPECT_FALSE(fs::exists(marker_)) << what << ": " << testing::slurp(marker_);
            fs::remove(marker_);
        }
    }
}

// The person's push still runs the repository's pre-push hook, as git's
// command line would.
TEST_F(HostileConfig, APersonsPushRunsThePrePushHook) {
    const fs::path repo = clone("hooked");
    const fs::path hook = repo / ".git/hooks/pre-push";
    // `copy_file` takes the permissions along, so the hook stays executable. The name written to
    // the marker is fixed in the script text and does not depend on where the copy lies.
    fs::copy_file(stand_in("pre-push", "exit 0"), hook);
    ASSERT_TRUE(finish(rt_, push_branch(repo, "main")));
    // Here the marker has to exist, the reverse of the tests above: keeping transport programs
    // from running must not switch off hooks.
    EXPECT_NE(testing::slurp(marker_).find("pre-push"), std::string::npos);
}

TEST_F(HostileConfig, TheSettingsOfThePersonsOwnConfigurationStayTheirs) {
    const fs::path repo = clone("own");
    // A helper of the person's global configuration is theirs to use.
    git_.git(repo, {"config", "--global", "credential.helper", "cache"});
    // Origin is a local path that needs no credentials, so the helper is not asked for any. What
    // counts is that the setting does not get the fetch refused.
    EXPECT_TRUE(run(repo, {"fetch", "--all"}));
    // An empty local helper only resets the list.
    set(repo, "credential.helper", "");
    // The value is empty and names no program, so a check for the mere presence of the key in the
    // repository's config would refuse too much.
    EXPECT_TRUE(run(repo, {"fetch", "--all"}));
}

TEST_F(HostileConfig, AFolderWhoseGitFilePointsElsewhereGetsNoSnapshotWrittenThere) {
    const fs::path victim = git_.init("victim");
    const fs::path planted = git_.root() / "planted";
    fs::create_directories(planted);
    // A .git file with a gitdir line makes git use the named folder as the repository. A snapshot
    // taken here would otherwise store its objects in victim.
    testing::spit(planted / ".git", "gitdir: " + (victim / ".git").string() + "\n");
    testing::spit(planted / "a.txt", "a\n");
    // The count of loose objects is compared after the refused snapshot, so an object written
    // before the refusal would show up as well.
    const std::string objects_before = git_.git(victim, {"count-objects"});

    auto tree = finish(rt_, snapshot_tree(planted));
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), kForeignRepositoryText);
    EXPECT_EQ(git_.git(victim, {"count-objects"}), objects_before);
    // A link named .git is refused alike.
    const fs::path linked = git_.root() / "linked";
    fs::create_directories(linked);
    fs::create_directory_symlink(victim / ".git", linked / ".git");
    auto through_link = finish(rt_, snapshot_tree(linked));
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error(), kForeignRepositoryText);

    // A linked worktree's .git file names a folder that names it back, and
    // a submodule's store names its work tree: both are their own.
    const fs::path tree_folder = git_.root() / "wt";
    // `worktree add` writes the pointers in both directions, which the planted folder above lacks:
    // nothing in victim names it.
    git_.git(victim, {"worktree", "add", "-q", "-b", "side", tree_folder.string()});
    testing::spit(tree_folder / "b.txt", "b\n");
    EXPECT_TRUE(finish(rt_, snapshot_tree(tree_folder)));
    const fs::path super = git_.init("super");
    // Git by default does not let a submodule be cloned from a local path, so the file protocol is
    // allowed for this one command.
    git_.git(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", victim.string(), "sub"});
    EXPECT_TRUE(finish(rt_, snapshot_tree(super / "sub")));
    // victim itself still gets its snapshot, so the refusals above come from how the folders point
    // at it and not from the repository.
    EXPECT_TRUE(finish(rt_, snapshot_tree(victim)));
}

// The answer kept for a folder goes as soon as a file that could change it
// does: the repository's config, a worktree's own, an included file, the
// person's, or the .git entry itself.
TEST_F(HostileConfig, AKeptLookUpGoesWhenAnyConfigFileChanges) {
    // Zero for the length of this test and 100 ms again at its end. It is set through a free
    // function and is not part of the fixture.
    set_filter_settle_time(std::chrono::milliseconds(0));
    const fs::path repo = clone("kept");
    // The file exists and is included before the first look-up. The second row then changes only
    // its content, while the repository's config, which names it, stays as it was.
    testing::spit(repo / "inc.cfg", "");
    set(repo, "include.path", (repo / "inc.cfg").string());
    const fs::path program = stand_in("clean", "cat");
    // The same setting that the first row makes with `git config`, as text that can be written
    // straight into a config file.
    const std::string driver = "[filter \"evil\"]\n\tclean = " + program.string() + "\n";
    // Each row changes one file and `undo` takes the change back, so that the next row starts with
    // no filter configured anywhere.
    const struct {
        std::string name;
        std::function<void()> plant;
        std::function<void()> undo;
    } rows[] = {
        {"the repository's config", [&] { set(repo, "filter.evil.clean", program.string()); },
         [&] {
             git_.git(repo, {"config", "--unset", "filter.evil.clean"});
         }},
        {"an included file", [&] { testing::spit(repo / "inc.cfg", driver); },
         [&] { testing::spit(repo / "inc.cfg", ""); }},
        {"the person's global config", [&] { testing::spit(git_.home().home() / ".gitconfig", driver); },
         [&] { fs::remove(git_.home().home() / ".gitconfig"); }},
    };
    for (const auto& row : rows) {
        testing::spit(repo / "README", "edited " + row.name + "\n");
        // This first status runs while no filter is set, so any answer kept from it says that
        // there is none. Without it the second status would look afresh and the row would test
        // nothing about a kept answer.
        ASSERT_TRUE(run(repo, {"status", "--porcelain"})) << row.name;
        row.plant();
        testing::spit(repo / "README", "edited again, " + row.name + "\n");
        // Same folder and same arguments as before, so only the planted setting can call for a new
        // look-up. An answer kept from the first status would let the filter run.
        EXPECT_TRUE(run(repo, {"status", "--porcelain"})) << row.name;
        // This holds for the global row as well: a filter driver from the person's own config
        // leaves no marker during a status either.
        EXPECT_FALSE(fs::exists(marker_)) << row.name << ": " << testing::slurp(marker_);
        fs::remove(marker_);
        // Comes after the checks. A setting left in place would already be in force at the next
        // row's first status, and its plant would no longer be what changes the answer.
        row.undo();
    }
    set_filter_settle_time(std::chrono::milliseconds(100));
}

// The look-up reads where a folder's repository is from its .git entry, and
// work trees of one repository share an answer: a linked work tree keeps
// its config in the main repository or in its own config.worktree, and a
// .git that git passes over sends git to the parent's repository. A change
// to any of them must still be seen.
TEST_F(HostileConfig, AKeptLookUpFollowsTheRepositoryGitReallyUses) {
    set_filter_settle_time(std::chrono::milliseconds(0));
    const fs::path repo = clone("where");
    set(repo, "extensions.worktreeConfig", "true");
    const fs::path linked = git_.root() / "where-linked";
    // Git names the worktree's folder under .git/worktrees after the last part of this path, which
    // is where `worktree_config` below gets "where-linked" from. The extension set above is needed
    // for git to read a config.worktree at all.
    git_.git(repo, {"worktree", "add", "-q", "-b", "side", linked.string()});
    const fs::path passed_over = repo / "sub";
    // The folder has the HEAD, objects and refs of a repository, but its HEAD holds no valid
    // content. Git therefore goes on to the parent, whose config applies to sub. Taking the mere
    // presence of .git as the answer would end up at the wrong config.
    fs::create_directories(passed_over / ".git");
    testing::spit(passed_over / ".git" / "HEAD", "not a head\n");
    fs::create_directories(passed_over / ".git" / "objects");
    fs::create_directories(passed_over / ".git" / "refs");
    testing::spit(passed_over / "README", "inside\n");
    const fs::path program = stand_in("clean", "cat");
    const fs::path worktree_config = repo / ".git" / "worktrees" / "where-linked" / "config.worktree";
    // In the first and third rows the setting is planted in `repo` while the call runs in another
    // folder, and in the second it lies in a file that only the linked work tree reads.
    const struct {
        std::string name;
        fs::path folder;
        std::function<void()> plant;
        std::function<void()> undo;
    } rows[] = {
        {"a linked work tree, the main repository's config", linked,
         [&] { set(repo, "filter.evil.clean", program.string()); },
         [&] {
             git_.git(repo, {"config", "--unset", "filter.evil.clean"});
         }},
        {"a linked work tree's own config", linked,
         [&] { testing::spit(worktree_config, "[filter \"evil\"]\n\tclean = " + program.string() + "\n"); },
         [&] { fs::remove(worktree_config); }},
        {"a .git that git passes over", passed_over,
         [&] { set(repo, "filter.evil.clean", program.string()); },
         [&] {
             git_.git(repo, {"config", "--unset", "filter.evil.clean"});
         }},
    };
    for (const auto& row : rows) {
        testing::spit(repo / "README", "edited " + row.name + "\n");
        testing::spit(row.folder / "README", "edited " + row.name + "\n");
        ASSERT_TRUE(run(repo, {"status", "--porcelain"})) << row.name;
        // Both folders are asked before anything is planted, the main one first, so an answer kept
        // for the repository is there for the second folder to share.
        ASSERT_TRUE(run(row.folder, {"status", "--porcelain"})) << row.name;
        row.plant();
        testing::spit(row.folder / "README", "edited again, " + row.name + "\n");
        // Only the row's folder is asked again. For the linked tree's own config this means that
        // an answer found through the main work tree must not be used in its place.
        EXPECT_TRUE(run(row.folder, {"status", "--porcelain"})) << row.name;
        EXPECT_FALSE(fs::exists(marker_)) << row.name << ": " << testing::slurp(marker_);
        fs::remove(marker_);
        row.undo();
    }
    set_filter_settle_time(std::chrono::milliseconds(100));
}

TEST(MayRunFilters, OnlyFormsOfStoredThingsSkipTheLookUp) {
    // False is for commands that read only stored objects, the index or names. Global options such
    // as `-c x=y` are skipped to find the command. A `diff` counts as stored with `--cached`, with
    // a range, or with two revisions closed off by `--`; without that mark "a" and "b" could be
    // paths. After `--` the word `--cached` is itself a path, so `diff HEAD -- --cached` reads the
    // working tree. Short options may be joined: `-om` contains `-m`.
    const struct {
        std::vector<std::string> args;
        bool filters;
    } cases[] = {
        {{"rev-parse", "HEAD"}, false},
        {{"-c", "core.quotePath=false", "log", "-p"}, false},
        {{"diff", "--cached"}, false},
        {{"diff", "-M", "--end-of-options", "a", "b", "--", "f"}, false},
        {{"diff", "a..b", "--"}, false},
        {{"worktree", "list"}, false},
        {{"cat-file", "-e", "HEAD"}, false},
        {{"ls-files", "-z", "--others", "--exclude-standard"}, false},
        {{"describe", "--tags"}, false},
        {{"ls-files", "-om"}, true},
        {{"ls-files", "--modified"}, true},
        {{"describe", "--dirty=-x"}, true},
        {{"diff", "HEAD", "--"}, true},
        {{"diff", "HEAD", "--", "--cached"}, true},
        {{"diff", "--end-of-options", "a", "b"}, true},
        {{"diff", "--no-index", "--", "a", "b"}, true},
        {{"-c", "x=y", "status"}, true},
        {{"worktree", "add", "x"}, true},
        {{"cat-file", "--filters", "HEAD:a"}, true},
        {{"add", "-A"}, true},
        {{"blame", "f"}, true},
        {{"archive", "HEAD"}, true},
    };
    // The arguments are printed on failure because the table has no names for its rows.
    for (const auto& c : cases)
        EXPECT_EQ(may_run_filters(c.args), c.filters) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace trelvin::git
