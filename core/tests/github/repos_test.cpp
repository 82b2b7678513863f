/*
 * Checks how digits are read out of a text, when a token is turned into git configuration, and how
 * a repository is cloned with the real git against a loopback server. The clone fixture makes a
 * bare repository, serves it behind a token and puts a logging git wrapper first on PATH. A test
 * then stores or removes the sign-in, calls clone() and looks at what was left behind: the clone,
 * its config, the logged arguments, the recorded requests and this process's environment.
 */
#include "github/repos.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "github_fixture.hpp"
#include "process/command.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "util/base64.hpp"

// The name is declared here because glibc's unistd.h offers it only under _GNU_SOURCE.
extern char** environ;

namespace trelvin::github {
namespace {

namespace fs = std::filesystem;

// Everything that is not a digit is skipped and the rest is joined, so a timestamp of fixed width
// becomes a number that sorts by time: "2024-05-01T10:20:30Z" gives 20240501102030.
TEST(DigitsNumber, TheDigitsReadAsOneNumber) {
    EXPECT_EQ(digits_number("2024-05-01T10:20:30Z"), 20240501102030);
    EXPECT_EQ(digits_number("a1b2"), 12);
    // A text without digits gives no value instead of 0, which a caller could mistake for a number
    // that was read.
    EXPECT_EQ(digits_number("no digits"), std::nullopt);
    EXPECT_EQ(digits_number(""), std::nullopt);
    // The largest signed 64-bit value is still read; one more gives no value instead of wrapping
    // round.
    EXPECT_EQ(digits_number("9223372036854775807"), 9223372036854775807);
    EXPECT_EQ(digits_number("9223372036854775808"), std::nullopt);
}

TEST(CloneCredential, OnlyOverHttpsOrLoopback) {
    // An empty list means that git gets no credential. Here the reason is plain http to an address
    // that is not loopback; in the next line it is the newline, which would break the header in
    // two.
    EXPECT_TRUE(clone_credential_env({"x", "http://192.0.2.1"}, "tok").empty());
    EXPECT_TRUE(clone_credential_env({"x", "https://github.com"}, "to\nk").empty());
    const auto env = clone_credential_env({"x", "https://github.com"}, "tok");
    ASSERT_EQ(env.size(), 3u);
    // Git applies a key of the form http.<url>.extraHeader only to requests under that URL, so the
    // token's header is tied to this one origin. Its value is Basic authentication with
    // "x-access-token" as the user name and the token as the password.
    EXPECT_EQ(env[1].value, "http.https://github.com/.extraHeader");
    EXPECT_EQ(env[2].value, "Authorization: Basic " + util::base64_encode("x-access-token:tok"));
}

// The member order matters: argv_log_ and parent_ are built from sandbox_, so it has to come
// before them, and path_ uses dir_ from the base class. By the time the constructor's body runs,
// PATH already starts with dir_.
class CloneRepo : public GithubTest {
protected:
    CloneRepo() {
        gh_signed_in(std::nullopt);
        // Every git the clone starts goes through a wrapper that logs its argv.
        const auto wrapper = dir_.path() / "git";
        // The script appends each argument on a line of its own, which is why the log can be
        // searched for "clone\n--\n" and the URL. The closing exec hands over to the real git, so
        // its exit status and output reach the caller unchanged.
        std::ofstream(wrapper) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                               << argv_log_.string() << "'; done\nexec " << real_git() << " \"$@\"\n";
        // The execute bit is set last, after real_git() has searched a PATH that already begins
        // with dir_. If that search returned the wrapper, the script would exec itself without
        // end.
        fs::permissions(wrapper, fs::perms::owner_all);
        // The place below the sandbox root mirrors the URL path /ada/private.git, since the root
        // is what the fake serves.
        bare_ = sandbox_.root() / "ada" / "private.git";
        fs::create_directories(bare_.parent_path());
        const auto work = sandbox_.init("work");
        sandbox_.git(sandbox_.root(), {"clone", "--bare", "-q", work.string(), bare_.string()});
        fake_.serve_repositories(sandbox_.root(), "s3cret-token");
        fs::create_directories(parent_);
    }

    static std::string real_git() {
        auto git = process::resolve_program("git", process::Environment::current());
        return git ? *git : "/usr/bin/git";
    }

    std::expected<std::string, std::string> clone(std::string parent, std::string url,
                                                  std::string full_name) {
        return run(clone_repo(access_, std::move(parent), std::move(url), std::move(full_name)));
    }

