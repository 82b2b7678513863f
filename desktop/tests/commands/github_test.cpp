// The GitHub sign-in and repository commands on the state the running
// application builds, against the loopback fake GitHub, with a `gh` of the
// test's own first on PATH and a recording opener.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "git_commands/github.hpp"
#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/fake_github.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Takes the place of the application's link opener, so a sign-in under test records its pages
// instead of starting a browser. The mutex lets open_link and opened be called from different
// threads.
class RecordingOpener final : public app::git_commands::LinkOpener {
public:
    // Answers success whatever the URL, so the commands under test go on as if the page had
    // opened.
    std::expected<void, std::string> open_link(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        return {};
    }
    // Hands back a copy made under the lock; the caller can compare it while more links are being
    // recorded.
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

class GithubCommands : public trelvin::testing::AppCommandsTest {
protected:
    // The skip comes before the base set-up, so without a keyring no application is built and the
    // test body does not run.
    void SetUp() override {
        // The sign-in record lives in the secret store, behind the keyring.
        if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
            GTEST_SKIP() << "needs the keyring that scripts/test starts";
        AppCommandsTest::SetUp();
        // The directory must exist before gh_signed_in writes into it: an ofstream does not create
        // directories and would fail without a word.
        fs::create_directories(bin_);
        // Signed out from the start, so a real `gh` further down PATH cannot lend a test its
        // account.
        gh_signed_in(std::nullopt);
        // Written before put_state, so the application never runs without these addresses. The API
        // and the web pages both lead to the one fake server.
        std::ofstream(paths::config_dir() / "config.toml")
            << "[github]\ngithub_api_base = \"" << fake_.base_url() << "\"\ngithub_web_base = \""
            << fake_.base_url() << "\"\n";
        ASSERT_NO_FATAL_FAILURE(put_state());
    }

    // Writes a `gh` that ignores its arguments: with a token it prints it and succeeds, with
    // nullopt it prints nothing and exits 1. Calling it again replaces the script, which lets a
    // test sign gh in halfway.
    void gh_signed_in(const std::optional<std::string>& token) {
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it is made executable or run.
        std::ofstream(bin_ / "gh") << "#!/bin/sh\n" << (token ? "echo " + *token + "\n" : "exit 1\n");
        fs::permissions(bin_ / "gh", fs::perms::owner_all);
    }

    trelvin::testing::FakeGithub fake_;
    fs::path bin_ = home_.root() / "bin";
    // Declared after bin_ because its value is built from it; members are initialised in the order
    // of declaration. PATH is therefore changed before SetUp runs.
    trelvin::testing::ScopedEnv path_{"PATH", bin_.string() + ":" + std::getenv("PATH")};
};

TEST_F(GithubCommands, PastedTokenDisconnectAndTheAccountOfGh) {
    fake_.add_account("pat", "ada");
    // A token of blanks alone counts as no token. The account query that follows shows that the
    // refusal left nobody signed in.
    EXPECT_EQ(trelvin::testing::shown(run("connect_github", {{"token", "  "}})),
              "error: config error: Paste your GitHub token.");
    EXPECT_EQ(trelvin::testing::shown(run("github_account", ordered_json::object())),
              R"({"connected":false,"login":""})");

    // The fake knows only the token "pat", so getting "ada" back means the blank and the newline
    // around it were cut off first.
    EXPECT_EQ(trelvin::testing::shown(run("connect_github", {{"token", " pat\n"}})),
              R"({"connected":true,"login":"ada"})");
    EXPECT_EQ(trelvin::testing::shown(run("github_account", ordered_json::object())),
              R"({"connected":true,"login":"ada"})");

    // gh gets a token of a different account while "ada" is still stored, so the login in the
    // later answers tells which of the two sources was used.
    gh_signed_in("gh-token");
    fake_.add_account("gh-token", "octo");
    // The answer to the disconnect is the signed-out one even though gh now has a token; it is the
    // next account query that falls back to gh and finds "octo".
    EXPECT_EQ(trelvin::testing::shown(run("disconnect_github", ordered_json::object())),
              R"({"connected":false,"login":""})");
    EXPECT_EQ(trelvin::testing::shown(run("github_account", ordered_json::object())),
              R"({"connected":true,"login":"octo"})");
    // Nothing stored is needed for that: disconnecting again is no failure.
    EXPECT_TRUE(run("disconnect_github", ordered_json::object()));
}

TEST_F(GithubCommands, BrowserSignIn) {
    auto opener = std::make_shared<RecordingOpener>();
    // Converted to the interface type before it is handed over, so the state holds a LinkOpener;
    // the test keeps its own pointer to read the record afterwards.
    app_.state().manage(std::shared_ptr<app::git_commands::LinkOpener>(opener));
    fake_.add_account("t", "ada");
    // The interval is the number of seconds to wait between polls; 0 keeps the test from sleeping.
    fake_.set_device_code({{"device_code", "dc"},
                           {"user_code", "CODE-1234"},
                           {"verification_uri", "https://github.example/login/device"},
                           {"interval", 0}});
    // Queued ahead of the token, so the sign-in has to take "pending" as a reason to ask again and
    // not as a failure.
    fake_.push_token_answer({{"error", "authorization_pending"}});
    // The access token is the "t" registered above, which is how the login becomes "ada". 28800
    // seconds are 8 hours, so it has not expired when the account is asked for at the end.
    fake_.push_token_answer({{"access_token", "t"}, {"refresh_token", "r"}, {"expires_in", 28800}});
    // With no installation of the app on the account, the sign-in goes on to open the installation
    // page, the second link expected below.
    fake_.set_installations({{"total_count", 0}});

    EXPECT_EQ(trelvin::testing::shown(run("login_github", ordered_json::object())),
              R"({"connected":true,"login":"ada"})");
    const auto shown = events("github-device-code");
    ASSERT_EQ(shown.size(), 1u);
    // The window is told the user code and the address only; the device code stays out of the
    // event. Comparing the dump also fixes the order of the keys.
    EXPECT_EQ(shown[0].dump(),
              R"({"user_code":"CODE-1234","verification_uri":"https://github.example/login/device"})");
    // The order matters: first the page where the code is entered, then the installation page.
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://github.example/login/device",
                                                          fake_.base_url() + "/apps/" +
                                                              std::string(config::kDefaultGithubAppSlug) +
                                                              "/installations/new"}));
    const auto asked = fake_.requests_to("/login/device/code");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(ordered_json::parse(asked[0].body)["client_id"], config::kDefaultGithubClientId);
    // A separate command sees the account too, so the sign-in was kept and not just reported.
    EXPECT_EQ(trelvin::testing::shown(run("github_account", ordered_json::object())),
              R"({"connected":true,"login":"ada"})");
}

