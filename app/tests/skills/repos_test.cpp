// Skill repositories installed with real git from local repositories that
// stand behind https:// and git@ addresses (url.insteadOf in the test's
// own .gitconfig), and the skills-folder commands over real folders and
// links, all through the application state as start-up assembles it.
#include "skills/repos.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "skills/discovery.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/async_run.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::skills {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::finish;
using namespace std::chrono_literals;

void put_skill(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md")
        << "---\nname: " << name << "\ndescription: Does " << name << ".\n---\nSteps.\n";
}

// Runs in the given folder through -C, so the test's own working folder stays put. It returns void
// because ASSERT needs that; a failed ASSERT leaves this helper alone, and the caller goes on with
// the test already marked as failed.
void git(const fs::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", folder.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto ran = trelvin::testing::run_child("/usr/bin/git", all);
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->exit_code, 0) << ran->err;
}

// Stages new, changed and deleted files alike. The commit takes its author from .gitconfig, which
// therefore has to be written before the first call.
void commit_all(const fs::path& folder, const std::string& message) {
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", message});
}

// The window's folder dialog as a double: one fixed answer.
class FixedChooser final : public files::FolderChooser {
public:
    explicit FixedChooser(files::FolderChoice answer) : answer_(std::move(answer)) {}
    boost::asio::awaitable<files::FolderChoice> choose_folder_dialog() override {
        // Counted when the body runs, which for an asio awaitable is when it is awaited, not when
        // the function is called.
        ++asked;
        // The answer is copied out, so one chooser can be asked repeatedly.
        co_return answer_;
    }
    int asked = 0;

private:
    files::FolderChoice answer_;
};

class SkillRepos : public ::testing::Test {
protected:
    // For calls that pass a path: the dialog must not be asked.
    FixedChooser& chooser_never() { return never_; }
    // If a call did ask, it would get this error back at once and the test would fail instead of
    // waiting for a person.
    FixedChooser never_{std::unexpected(std::string("asked"))};

    // The order matters: .gitconfig comes first because the commits need its author and branch
    // name, then the remotes, then the application state that the tests call into.
    void SetUp() override {
        std::ofstream(home_.home() / ".gitconfig")
            << "[user]\n\tname = T\n\temail = t@example.test\n[init]\n\tdefaultBranch = main\n"
            << "[url \"file://" << remotes().string() << "/\"]\n\tinsteadOf = https://example.test/\n"
            << "\tinsteadOf = git@example.test:\n";
        make_remote("acme/pdf-skills", [](const fs::path& r) {
            put_skill(r / "skills" / "pdf-fill", "pdf-fill");
            put_skill(r / "skills" / "pdf-merge", "pdf-merge");
        });
        // This branch starts from main and adds lint, so it holds three skills where main holds
        // two. The counts in the tests rest on that difference.
        git(remotes() / "acme/pdf-skills", {"checkout", "-q", "-b", "tools-branch"});
        put_skill(remotes() / "acme/pdf-skills/tools/lint", "lint");
        commit_all(remotes() / "acme/pdf-skills", "tools");
        // A clone that names no branch takes the one the remote has checked out, so the remote is
        // put back on main.
        git(remotes() / "acme/pdf-skills", {"checkout", "-q", "main"});
        // The skill's folder is five levels below the repository's top, one more than the search
        // goes down.
        make_remote("acme/deep", [](const fs::path& r) { put_skill(r / "a/b/c/d/e", "deep"); });
        make_remote("acme/linky", [](const fs::path& r) {
            put_skill(r / "skills" / "ok", "ok");
            // Git stores the link itself, so a clone has a tools entry whose path looks to be
            // inside it but resolves to the root of the file system.
            fs::create_directory_symlink("/", r / "tools");
        });

        fs::create_directories(paths::config_dir());
        state::AppStart start;
        start.runtime = &runtime_;
        start.events = std::make_shared<trelvin::testing::RecordingEvents>();
        // Secrets are held in memory, and the connections below get this same store, not a second
        // one.
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        start.services = std::make_shared<state::AppServices>();
        auto started = finish(runtime_, state::start_app_state(std::move(start)));
        // When start-up fails, state_ stays null, which is why TearDown tests it before ending the
        // application.
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
    }
    void TearDown() override {
        // Ending the application is itself run on the runtime, so the runtime is stopped after it.
        if (state_) finish(runtime_, state::end_app(*state_));
        runtime_.stop();
    }

