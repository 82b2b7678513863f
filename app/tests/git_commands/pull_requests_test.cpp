// The pull request of a tab's branch on real git and the loopback fake
// GitHub: a repository whose origin reads as GitHub while its pushes go to
// a local bare repository, a sign-in record in a secret holder in memory,
// and hooks planted in the repository.
#include "git_commands/pull_requests.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git_commands/pr_conversation.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/fake_github.hpp"
#include "testing/git_repo.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/slurp.hpp"
#include "util/text.hpp"

namespace trelvin::app::git_commands {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Listing (GET) and opening (POST) share this path, so requests_to(kPulls) counts both; the query
// string plays no part in the match.
constexpr const char* kPulls = "/repos/acme/shop/pulls";

// A file stream does not create missing folders, so the parents are made first. Binary mode keeps
// the line ends as given.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The fields of GitHub's answer that read_pull_request looks at. The address is built from the
// number, so pull(4) must come back as ".../acme/shop/pull/4".
ordered_json pull(std::uint64_t number, std::string title = "T", bool draft = false) {
    return {{"number", number},
            {"html_url", fmt::format("https://github.com/acme/shop/pull/{}", number)},
            {"title", std::move(title)},
            {"draft", draft}};
}

// Each test gets its own repository, fake server and secret store. Nobody is signed in until a
// test calls sign_in, and tests without an account rely on that.
class PullRequests : public testing::SessionsTest {
protected:
    void SetUp() override {
        origin_ = git_.init_bare("shop.git");
        repo_ = git_.init("shop");
        git_.git(repo_, {"remote", "add", "origin", "https://github.com/acme/shop.git"});
        // Git pushes to pushurl and uses the plain url for the rest. The owner and repo are thus
        // read from the GitHub address, while a push never leaves the machine.
        git_.git(repo_, {"config", "remote.origin.pushurl", origin_.string()});
        // Besides filling the bare repository, this creates refs/remotes/origin/main, the base
        // that the status and the file diffs compare against.
        git_.git(repo_, {"push", "-q", "-u", "origin", "main"});
        access_.runtime = &runtime_;
        access_.store = store_;
        access_.site = {fake_.base_url(), fake_.base_url()};
        // Names a program that is not there, so a gh login on the developer's machine cannot stand
        // in for the missing account.
        access_.gh_program = (git_.root() / "no-gh").string();
        access_.gh_login = std::make_shared<github::GhLoginCache>();
    }