    testing::GitSandbox sandbox_;
    fs::path argv_log_ = sandbox_.root() / "argv.log";
    fs::path bare_;
    fs::path parent_ = sandbox_.root() / "clones";
    testing::ScopedEnv path_{"PATH", dir_.path().string() + ":" + std::getenv("PATH")};
};

TEST_F(CloneRepo, APrivateRepositoryWithTheTokenKeptOutOfSight) {
    put(write_stored_text({"ada", "s3cret-token", {}, {}, {}}));
    const std::string url = fake_.base_url() + "/ada/private.git";
    auto cloned = clone(parent_.string(), url, "ada/private");
    ASSERT_TRUE(cloned) << cloned.error();
    EXPECT_EQ(*cloned, (parent_ / "private").string());
    EXPECT_EQ(testing::slurp(parent_ / "private" / "README"), "hello\n");
    EXPECT_EQ(sandbox_.git(parent_ / "private", {"remote", "get-url", "origin"}), url);

    // The token travels to the server in Base64, so a search for its plain text alone would miss a
    // leaked header. Both forms are looked for in the arguments and in the config of the new
    // clone.
    const std::string basic = util::base64_encode("x-access-token:s3cret-token");
    for (const std::string& text :
         {testing::slurp(argv_log_), testing::slurp(parent_ / "private/.git/config")}) {
        EXPECT_EQ(text.find("s3cret-token"), std::string::npos) << text;
        EXPECT_EQ(text.find(basic), std::string::npos) << text;
    }
    // The "--" ends git's options, so a URL that starts with a dash cannot be taken for one.
    EXPECT_NE(testing::slurp(argv_log_).find("clone\n--\n" + url), std::string::npos);
    // This walks the environment of the test process itself up to its closing null pointer: the
    // credential may be given to the child git but must not stay behind here.
    for (char** var = environ; *var != nullptr; ++var)
        EXPECT_EQ(std::string_view(*var).find(basic), std::string_view::npos) << *var;
}

TEST_F(CloneRepo, NoTokenForAnotherHostOrWithoutASignIn) {
    // The same repository behind another origin that wants the same token.
    testing::FakeGithub other;
    // This server is on loopback as well, so the loopback allowance alone would let the token
    // through. What has to hold it back is that the origin differs from the signed-in one.
    other.serve_repositories(sandbox_.root(), "s3cret-token");
    put(write_stored_text({"ada", "s3cret-token", {}, {}, {}}));
    auto elsewhere = clone(parent_.string(), other.base_url() + "/ada/private.git", "ada/elsewhere");
    ASSERT_FALSE(elsewhere);
    EXPECT_TRUE(elsewhere.error().starts_with("clone failed: ")) << elsewhere.error();
    // The recorded request proves that git did reach the other server and did so without the
    // header; at(0) throws if nothing arrived.
    EXPECT_FALSE(other.requests().at(0).header("Authorization"));

    ASSERT_TRUE(store_->remove(kTokenEntry));
    auto unsigned_in = clone(parent_.string(), fake_.base_url() + "/ada/private.git", "ada/unsigned");
    ASSERT_FALSE(unsigned_in);
    EXPECT_TRUE(unsigned_in.error().starts_with("clone failed: ")) << unsigned_in.error();
}

TEST_F(CloneRepo, RefusalsComeInOrderBeforeGitRuns) {
    fs::create_directories(parent_ / "taken");
    struct Case {
        std::string parent;
        std::string full_name;
        std::string error;
    };
    const std::string missing = (sandbox_.root() / "missing").string();
    // The rows fix the order of the checks: name, then parent folder, then target. "owner/" with a
    // missing parent reports the name, and "owner/repo" with the same parent reports the folder.
    // Only the last part of the name picks the target, so "owner/taken" and plain "taken" meet the
    // same existing folder. ".GIT" is refused like ".git", which matters on file systems that
    // ignore case.
    const std::vector<Case> cases{
        {missing, "owner/", "That repository name is not one this can safely clone."},
        {missing, "owner/..", "That repository name is not one this can safely clone."},
        {parent_.string(), "owner/a..b", "That repository name is not one this can safely clone."},
        {parent_.string(), "owner/.git", "That repository name is not one this can safely clone."},
        {parent_.string(), "owner/.GIT", "That repository name is not one this can safely clone."},
        {parent_.string(), "owner/.", "That repository name is not one this can safely clone."},
        {parent_.string(), "owner/re\npo", "That repository name is not one this can safely clone."},
        {parent_.string(), "owner/re\tpo", "That repository name is not one this can safely clone."},
        {missing, "owner/repo", "Choose a folder to clone into first."},
        {"", "owner/repo", "Choose a folder to clone into first."},
        {parent_.string(), "owner/taken", (parent_ / "taken").string() + " already exists."},
        {parent_.string(), "taken", (parent_ / "taken").string() + " already exists."},
    };
    for (const auto& c : cases) {
        auto cloned = clone(c.parent, fake_.base_url() + "/ada/private.git", c.full_name);
        ASSERT_FALSE(cloned) << c.full_name;
        EXPECT_EQ(cloned.error(), c.error) << c.full_name;
    }
    // The wrapper creates the log on its first call, so a missing file shows that none of the
    // cases got as far as git.
    EXPECT_FALSE(fs::exists(argv_log_));
}

}  // namespace
}  // namespace trelvin::github