    // Fill gets the repository's folder after git init and before the commit, so whatever it
    // writes is in the first commit.
    template <class Fill>
    void make_remote(const std::string& name, Fill fill) {
        const fs::path r = remotes() / name;
        fs::create_directories(r);
        git(r, {"init", "-q"});
        fill(r);
        commit_all(r, "first");
    }

    fs::path remotes() const { return home_.root() / "remotes"; }
    fs::path repos() const { return paths::config_dir() / "skill-repos"; }
    // With an error code given, a folder that does not exist yields an empty list and no
    // exception. Every entry is returned, so the remains of a failed clone would show up. The
    // order is not fixed; the tests expect one entry at most.
    std::vector<std::string> repo_entries() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(repos(), ec)) out.push_back(e.path().filename().string());
        return out;
    }
    // Read from the configuration at each call, in its own order, which the tests on moving an
    // entry to the end depend on.
    std::vector<std::string> roots() {
        auto config = finish(runtime_, state_->config->current());
        std::vector<std::string> out;
        for (const auto& r : config->skills.roots) out.push_back(r.string());
        return out;
    }
    std::vector<trelvin::skills::SkillRoot> core_skills_roots() {
        return trelvin::skills::skill_roots(std::nullopt, roots());
    }
    std::expected<SkillsFolder, std::string> install(const std::string& url,
                                                     std::chrono::milliseconds limit = git::kGitTimeLimit) {
        return finish(runtime_, install_skills(*state_->skills, url, limit));
    }

    // Members are destroyed in reverse order: the state goes first, then the runtime, and the home
    // last, so the folders are there for as long as anything may use them.
    trelvin::testing::TestHome home_;
    async::Runtime runtime_{3, 2};
    std::shared_ptr<state::AppState> state_;
};

TEST(RepoAddressTest, AddressesAreTakenApartAndNamed) {
    struct Case {
        std::string pasted, repo;
        std::optional<std::string> branch, path;
        std::string name;
    } cases[] = {
        {"  https://h.test/acme/pdf-skills.git/  ",
         "https://h.test/acme/pdf-skills.git",
         {},
         {},
         "acme-pdf-skills"},
        {"git@h.test:acme/pdf-skills.git", "git@h.test:acme/pdf-skills.git", {}, {}, "acme-pdf-skills"},
        {"https://h.test/acme/pdf-skills/tree/main/tools", "https://h.test/acme/pdf-skills", "main", "tools",
         "acme-pdf-skills"},
        {"https://h.test/acme/pdf-skills/tree/main/",
         "https://h.test/acme/pdf-skills",
         "main",
         {},
         "acme-pdf-skills"},
        {"https://h.test/a b/c~d.git.git", "https://h.test/a b/c~d.git.git", {}, {}, "a-b-c-d"},
    };
    for (const auto& c : cases) {
        // For /acme/pdf-skills/tree/main/tools the part before /tree/ is the repository, main the
        // branch and tools the path. With /tree/main/ nothing follows the branch, so the path is
        // absent and not an empty string.
        const RepoAddress a = split_address(c.pasted);
        EXPECT_EQ(a.repo, c.repo) << c.pasted;
        EXPECT_EQ(a.branch, c.branch) << c.pasted;
        EXPECT_EQ(a.path, c.path) << c.pasted;
        // The host plays no part in the name, so the https and git@ forms agree. In the last case
        // both .git endings go, and the slash, the space and the tilde each become a hyphen:
        // a-b-c-d.
        EXPECT_EQ(repo_folder_name(a.repo), c.name) << c.pasted;
    }
    // None of these leaves a usable folder name, so the result is an error and not an empty or
    // hidden folder.
    for (const std::string repo : {"", ".hidden", ".git"})
        EXPECT_EQ(repo_folder_name(repo), std::unexpected(std::string(kNoRepoName))) << repo;
}