    // Replaces the record, so a test can sign in again with another one. ASSERT_TRUE needs a void
    // function and leaves only this helper when it fails, not the test that called it.
    void sign_in(github::Stored record = {"ada", "tok", {}, {}, {}}) {
        ASSERT_TRUE(store_->set(github::kTokenEntry, github::write_stored_text(record)));
    }
    // With nullopt the tab has no folder. The folder need not be a checkout: tests also pass the
    // bare repository and the sandbox root. The result is dereferenced unchecked, so adding the
    // tab must succeed.
    std::string tab_in(std::optional<fs::path> folder) {
        return run(sessions::add_tab(*manager_, "main", std::move(folder), std::nullopt, "t"))->id;
    }
    // A tab in the repository on a new branch with one commit.
    std::string tab_on_branch(const std::string& branch) {
        git_.git(repo_, {"checkout", "-q", "-b", branch});
        git_.commit(repo_, "feature.txt", "f\n", "add feature");
        // The tab works in repo_ itself, not in a worktree of its own. A later checkout or commit
        // in repo_ therefore changes what the same tab reports and pushes.
        return tab_in(repo_);
    }
    // Written and committed by its literal name.
    void commit_as_named(const std::string& name, const std::string& content) {
        write(repo_ / name, content);
        // As ordinary pathspecs "a*.txt" would be a pattern and the ":" of ":x" would be read as
        // pathspec magic. The "--" keeps a name from being taken for an option.
        git_.git(repo_, {"--literal-pathspecs", "add", "--", name});
        git_.git(repo_, {"commit", "-q", "-m", name});
    }
    // Folds success and failure into one string, so a single EXPECT_EQ checks either. A call that
    // succeeds without a value dumps as "null".
    std::string text(const PullAnswer& answer) {
        return answer ? answer->dump() : "error: " + answer.error();
    }
    void plant_hook(const std::string& name, const std::string& body) {
        const fs::path hook = repo_ / ".git" / "hooks" / name;
        write(hook, "#!/bin/sh\n" + body);
        // Git skips a hook that is not executable, and the test would then see no hook run at all.
        fs::permissions(hook, fs::perms::owner_all);
    }
    // The branch as the bare origin holds it, or "" when it has none.
    std::string pushed(const std::string& branch) {
        // A missing branch is an expected outcome here, so the exit code is looked at instead of
        // letting git fail the test. The line end is trimmed so the hash can be compared with the
        // one read from HEAD.
        auto found = git_.git_result(origin_, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
        return found.exit_code == 0 ? std::string(util::trim(found.out)) : std::string();
    }

    testing::GitSandbox git_;
    testing::FakeGithub fake_;
    // SetUp hands the same store to access_, which is why a sign_in in the middle of a test is
    // seen by the next call.
    std::shared_ptr<secrets::MemoryBackend> store_ = std::make_shared<secrets::MemoryBackend>();
    github::GithubAccess access_;
    sessions::ManagerPtr manager_ = make_manager();
    fs::path origin_, repo_;
};

// A number that is not a non-negative integer, or an address that is not a string, rejects the
// whole value. A bad title or draft costs only that field: the title becomes empty, and "yes"
// reads as false.
TEST(ReadPullRequest, NeedsANumberAndAnAddress) {
    struct Case {
        ordered_json value;
        std::optional<PullRequestSummary> expected;
    };
    const Case cases[] = {
        {ordered_json::parse(R"({"number":3,"html_url":"u","title":"t","draft":true})"),
         PullRequestSummary{3, "u", "t", true}},
        {ordered_json::parse(R"({"number":3,"html_url":"u","title":null,"draft":"yes"})"),
         PullRequestSummary{3, "u", "", false}},
        {ordered_json::parse(R"({"number":3,"html_url":"u"})"), PullRequestSummary{3, "u", "", false}},
        {ordered_json::parse(R"({"html_url":"u"})"), std::nullopt},
        {ordered_json::parse(R"({"number":-1,"html_url":"u"})"), std::nullopt},
        {ordered_json::parse(R"({"number":1.5,"html_url":"u"})"), std::nullopt},
        {ordered_json::parse(R"({"number":"3","html_url":"u"})"), std::nullopt},
        {ordered_json::parse(R"({"number":3,"html_url":null})"), std::nullopt},
        {ordered_json::parse(R"({"number":3})"), std::nullopt},
        {ordered_json::parse(R"([{"number":3,"html_url":"u"}])"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_pull_request(c.value), c.expected) << c.value.dump();
    // The written form says "url" where GitHub's says "html_url", so it cannot be read back by
    // read_pull_request.
    EXPECT_EQ(pull_request_json({3, "u", "t", true}).dump(),
              R"({"number":3,"url":"u","title":"t","draft":true})");
}

// A rename has three fields, as in "R087", "old.txt", "new dir/n.txt ": the score and the old path
// are dropped, leaving R and "new dir/n.txt". Lines without a tab or without a status are skipped,
// and the last line needs no newline.
TEST(BranchFiles, StatusLetterAndTheNewPathTrimmed) {
    EXPECT_EQ(branch_files("M\ta.txt\r\nR087\told.txt\tnew dir/n.txt \nno tab\n\tempty status\nA\tb"),
              (std::vector<BranchFile>{{"M", "a.txt"}, {"R", "new dir/n.txt"}, {"A", "b"}}));
}

TEST_F(PullRequests, StatusOfABranchWithItsCommitsFilesAndOpenPull) {
    sign_in();
    git_.commit(repo_, "old.txt", "rename me\n", "old");
    // The old file has to be on origin/main before the branch starts. Otherwise the comparison
    // with the base would show renamed.txt as added, not as a rename.
    git_.git(repo_, {"push", "-q", "origin", "main"});
    const std::string tab = tab_on_branch("feat/x#1");
    git_.git(repo_, {"mv", "old.txt", "renamed.txt"});
    git_.git(repo_, {"commit", "-q", "-m", "rename"});
    // Two open pulls for one branch: the status reports the first of the list, number 4.
    ordered_json several = ordered_json::array({pull(4, "first"), pull(9, "second")});
    fake_.set_route("GET", kPulls, several);

    // The commits ahead are listed newest first, by subject, while the files are the net
    // difference from the base.
    EXPECT_EQ(
        text(run(pr_status(*manager_, access_, tab))),
        R"({"repo":{"owner":"acme","repo":"shop"},"branch":"feat/x#1","base":"main",)"
        R"("ahead":["rename","add feature"],)"
        R"("files":[{"status":"A","path":"feature.txt"},{"status":"R","path":"renamed.txt"}],)"
        R"("pr":{"number":4,"url":"https://github.com/acme/shop/pull/4","title":"first","draft":false},)"
        R"("connected":true,"login":"ada"})");
    const auto asked = fake_.requests_to(kPulls);
    ASSERT_EQ(asked.size(), 1u);
    // The "/" and "#" of "feat/x#1" are sent as %2F and %23. A bare "#" would start a fragment and
    // cut the rest of the branch name and the state filter off the request.
    EXPECT_EQ(asked[0].target, std::string(kPulls) + "?head=acme:feat%2Fx%231&state=open");
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer tok");
}

TEST_F(PullRequests, StatusDegradesWhereItCannotLookUp) {
    const std::string tab = tab_on_branch("feature");
    // Keeps a null "pr" apart from a failed status, so the cases below prove that a bad lookup
    // does not fail the call.
    const auto pr_of = [&] {
        auto status = run(pr_status(*manager_, access_, tab));
        return status ? (*status)["pr"].dump() : "error: " + status.error();
    };
    // No account: no request at all.
    auto unsigned_in = run(pr_status(*manager_, access_, tab));
    ASSERT_TRUE(unsigned_in) << unsigned_in.error();
    EXPECT_EQ((*unsigned_in)["pr"], nullptr);
    EXPECT_EQ((*unsigned_in)["connected"], false);
    EXPECT_EQ((*unsigned_in)["login"], "");
    EXPECT_TRUE(fake_.requests().empty());

    sign_in();
    struct Case {
        ordered_json answer;
        unsigned status;
    };
    // An error status, a wrong shape, an empty list and a pull without its number or address all
    // lead to the same null.
    const Case cases[] = {
        {{{"message", "Not Found"}}, 404},
        {{{"message", "boom"}}, 500},
        {pull(1), 200},  // an object where the list belongs
        {ordered_json::array(), 200},
        {ordered_json::array({{{"html_url", "u"}}}), 200},
        {ordered_json::array({{{"number", 2}}}), 200},
    };
    for (const auto& c : cases) {
        fake_.set_route("GET", kPulls, c.answer, c.status);
        EXPECT_EQ(pr_of(), "null") << c.answer.dump();
    }
    fake_.set_route_text("GET", kPulls, "<html>");
    EXPECT_EQ(pr_of(), "null");

    // On its base branch nothing is asked.
    const auto before = fake_.requests().size();
    // The tab is the same one as before; its branch is read anew on each call, so the checkout is
    // enough to put it on the base.
    git_.git(repo_, {"checkout", "-q", "main"});
    auto on_base = run(pr_status(*manager_, access_, tab));
    ASSERT_TRUE(on_base) << on_base.error();
    EXPECT_EQ((*on_base)["branch"], "main");
    EXPECT_EQ((*on_base)["pr"], nullptr);
    EXPECT_EQ(fake_.requests().size(), before);

    // Without the remote base the files cannot be told: none, no failure.
    git_.git(repo_, {"checkout", "-q", "feature"});
    // Only the remote-tracking ref goes. The local main is still there, so an empty list also
    // shows that it is not used in its place.
    git_.git(repo_, {"update-ref", "-d", "refs/remotes/origin/main"});
    auto no_base = run(pr_status(*manager_, access_, tab));
    ASSERT_TRUE(no_base) << no_base.error();
    EXPECT_EQ((*no_base)["files"].dump(), "[]");
}

TEST_F(PullRequests, StatusFailuresAndTheAnswerOffGithub) {
    sign_in();
    EXPECT_EQ(text(run(pr_status(*manager_, access_, std::nullopt))), "error: No session is available.");
    EXPECT_EQ(text(run(pr_status(*manager_, access_, tab_in(std::nullopt)))),
              "error: This agent has no folder to ship from.");
    EXPECT_EQ(text(run(pr_status(*manager_, access_, "no-such-tab"))), "error: No session is available.");

    const fs::path local = git_.init("local");
    git_.git(local, {"remote", "add", "origin", origin_.string()});
    const fs::path bare = git_.init("no-origin");
    // One origin is a local path, the other repository has no origin. Both are normal answers with
    // a null repo, not errors, and the account is still reported.
    for (const auto& folder : {local, bare})
        EXPECT_EQ(text(run(pr_status(*manager_, access_, tab_in(folder)))),
                  R"({"repo":null,"branch":"","base":"","ahead":[],"files":[],"pr":null,)"
                  R"("connected":true,"login":"ada"})")
            << folder;

    // Still connected by the record, but its token cannot be had.
    sign_in({"ada", "old", "refresh", 1, std::nullopt});
    // Unlike a failed lookup, a token that cannot be had fails the whole status. It does so even
    // here, where repo_ is on main and no pull request would be looked up.
    EXPECT_EQ(text(run(pr_status(*manager_, access_, tab_in(repo_)))),
              "error: provider error: " + std::string(github::kSignInExpired));
    EXPECT_TRUE(fake_.requests().empty());
}

// The checks run as folder, then origin, then account. Each call below passes one more of them,
// and the first three run signed out, so an account check moved forward would change their
// messages.
TEST_F(PullRequests, TheTargetSaysWhatIsMissingInItsOrder) {
    EXPECT_EQ(run(github_target_of_tab(*manager_, access_, tab_in(std::nullopt))).error(),
              "This agent has no folder to ship from.");
    // The bare repository is a real git folder with no remote of its own, so it passes the folder
    // check and stops at the origin.
    EXPECT_EQ(run(github_target_of_tab(*manager_, access_, tab_in(origin_))).error(),
              "origin does not point at GitHub.");
    EXPECT_EQ(run(github_target_of_tab(*manager_, access_, tab_in(repo_))).error(),
              "Connect a GitHub account first.");
    sign_in();
    auto found = run(github_target_of_tab(*manager_, access_, tab_in(repo_)));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->token, "tok");
    EXPECT_EQ(found->owner, "acme");
    EXPECT_EQ(found->repo, "shop");
}

TEST_F(PullRequests, OpeningPushesTheBranchThenAsksGithub) {
    sign_in();
    const std::string tab = tab_on_branch("feature");
    fake_.set_route("POST", kPulls, pull(12, "Add it", true), 201);
    // The title is trimmed before it is sent, so "  Add it \n" goes out as "Add it"; the body may
    // be empty.
    EXPECT_EQ(text(run(create_pr(*manager_, access_, tab, "  Add it \n", "", true))),
              R"({"number":12,"url":"https://github.com/acme/shop/pull/12","title":"Add it","draft":true})");
    EXPECT_EQ(pushed("feature"), git_.git(repo_, {"rev-parse", "HEAD"}));
    // The push also sets the upstream, which the new branch did not have before.
    EXPECT_EQ(git_.git(repo_, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");
    const auto posted = fake_.requests_to(kPulls);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, R"({"title":"Add it","body":"","head":"feature","base":"main","draft":true})");

    // The branch is already on the origin, so the second push has nothing to send and succeeds.
    // The error therefore comes from GitHub's answer, with its status and message passed on.
    fake_.set_route("POST", kPulls, {{"message", "A pull request already exists for acme:feature."}}, 422);
    EXPECT_EQ(
        text(run(create_pr(*manager_, access_, tab, "Again", "b", false))),
        "error: provider error: GitHub refused the pull request (HTTP 422): A pull request already exists "
        "for acme:feature.");
    // A success status is not enough: without a number the answer describes no pull request and is
    // an error.
    fake_.set_route("POST", kPulls, {{"html_url", "u"}}, 201);
    EXPECT_EQ(text(run(create_pr(*manager_, access_, tab, "Again", "b", false))),
              "error: provider error: GitHub's answer described no pull request");
}

TEST_F(PullRequests, OpeningRefusesBeforePushing) {
    sign_in();
    const std::string on_main = tab_in(repo_);
    // Puts the local main one commit ahead of the origin. Without it the two would be equal and
    // the check that nothing was pushed could not tell.
    git_.commit(repo_, "local.txt", "x\n", "local only");
    // The base comes first, even before an empty title.
    EXPECT_EQ(text(run(create_pr(*manager_, access_, on_main, " ", "", false))),
              "error: This tab is on main itself — work on a branch to open a PR.");
    EXPECT_NE(pushed("main"), git_.git(repo_, {"rev-parse", "HEAD"}));

    // The tab called on_main now stands on feature, since it shares the folder. The base check
    // passes and the blank title is what stops the call.
    git_.git(repo_, {"checkout", "-q", "-b", "feature"});
    EXPECT_EQ(text(run(create_pr(*manager_, access_, on_main, " \t", "", false))),
              "error: A pull request needs a title.");
    EXPECT_EQ(pushed("feature"), "");

    // A push that fails ends it with git's words; GitHub is never asked.
    git_.git(repo_, {"config", "remote.origin.pushurl", (git_.root() / "gone.git").string()});
    const std::string failed = text(run(create_pr(*manager_, access_, on_main, "T", "", false)));
    EXPECT_TRUE(failed.starts_with("error: fatal: ")) << failed;
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(PullRequests, ThePersonsPushesRunThePrePushHook) {
    sign_in();
    const std::string tab = tab_on_branch("feature");
    const fs::path marks = git_.root() / "marks";
    // Git gives the hook the name of the remote as its first argument. The line is appended, so
    // the file holds one line per run: one from push_pr and one from create_pr.
    plant_hook("pre-push", "echo pre-push \"$1\" >> '" + marks.string() + "'\n");
    EXPECT_EQ(text(run(push_pr(*manager_, tab))), "null");
    git_.commit(repo_, "second.txt", "s\n", "second");
    fake_.set_route("POST", kPulls, pull(1), 201);
    ASSERT_TRUE(run(create_pr(*manager_, access_, tab, "T", "", false)));
    EXPECT_EQ(testing::slurp(marks), "pre-push origin\npre-push origin\n");

    // A hook that exits non-zero makes git give up the push, and what it wrote to stderr leads the
    // error.
    plant_hook("pre-push", "echo 'no pushes on Fridays' >&2\nexit 1\n");
    git_.commit(repo_, "more.txt", "m\n", "more");
    const std::string refused = text(run(create_pr(*manager_, access_, tab, "T", "", false)));
    EXPECT_TRUE(refused.starts_with("error: no pushes on Fridays")) << refused;
    // The one request is from the successful opening above; the refused push added none.
    EXPECT_EQ(fake_.requests_to(kPulls).size(), 1u);
    EXPECT_NE(pushed("feature"), git_.git(repo_, {"rev-parse", "HEAD"}));
}

// No account is stored and the origin is a local path, yet the push works: push_pr takes no
// GithubAccess and needs only a folder with an origin.
TEST_F(PullRequests, PushingLooksAtNeitherTheHostNorTheAccount) {
    const fs::path local = git_.init("local");
    git_.git(local, {"remote", "add", "origin", origin_.string()});
    git_.git(local, {"checkout", "-q", "-b", "elsewhere"});
    EXPECT_EQ(text(run(push_pr(*manager_, tab_in(local)))), "null");
    EXPECT_EQ(pushed("elsewhere"), git_.git(local, {"rev-parse", "HEAD"}));
    EXPECT_EQ(text(run(push_pr(*manager_, tab_in(std::nullopt)))),
              "error: This agent has no folder to ship from.");
}

TEST_F(PullRequests, EditingChecksTheTitleFirstAndSendsTheBodyAsTyped) {
    // This tab has no folder either, so the message shows that the title is checked before the
    // tab. The next call has a good title and gets as far as the missing session.
    EXPECT_EQ(text(run(update_pr(*manager_, access_, tab_in(std::nullopt), 3, "\n ", "b"))),
              "error: A pull request needs a title.");
    EXPECT_EQ(text(run(update_pr(*manager_, access_, "no-such-tab", 3, "T", "b"))),
              "error: No session is available.");
    sign_in();
    const std::string tab = tab_in(repo_);
    fake_.set_route("PATCH", "/repos/acme/shop/pulls/3", pull(3, "New"));
    // Only the title is trimmed. An empty body is still sent as "", not left out of the request.
    EXPECT_EQ(text(run(update_pr(*manager_, access_, tab, 3, " New ", ""))),
              R"({"number":3,"url":"https://github.com/acme/shop/pull/3","title":"New","draft":false})");
    const auto patched = fake_.requests_to("/repos/acme/shop/pulls/3");
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched[0].method, "PATCH");
    EXPECT_EQ(patched[0].body, R"({"title":"New","body":""})");
    // No route was set for number 99, so the fake server answers 404 itself.
    EXPECT_EQ(text(run(update_pr(*manager_, access_, tab, 99, "T", ""))),
              "error: provider error: GitHub refused the edit (HTTP 404): Not Found");
}

TEST_F(PullRequests, AFilesDiffIsAgainstTheRemoteBase) {
    // origin/main moves past the local main; the branch starts from it.
    const std::string old_main = git_.git(repo_, {"rev-parse", "HEAD"});
    git_.commit(repo_, "base.txt", "base\n", "on the remote base");
    git_.git(repo_, {"push", "-q", "origin", "main"});
    const std::string tab = tab_on_branch("feature");
    // Git will not force-move a branch that is checked out, so this has to come after the switch
    // to feature. With main moved back, a diff against it would show base.txt, while one against
    // origin/main does not.
    git_.git(repo_, {"branch", "-f", "main", old_main});
    commit_as_named("a*.txt", "star\n");
    commit_as_named("ab.txt", "ab\n");
    commit_as_named(":x", "colon\n");
    commit_as_named("x", "x\n");

    EXPECT_EQ(text(run(pr_file_diff(*manager_, tab, "base.txt"))), R"("")");
    EXPECT_EQ(text(run(pr_file_diff(*manager_, tab, "README"))), R"("")");
    const auto diff_of = [&](const std::string& path) {
        auto diff = run(pr_file_diff(*manager_, tab, path));
        return diff ? diff->get<std::string>() : "error: " + diff.error();
    };
    const std::string feature = diff_of("feature.txt");
    EXPECT_TRUE(feature.starts_with("diff --git a/feature.txt b/feature.txt")) << feature;
    // The diff comes back without its final newline, hence the end at "+f".
    EXPECT_TRUE(feature.ends_with("+f")) << feature;
    // Paths are literal: a "*" or a leading ":" names only that file.
    const std::string star = diff_of("a*.txt");
    EXPECT_NE(star.find("+star"), std::string::npos) << star;
    // As a pattern "a*.txt" would match ab.txt too, and its "+ab" line would appear. In the same
    // way ":x" could select the file x, which is why both neighbours were committed.
    EXPECT_EQ(star.find("+ab"), std::string::npos) << star;
    const std::string colon = diff_of(":x");
    EXPECT_NE(colon.find("+colon"), std::string::npos) << colon;
    EXPECT_EQ(colon.find("+x"), std::string::npos) << colon;

    // An option-like path is refused before git runs, even outside a repository.
    for (const std::string& folder_tab : {tab, tab_in(git_.root())})
        EXPECT_EQ(text(run(pr_file_diff(*manager_, folder_tab, "-x"))), "error: Invalid path.");
    // Only a leading "-" is refused. This name reaches git, matches no file and gives an empty
    // diff.
    EXPECT_EQ(text(run(pr_file_diff(*manager_, tab, "a-x"))), R"("")");
    EXPECT_EQ(text(run(pr_file_diff(*manager_, tab_in(std::nullopt), "a"))),
              "error: This agent has no folder to ship from.");
}

TEST_F(PullRequests, ReviewsCommentsAndTheirFailures) {
    EXPECT_EQ(text(run(pr_reviews(*manager_, access_, "no-such-tab", 5))), "error: No session is available.");
    const std::string tab = tab_in(repo_);
    // The target is told first, whatever the body.
    EXPECT_EQ(text(run(comment_pr(*manager_, access_, tab, 5, " "))),
              "error: Connect a GitHub account first.");
    sign_in();
    EXPECT_EQ(text(run(comment_pr(*manager_, access_, tab, 5, " \n"))),
              "error: config error: A comment needs something to say.");
    EXPECT_TRUE(fake_.requests().empty());

    // A review without a user is credited to "someone", and its state APPROVED becomes the kind
    // "approved". It has the same time as the line comment below and is listed before it.
    fake_.set_route("GET", "/repos/acme/shop/pulls/5/reviews",
                    ordered_json::array({{{"body", ""}, {"state", "APPROVED"}, {"submitted_at", "t1"}}}));
    fake_.set_route(
        "GET", "/repos/acme/shop/pulls/5/comments",
        ordered_json::array(
            {{{"body", " on a line "}, {"path", "a.c"}, {"created_at", "t1"}, {"user", {{"login", "bo"}}}}}));
    fake_.set_route("GET", "/repos/acme/shop/issues/5/comments", ordered_json::array());
    // The description fails: the conversation still answers, its body empty.
    fake_.set_route("GET", "/repos/acme/shop/pulls/5", {{"message", "boom"}}, 500);
    EXPECT_EQ(text(run(pr_reviews(*manager_, access_, tab, 5))),
              R"({"body":"","comments":[)"
              R"({"author":"someone","kind":"approved","body":"","path":null,"created_at":"t1"},)"
              R"({"author":"bo","kind":"comment","body":"on a line","path":"a.c","created_at":"t1"}]})");
    fake_.set_route("GET", "/repos/acme/shop/pulls/5", {{"body", " desc "}, {"head", {{"sha", "abc"}}}});
    auto with_body = run(pr_reviews(*manager_, access_, tab, 5));
    ASSERT_TRUE(with_body) << with_body.error();
    EXPECT_EQ((*with_body)["body"], " desc ");
    // The lists are not optional as the description is: when one of them fails, the whole
    // conversation does.
    fake_.set_route("GET", "/repos/acme/shop/issues/5/comments", {{"message", "gone"}}, 410);
    EXPECT_EQ(text(run(pr_reviews(*manager_, access_, tab, 5))),
              "error: provider error: GitHub refused the review (HTTP 410): gone");

    fake_.set_route("POST", "/repos/acme/shop/issues/5/comments", {{"id", 1}}, 201);
    EXPECT_EQ(text(run(comment_pr(*manager_, access_, tab, 5, " hi "))), "null");
    // Trimming serves only to detect a blank comment; the text is posted with its spaces. The
    // reads above went to the same path, so the post is the last request there.
    EXPECT_EQ(fake_.requests_to("/repos/acme/shop/issues/5/comments").back().body, R"({"body":" hi "})");
    fake_.set_route("POST", "/repos/acme/shop/pulls/5/comments", {{"id", 2}}, 201);
    // The commit_id is the head sha "abc" from the pull request's route set above, so that route
    // must be in place first. The side "left" in lower case goes out as RIGHT.
    EXPECT_EQ(text(run(comment_pr_line(*manager_, access_, tab, 5, "a.c", 7, "left", "nit"))), "null");
    EXPECT_EQ(fake_.requests_to("/repos/acme/shop/pulls/5/comments").back().body,
              R"({"body":"nit","commit_id":"abc","path":"a.c","line":7,"side":"RIGHT"})");
}

}  // namespace
}  // namespace trelvin::app::git_commands