TEST_F(GithubCommands, RepositoriesOfTheAccount) {
    // No sign-in and no gh: an empty list, and GitHub is not asked.
    EXPECT_EQ(trelvin::testing::shown(run("github_repos", ordered_json::object())), "[]");
    EXPECT_TRUE(fake_.requests().empty());

    fake_.add_account("pat", "ada");
    ASSERT_TRUE(run("connect_github", {{"token", "pat"}}));
    ordered_json list = ordered_json::array();
    list.push_back({{"full_name", "ada/full"},
                    {"clone_url", "https://github.com/ada/full.git"},
                    {"default_branch", "trunk"},
                    {"private", true},
                    {"description", "all fields"},
                    {"pushed_at", "2024-05-01T10:20:30Z"}});
    // Null and absent fields must not drop a repository: the branch becomes "main", private
    // becomes false, the description stays null and the push time becomes 0.
    list.push_back({{"full_name", "ada/bare"},
                    {"clone_url", "https://github.com/ada/bare.git"},
                    {"description", nullptr},
                    {"pushed_at", nullptr}});
    list.push_back({{"full_name", "ada/no-clone-url"}});
    list.push_back("not an object");
    // Brings the list to 154 entries, more than the 100 one request asks for.
    for (int i = 0; i < 150; ++i)
        list.push_back(
            {{"full_name", "ada/r" + std::to_string(i)}, {"clone_url", "https://github.com/ada/r.git"}});
    fake_.set_repos(list);

    auto repos = run("github_repos", ordered_json::object());
    ASSERT_TRUE(repos) << repos.error();
    // The first page of 100, less the two entries that cannot be cloned.
    ASSERT_EQ(repos->size(), 98u);
    // Of the first 100 entries four are written by hand, leaving 96 for the loop, r0 to r95; so
    // r95 is the last one listed.
    EXPECT_EQ(repos->back()["full_name"], "ada/r95");
    // The push time becomes a number made of its digits, not seconds since the epoch:
    // 2024-05-01T10:20:30Z gives 20240501102030, which still sorts by time.
    EXPECT_EQ(
        (*repos)[0].dump(),
        R"({"full_name":"ada/full","clone_url":"https://github.com/ada/full.git","default_branch":"trunk",)"
        R"("private":true,"description":"all fields","pushed_at":20240501102030})");
    EXPECT_EQ(
        (*repos)[1].dump(),
        R"({"full_name":"ada/bare","clone_url":"https://github.com/ada/bare.git","default_branch":"main",)"
        R"("private":false,"description":null,"pushed_at":0})");
    const auto asked = fake_.requests_to("/user/repos");
    // One request although more repositories exist: later pages are not fetched.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target,
              "/user/repos?per_page=100&sort=pushed&affiliation=owner,collaborator,organization_member");
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer pat");
}

TEST_F(GithubCommands, CloneAnswersThePathOrTheSentence) {
    const fs::path source = home_.root() / "source";
    fs::create_directories(source);
    // A local repository as the clone's source keeps the network out of the test.
    ASSERT_EQ(std::system(("git init -q " + source.string()).c_str()), 0);
    // The folder is named after the part behind the slash, and ".." would lead out of the chosen
    // parent, so the name is refused.
    EXPECT_EQ(trelvin::testing::shown(run(
                  "clone_repo",
                  {{"parent", folder_.string()}, {"cloneUrl", source.string()}, {"fullName", "owner/.."}})),
              "error: That repository name is not one this can safely clone.");
    // The answer is a JSON string, so the expected path is dumped as JSON as well to get the same
    // quotes and escapes.
    EXPECT_EQ(trelvin::testing::shown(run(
                  "clone_repo",
                  {{"parent", folder_.string()}, {"cloneUrl", source.string()}, {"fullName", "owner/copy"}})),
              ordered_json((folder_ / "copy").string()).dump());
    EXPECT_TRUE(fs::exists(folder_ / "copy" / ".git"));
}

}  // namespace
}  // namespace trelvin::desktop