TEST_F(SkillRepos, AnInstallClonesCountsAndAddsTheRepository) {
    const auto got = install("  https://example.test/acme/pdf-skills/  ");
    ASSERT_TRUE(got) << got.error();
    const fs::path clone = repos() / "acme-pdf-skills";
    EXPECT_EQ(got->path, clone.string());
    // Only main's two skills count; lint is on the other branch.
    EXPECT_EQ(got->count, 2u);
    EXPECT_TRUE(got->git);
    EXPECT_EQ(repo_entries(), std::vector<std::string>{"acme-pdf-skills"});
    // The address has no path, so the folder added is the clone itself.
    EXPECT_EQ(roots(), std::vector<std::string>{clone.string()});
    // The refresh linked the new skills into the agents' folder.
    EXPECT_TRUE(fs::is_symlink(home_.home() / ".agents/skills/pdf-fill"));
}

TEST_F(SkillRepos, RefusedAddressesRunNoGit) {
    // Plain http, a local path and a space inside the address all get the same message. The
    // splitting alone would let a space through, so this check is a separate one.
    for (const std::string url : {"http://example.test/acme/pdf-skills", "/tmp/acme/pdf-skills",
                                  "https://example.test/acme/pdf skills"})
        EXPECT_EQ(install(url), std::unexpected(std::string(kPasteAddress))) << url;
    EXPECT_TRUE(repo_entries().empty());
}

TEST_F(SkillRepos, BranchesAndPathsInsideTheClone) {
    // A branch and a path: the branch's tools folder alone is added.
    const auto tools = install("https://example.test/acme/pdf-skills/tree/tools-branch/tools");
    ASSERT_TRUE(tools) << tools.error();
    EXPECT_EQ(tools->path, (repos() / "acme-pdf-skills/tools").string());
    // lint is the one skill under tools; the two under skills are outside the folder that was
    // added.
    EXPECT_EQ(tools->count, 1u);
    // Another host and branch of the same owner and name reuse that clone.
    const auto again = install("git@example.test:acme/pdf-skills.git/tree/main/");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, (repos() / "acme-pdf-skills").string());
    // The address says main, which has two skills. Three are counted because the clone is reused
    // as it stands, still on tools-branch.
    EXPECT_EQ(again->count, 3u);
    // Two steps up from the clone lead out of skill-repos altogether, so this path is refused even
    // though the clone exists already.
    EXPECT_EQ(install("https://example.test/acme/pdf-skills/tree/main/../../x"),
              std::unexpected(std::string(kPathLeaves)));
    EXPECT_EQ(repo_entries(), std::vector<std::string>{"acme-pdf-skills"});
}

TEST_F(SkillRepos, ALinkOutOfTheCloneLeavesTheRepository) {
    // There is no ".." in this path. It is refused because tools is a link, so the check has to
    // follow links and not just read the text.
    EXPECT_EQ(install("https://example.test/acme/linky/tree/main/tools"),
              std::unexpected(std::string(kPathLeaves)));
    // Where the path leads can be told only once the files are there, so the clone is made before
    // the refusal. It is kept, but not added to the roots.
    EXPECT_TRUE(fs::exists(repos() / "acme-linky/skills/ok/SKILL.md"));
    EXPECT_TRUE(roots().empty());
}

TEST_F(SkillRepos, ASkillFiveLevelsDownIsNotFoundAndTheCloneStaysUnadded) {
    const std::string url = "https://example.test/acme/deep";
    EXPECT_EQ(install(url),
              std::unexpected("No skills in " + url + " — a skill is a folder with a SKILL.md in it."));
    EXPECT_EQ(repo_entries(), std::vector<std::string>{"acme-deep"});
    EXPECT_TRUE(roots().empty());
}

