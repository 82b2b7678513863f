// A tab's pull request in the real window on a private X server, with real
// git and the loopback fake GitHub: a pasted token signs in, the branch's
// pull request is opened (the branch pushed to a bare origin first), a
// file's diff shown and a line of it commented on; the browser sign-in shows
// its device code. The sign-in is kept in the keyring that scripts/test
// starts. Worktrees another workspace tool keeps are found and one opened
// in a tab.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/workspace_page.hpp"
#include "testing/fake_github.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Drives the window through selectors and checks the outcome from outside it: the request bodies
// the fake server recorded, the refs in the bare repository and the backend's list of sessions.
// The fixture's helpers build on one another: the repository comes first, then the configuration
// that points at the fake server, then the app, which must start last. A test sets the fake's
// routes before the click that leads to their use, then waits on the page before it reads what was
// recorded.
class GithubPage : public trelvin::testing::WorkspacePage {
protected:
    // A failed script is a non-fatal failure, since a function that returns a value can't use
    // ASSERT; the test goes on with whatever was printed, or an empty string if nothing ran. The
    // output keeps its trailing newline, so compare it with another result of this helper rather
    // than with a bare literal.
    std::string git(const std::string& script, const fs::path& cwd) {
        trelvin::testing::ChildOptions options;
        // Keeps the machine's system-wide git configuration from changing what the scripts do.
        options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
        options.cwd = cwd;
        const auto ran = trelvin::testing::run_script(script, options);
        EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : std::string("no git"));
        return ran ? ran->out : std::string();
    }

    // The project on branch feature, one commit ahead of main; origin reads
    // as GitHub and pushes go to a bare repository.
    void make_shop() {
        ASSERT_NO_FATAL_FAILURE(make_repository());
        fs::create_directories(origin_);
        git("git init -q --bare", origin_);
        // The remote has two addresses: the plain one names acme/shop, while pushurl sends pushes
        // to the bare directory, so nothing leaves the machine. Main is pushed before feature is
        // created, which leaves feature absent from origin and exactly one commit ahead. The two
        // lines of f.txt are what the diff later shows.
        git("git remote add origin https://github.com/acme/shop.git && git config remote.origin.pushurl '" +
                origin_.string() + "' && git push -q -u origin main && git checkout -q -b feature && " +
                "printf 'one\\ntwo\\n' > f.txt && git add f.txt && " +
                "git -c user.name=T -c user.email=t@example.com commit -q -m 'add f'",
            folder_);
    }

    void start_on_keyring() {
        configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
        // Opened in append mode so that what the file already holds stays. Both addresses, API and
        // web, lead to the same fake server.
        std::ofstream(trelvin::paths::config_dir() / "config.toml", std::ios::app)
            << "[github]\ngithub_api_base = \"" << fake_.base_url() << "\"\ngithub_web_base = \""
            << fake_.base_url() << "\"\n";
        start_app_on_test_bus();
    }

    // The bodies of the `method` requests to `path`, in order.
    std::vector<std::string> bodies(const std::string& method, const std::string& path) {
        // Callers compare the whole vector, so a request sent twice fails the test just as a wrong
        // body does.
        std::vector<std::string> out;
        for (const auto& request : fake_.requests_to(path))
            if (request.method == method) out.push_back(request.body);
        return out;
    }

    trelvin::testing::FakeGithub fake_;
    fs::path origin_ = home_.root() / "shop.git";
};