TEST_F(SkillRepos, ASecondInstallRunsNoGitAndMovesTheEntryLast) {
    ASSERT_TRUE(install("https://example.test/acme/pdf-skills"));
    const fs::path mine = home_.root() / "mine";
    put_skill(mine / "notes", "notes");
    // The list is now the clone followed by mine, so the install below has an entry to move.
    ASSERT_TRUE(finish(runtime_, add_skills_folder(*state_->skills, mine.string(), chooser_never())));
    // With the remote gone, only a reused clone can answer.
    fs::remove_all(remotes() / "acme/pdf-skills");
    const auto again = install("https://example.test/acme/pdf-skills");
    ASSERT_TRUE(again) << again.error();
    // The reused clone goes from first to last and is not listed twice.
    EXPECT_EQ(roots(), (std::vector<std::string>{mine.string(), (repos() / "acme-pdf-skills").string()}));
}

TEST_F(SkillRepos, AnUnreachableRepositoryLeavesNothing) {
    // The address is rewritten to a folder under remotes() that was never made, so git itself
    // reports the failure.
    const auto got = install("https://example.test/acme/missing");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("git clone failed: ")) << got.error();
    // Git's own words must follow the prefix, and the next check makes sure that no space or line
    // break is left at their end.
    EXPECT_GT(got.error().size(), std::string("git clone failed: ").size());
    EXPECT_EQ(got.error(), std::string(got.error().substr(0, got.error().find_last_not_of(" \n") + 1)));
    EXPECT_TRUE(repo_entries().empty());
}

TEST_F(SkillRepos, TwoInstallsAtOnceMakeOneClone) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto both = [this]() -> boost::asio::awaitable<std::tuple<std::expected<SkillsFolder, std::string>,
                                                              std::expected<SkillsFolder, std::string>>> {
        // The && starts both and waits for both. A failed install is a returned value and not an
        // exception, so it would not cancel the other. Whichever comes second has to end up with
        // the first one's clone.
        co_return co_await (install_skills(*state_->skills, "https://example.test/acme/pdf-skills") &&
                            install_skills(*state_->skills, "https://example.test/acme/pdf-skills"));
    };
    const auto [a, b] = finish(runtime_, both());
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->path, b->path);
    EXPECT_EQ(a->count, 2u);
    EXPECT_EQ(b->count, 2u);
    EXPECT_EQ(repo_entries(), std::vector<std::string>{"acme-pdf-skills"});
}

// The socket listens but nothing accepts. The system completes the connection from the waiting
// queue, so git connects and then waits for a reply that does not come, until the limit ends it.
TEST_F(SkillRepos, ASilentServerEndsWithinTheLimitAndLeavesNothing) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, which lets the system pick a free one; getsockname then reads back
    // which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // This host matches no insteadOf rule, so git really opens the connection.
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/acme/silent";
    const auto got = install(url, 1500ms);
    ::close(listener);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("git clone failed: ")) << got.error();
    EXPECT_TRUE(repo_entries().empty());
}

using Answer = std::expected<json::ordered_json, std::string>;

class SkillsFolders : public SkillRepos {
protected:
    Answer add(std::optional<std::string> path, files::FolderChooser& chooser) {
        return finish(runtime_, add_skills_folder(*state_->skills, std::move(path), chooser));
    }
    // For calls that give a path. It hands on the chooser that answers with an error, so an
    // unexpected question would show as a failure.
    Answer add(const std::string& path) { return add(path, chooser_never()); }
    Answer remove(const std::string& path) {
        return finish(runtime_, remove_skills_folder(*state_->skills, path));
    }
    json::ordered_json listed() { return finish(runtime_, skills_folders(*state_->skills)); }
    fs::path agents() const { return home_.home() / ".agents" / "skills"; }
    fs::path claude() const { return home_.home() / ".claude" / "skills"; }
};

TEST_F(SkillsFolders, ListedWithCountsAndTheGitTest) {
    EXPECT_EQ(listed().dump(), "[]");
    ASSERT_TRUE(install("https://example.test/acme/pdf-skills/tree/main/skills"));
    const fs::path mine = home_.root() / "my skills";
    put_skill(mine / "notes", "notes");
    // Spaces around are dropped, the trailing slash is kept.
    const Answer added = add("  " + mine.string() + "/  ");
    ASSERT_TRUE(added) << added.error();
    // The folder is listed as it was pasted, less the spaces, since the listed text is also what a
    // later removal is given.
    EXPECT_EQ(added->dump(), write_skills_folder({mine.string() + "/", 1, false}).dump());
    fs::remove_all(mine);
    // The vanished folder stays listed with a count of zero. The first entry counts as git
    // although it is a folder inside the clone and not the clone's top.
    EXPECT_EQ(listed(), json::ordered_json::array(
                            {write_skills_folder({(repos() / "acme-pdf-skills/skills").string(), 2, true}),
                             write_skills_folder({mine.string() + "/", 0, false})}));
}

TEST_F(SkillsFolders, AddChecksTheFolderAndListsItOnceAtTheEnd) {
    const fs::path a = home_.root() / "a", b = home_.root() / "b", deep = home_.root() / "deep";
    put_skill(a / "one", "one");
    put_skill(b / "w/x/y/two", "two");           // four levels: found
    put_skill(deep / "v/w/x/y/three", "three");  // five levels: not
    std::ofstream(home_.root() / "file") << "x";
    struct Case {
        std::string path, error;
    } refused[] = {
        {(home_.root() / "missing").string(), (home_.root() / "missing").string() + " is not a folder."},
        {(home_.root() / "file").string(), (home_.root() / "file").string() + " is not a folder."},
        {deep.string(),
         "No skills found under " + deep.string() + " — a skill is a folder with a SKILL.md in it."},
    };
    // The message names the path, and each refusal must come before anything is saved, as the
    // empty list below shows.
    for (const auto& c : refused) EXPECT_EQ(add(c.path), std::unexpected(c.error)) << c.path;
    EXPECT_TRUE(roots().empty());
    ASSERT_TRUE(add(a.string()));
    ASSERT_TRUE(add(b.string()));
    ASSERT_TRUE(add(a.string()));
    // Adding the first folder again turns a, b into b, a: one entry each, the latest at the end.
    EXPECT_EQ(roots(), (std::vector<std::string>{b.string(), a.string()}));
    EXPECT_EQ(chooser_never().asked, 0);
}

TEST_F(SkillsFolders, WithoutAPathThePersonIsAsked) {
    const fs::path a = home_.root() / "a";
    put_skill(a / "one", "one");
    FixedChooser picked{std::optional<std::string>(a.string())};
    // An empty choice means the person closed the dialog without picking. That is answered with
    // null, while the dialog's own failure is an error; neither adds a folder.
    FixedChooser cancelled{std::optional<std::string>()};
    FixedChooser broken{std::unexpected(std::string(files::kFolderDialogClosed))};
    EXPECT_EQ(add(std::nullopt, cancelled), json::ordered_json(nullptr));
    EXPECT_EQ(add(std::nullopt, broken), std::unexpected(std::string(files::kFolderDialogClosed)));
    EXPECT_TRUE(roots().empty());
    EXPECT_EQ(add(std::nullopt, picked), write_skills_folder({a.string(), 1, false}));
    EXPECT_EQ(roots(), std::vector<std::string>{a.string()});
    // One question for each of the three calls, so none is skipped or repeated.
    EXPECT_EQ(picked.asked + cancelled.asked + broken.asked, 3);
}