TEST_F(GithubPage, APullRequestIsOpenedAndALineCommentedOn) {
    if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
        GTEST_SKIP() << "needs the keyring that scripts/test starts";
    // A fatal failure inside a helper only returns from that helper; the wrapper is what ends the
    // test here too.
    ASSERT_NO_FATAL_FAILURE(make_shop());
    ASSERT_NO_FATAL_FAILURE(start_on_keyring());
    (void)invoke("disconnect_github");
    // The token typed below is "pat", and "ada" is the login the panel must then show for it.
    fake_.add_account("pat", "ada");
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    // The tab just made is the last of the two in the rail, hence at(-1).
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    click(".pane-head .github-toggle");
    ASSERT_TRUE(shows(".github-panel .github-token")) << text_of(".pane");
    // Runs of whitespace are collapsed first, so the markup's line breaks don't matter to the
    // comparison. The count is the single commit make_shop put on feature.
    EXPECT_TRUE(
        holds("document.querySelector('.github-branch')?.textContent.replace(/\\s+/g, ' ').trim() === "
              "'feature → main on acme/shop · 1 commit'"))
        << text_of(".github-panel");

    // A pasted token signs in; the branch can then be opened.
    type_into(".github-token", "pat");
    click(".github-connect");
    ASSERT_TRUE(shows(".github-open .github-title")) << text_of(".github-panel");
    EXPECT_EQ(eval("return document.querySelector('.github-account b')?.textContent;"), "ada");
    const ordered_json pull = {{"number", 8},
                               {"html_url", "https://github.com/acme/shop/pull/8"},
                               {"title", "Add f"},
                               {"draft", false}};
    // These answers must be in place before the create button is clicked. The POST returns pull
    // request 8, the list then contains it, and its details carry the head sha "cafe", which comes
    // back as commit_id in the line comment.
    fake_.set_route("POST", "/repos/acme/shop/pulls", pull, 201);
    fake_.set_route("GET", "/repos/acme/shop/pulls", ordered_json::array({pull}));
    fake_.set_route("GET", "/repos/acme/shop/pulls/8", {{"body", "Adds f."}, {"head", {{"sha", "cafe"}}}});
    for (const char* route : {"/repos/acme/shop/pulls/8/reviews", "/repos/acme/shop/pulls/8/comments",
                              "/repos/acme/shop/issues/8/comments"})
        fake_.set_route("GET", route, ordered_json::array());
    fake_.set_route("POST", "/repos/acme/shop/pulls/8/comments", {{"id", 2}}, 201);
    type_into(".github-open .github-title", "Add f");
    type_into(".github-open .github-body", "Adds f.");
    shot("github-open");
    click(".github-create");
    ASSERT_TRUE(shows(".github-pr[data-number='8']")) << text_of(".github-panel");
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(bodies("POST", "/repos/acme/shop/pulls"),
              std::vector<std::string>{
                  R"({"title":"Add f","body":"Adds f.","head":"feature","base":"main","draft":false})"});
    // The bare repository got only main from make_shop, so feature can resolve there only if
    // opening the pull request pushed it. Equal hashes show that the pushed commit is the local
    // one.
    EXPECT_EQ(git("git rev-parse feature", origin_), git("git rev-parse HEAD", folder_));
    EXPECT_EQ(text_of(".github-description"), "Adds f.");

    // A line of the branch's diff commented on, on its new side.
    click(".github-file[data-path='f.txt']");
    ASSERT_TRUE(shows(".diff-view .diff-row.add .pick")) << text_of(".github-panel");
    eval(
        "[...document.querySelectorAll('.diff-row.add')].find(r => r.dataset.new === '2')"
        ".querySelector('.pick').click(); return null;");
    ASSERT_TRUE(shows(".github-line-form textarea"));
    type_into(".github-line-form textarea", "Say why.");
    click(".github-line-send");
    // The form's going away is the sign to wait for; reading the recorded requests straight after
    // the click could come too early.
    ASSERT_TRUE(holds("document.querySelector('.github-line-form') === null")) << text_of(".github-panel");
    EXPECT_EQ(bodies("POST", "/repos/acme/shop/pulls/8/comments"),
              std::vector<std::string>{
                  R"({"body":"Say why.","commit_id":"cafe","path":"f.txt","line":2,"side":"RIGHT"})"});
    shot("github-pull-request");

    // Signed out, the browser sign-in shows the code to enter.
    fake_.set_device_code({{"device_code", "dev"},
                           {"user_code", "WXYZ-1234"},
                           {"verification_uri", fake_.base_url() + "/login/device"},
                           {"expires_in", 900},
                           {"interval", 1}});
    // The answers are queued in order: the first poll is told to wait, the second gets the token.
    // That makes the window poll again after a pending answer instead of giving up.
    fake_.push_token_answer({{"error", "authorization_pending"}});
    fake_.push_token_answer({{"access_token", "pat"}, {"token_type", "bearer"}});
    click(".github-disconnect");
    ASSERT_TRUE(shows(".github-login"));
    click(".github-login");
    ASSERT_TRUE(holds("document.querySelector('.github-user-code')?.textContent === 'WXYZ-1234'"))
        << text_of(".github-panel");
    shot("github-device-code");
    // The account appears only after both queued answers, with an interval of 1 second between
    // polls, so this wait has to outlast more than one poll.
    ASSERT_TRUE(holds("document.querySelector('.github-account b')?.textContent === 'ada'", 1500))
        << text_of(".github-panel");
}

TEST_F(GithubPage, WorktreesAnotherToolKeepsAreFoundAndOpenedInATab) {
    const fs::path kept = home_.root() / "elsewhere";
    const fs::path repo = kept / "shop";
    fs::create_directories(repo);
    // The empty commit gives the new branch something to start from. The path is relative to the
    // repository, so the worktree lands beside it as elsewhere/shop-fix, and the untracked new.txt
    // is its one uncommitted change.
    git("git init -q -b main && git -c user.name=T -c user.email=t@example.com commit -q --allow-empty -m "
        "start && "
        "git worktree add -q ../shop-fix -b fix && echo x > ../shop-fix/new.txt",
        repo);
    // A separate repository for the tab itself; the worktrees to be found lie outside it. This
    // test signs in nowhere, so it runs without the keyring.
    ASSERT_NO_FATAL_FAILURE(make_repository());
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    click(".pane-head .github-toggle");
    click(".github-view-import");
    type_into(".import-folder", kept.string());
    click(".import-scan");
    // One repository yields two entries: its main checkout and the linked worktree.
    ASSERT_TRUE(holds("document.querySelectorAll('.import-worktree').length === 2"))
        << text_of(".github-panel");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.import-worktree code')].map(c => c.textContent);"),
              json::array({"main", "fix"}));
    // Each entry is addressed by its full path, which also tells the two checkouts apart in the
    // selectors below.
    const std::string fix = (kept / "shop-fix").string();
    EXPECT_NE(text_of(".import-worktree[data-path='" + fix + "'] .import-facts").find("1 uncommitted"),
              std::string::npos);
    shot("import-scan");

    click(".import-worktree[data-path='" + fix + "'] .import-open-tab");
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3")) << text_of(".github-panel");
    // The new session's path is the existing checkout itself, so opening it made no further
    // worktree. The wait for the third tab comes first because the list is read just once.
    EXPECT_EQ(invoke("list_agents")["value"]["sessions"].back()["path"], fix);
}

}  // namespace