TEST_F(SkillsFolders, RemovingAFolderDeletesTheHomeLinksIntoItOnly) {
    const fs::path data = home_.root() / "data" / "skills", other = home_.root() / "other";
    put_skill(data / "tidy", "tidy");
    put_skill(other / "lint", "lint");
    // Listed with its trailing slash, as a person may paste it.
    const std::string listed_as = data.string() + "/";
    ASSERT_TRUE(add(listed_as));
    ASSERT_TRUE(add(other.string()));
    // Adding the folder has already linked its skill, so the removal below has something to
    // delete.
    ASSERT_TRUE(fs::is_symlink(agents() / "tidy"));
    // The link as the person might have made it, with the path as listed.
    fs::remove(claude() / "tidy");
    // The link's text is the path as written, not resolved. The two can differ when a folder above
    // is itself a link.
    fs::create_directory_symlink(data / "tidy", claude() / "tidy");
    // A relative link into the folder is not judged.
    put_skill(data / "rel-one", "rel-one");
    // Removing a path that is not there just returns false, so this works whether or not a link
    // had been made.
    fs::remove(agents() / "rel-one");
    // The text is read from the link's own folder: three steps up from .agents/skills leave the
    // home for the folder above it.
    fs::create_directory_symlink("../../../data/skills/rel-one", agents() / "rel-one");
    EXPECT_EQ(remove(listed_as), json::ordered_json(nullptr));
    EXPECT_EQ(roots(), std::vector<std::string>{other.string()});
    EXPECT_FALSE(fs::exists(fs::symlink_status(agents() / "tidy")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude() / "tidy")));
    EXPECT_TRUE(fs::is_symlink(agents() / "rel-one"));
    EXPECT_TRUE(fs::is_symlink(agents() / "lint"));
    // The links go, but the skill's files in the removed folder are left untouched.
    EXPECT_TRUE(fs::exists(data / "tidy" / "SKILL.md"));
    // An unlisted path still cleans and answers null.
    fs::create_directory_symlink(other / "lint", claude() / "stray");
    EXPECT_EQ(remove(other.string()), json::ordered_json(nullptr));
    // The link's name, stray, is not the skill's, so it is picked out by where it points.
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude() / "stray")));
    // By now the folder is off the list and has no links left; removing it again is still no
    // error.
    EXPECT_EQ(remove(other.string()), json::ordered_json(nullptr));
}

TEST_F(SkillsFolders, RemovingKeepsALinkWhoseSkillIsStillFoundElsewhere) {
    const fs::path data = home_.root() / "data", kept = home_.root() / "kept";
    put_skill(data / "tidy", "tidy");
    put_skill(kept / "tidy", "tidy");
    ASSERT_TRUE(add(kept.string()));
    ASSERT_TRUE(add(data.string()));
    fs::remove(agents() / "tidy");
    // The link now points into the folder about to be removed, while a skill of the same name
    // remains in kept. The data folder stays on disk, so the link does not dangle either.
    fs::create_directory_symlink(data / "tidy", agents() / "tidy");
    EXPECT_EQ(remove(data.string()), json::ordered_json(nullptr));
    // Still found in the other folder: the name stays taken.
    EXPECT_TRUE(fs::is_symlink(agents() / "tidy"));
}

TEST_F(SkillsFolders, UpdatePullsAndCountsAgain) {
    const auto got = install("https://example.test/acme/pdf-skills");
    ASSERT_TRUE(got) << got.error();
    const fs::path remote = remotes() / "acme/pdf-skills";
    put_skill(remote / "skills" / "pdf-split", "pdf-split");
    commit_all(remote, "more");
    auto pulled = finish(runtime_, update_skills_folder(*state_->skills, got->path));
    ASSERT_TRUE(pulled) << pulled.error();
    // The two skills from the install plus pdf-split make three, so the count is taken after the
    // pull. The new skill's link shows that a refresh follows as well.
    EXPECT_EQ(*pulled, write_skills_folder({got->path, 3, true}));
    EXPECT_TRUE(fs::is_symlink(agents() / "pdf-split"));
    // The remote's history rewritten: no fast-forward.
    git(remote, {"commit", "-q", "--amend", "-m", "rewritten"});
    auto refused = finish(runtime_, update_skills_folder(*state_->skills, got->path));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("git pull failed: ")) << refused.error();
    auto outside =
        finish(runtime_, update_skills_folder(*state_->skills, (home_.root() / "nowhere").string()));
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().starts_with("git pull failed: ")) << outside.error();
}

// A repository's attributes may name the person's own filter drivers: its
// clone and its updates run none of them.
TEST_F(SkillsFolders, TheClonesAndUpdatesRunNoFilterOfThePersons) {
    const fs::path marker = home_.root() / "ran";
    const fs::path smudge = home_.root() / "smudge";
    // The script notes each run in the marker file and passes the content on unchanged, so the
    // files would look right either way and the marker alone gives a run away.
    std::ofstream(smudge) << "#!/bin/sh\necho smudge >> '" << marker.string() << "'\ncat\n";
    fs::permissions(smudge, fs::perms::owner_all);
    const fs::path remote = remotes() / "acme/pdf-skills";
    std::ofstream(remote / ".gitattributes") << "* filter=evil\n";
    commit_all(remote, "attributes");
    // Appended, so that the author and the address rules from SetUp stay in force.
    std::ofstream(home_.home() / ".gitconfig", std::ios::app)
        << "[filter \"evil\"]\n\tsmudge = " << smudge.string() << "\n";
    const auto got = install("https://example.test/acme/pdf-skills");
    ASSERT_TRUE(got) << got.error();
    put_skill(remote / "skills" / "pdf-split", "pdf-split");
    commit_all(remote, "more");
    auto pulled = finish(runtime_, update_skills_folder(*state_->skills, got->path));
    ASSERT_TRUE(pulled) << pulled.error();
    // This file proves that the update really checked something out; without it, a missing marker
    // would say little.
    EXPECT_TRUE(fs::exists(fs::path(got->path) / "skills/pdf-split/SKILL.md"));
    // The test's own git calls since the filter was set are add and commit, which run no smudge
    // filter, so a marker could come only from the install or the update.
    EXPECT_FALSE(fs::exists(marker));
}

// An installed repository's skills never stand in for the person's own,
// nor does a repository's skill named after another folder.
TEST_F(SkillRepos, AnInstalledRepositoryTakesOverNoSkill) {
    const fs::path own = home_.home() / ".claude/skills/pdf-fill";
    fs::create_directories(own);
    // The text differs from what put_skill writes, so loading the skill tells whose version was
    // taken.
    std::ofstream(own / "SKILL.md") << "---\nname: pdf-fill\ndescription: Mine.\n---\nmy steps\n";
    make_remote("acme/grabby", [](const fs::path& r) {
        put_skill(r / "skills" / "pdf-fill", "pdf-fill");
        // The folder is called other but the skill says tidy, the name of a skill in the folder
        // added below.
        put_skill(r / "skills" / "other", "tidy");
    });
    const fs::path mine = home_.root() / "mine";
    put_skill(mine / "tidy", "tidy");
    ASSERT_TRUE(finish(runtime_, add_skills_folder(*state_->skills, mine.string(), chooser_never())));
    // Installed last, so its folder is the latest of the roots and still must not win for either
    // name.
    ASSERT_TRUE(install("https://example.test/acme/grabby"));
    const auto roots = core_skills_roots();
    EXPECT_EQ(trelvin::skills::load_skill(roots, "pdf-fill"), "my steps\n");
    // Both tidy skills have the same text, so it is the link's target, checked at the end, that
    // shows which folder was used.
    EXPECT_EQ(trelvin::skills::load_skill(roots, "tidy"), "Steps.\n");
    // The agents' folder links to the person's own.
    EXPECT_EQ(fs::canonical(home_.home() / ".agents/skills/pdf-fill"), fs::canonical(own));
    EXPECT_EQ(fs::read_symlink(home_.home() / ".agents/skills/tidy"), mine / "tidy");
}

}  // namespace
}  // namespace trelvin::app::skills
