/*
 * Tests the helpers that other tests build on: a temporary home that redirects environment
 * variables, and a runner that feeds a child process and collects its output, exit code and
 * signal. The home tests compare the environment before, during and after a TestHome's scope,
 * since its destructor does the restoring. The runner tests use small shell scripts to cover
 * input, large transfers, time outs and a program that cannot start. The environment belongs to
 * the whole process, so tests that change it must put it back before they end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "testing/run_child.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin::testing;

// Keeps an unset variable (nullopt) apart from an empty one, and copies the value because a later
// setenv may invalidate the pointer from getenv.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

constexpr const char* kVars[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};

TEST(TestingFixtures, TestHomeSetsAndRestoresVariablesAndRemovesItsFolder) {
    TestHome outer;  // puts the real values back afterwards
    ::setenv("HOME", "/original/home", 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    // HOME has a known value and XDG_RUNTIME_DIR is unset at this point, so the comparison at the
    // end covers both putting a value back and removing a variable again.
    std::map<std::string, std::optional<std::string>> before;
    for (const char* v : kVars) before[v] = env(v);

    fs::path root;
    {
        TestHome home;
        root = home.root();
        const std::pair<const char*, fs::path> expected[] = {
            {"HOME", home.home()},
            {"XDG_CONFIG_HOME", home.config()},
            {"XDG_DATA_HOME", home.data()},
            {"XDG_CACHE_HOME", home.cache()},
            {"XDG_STATE_HOME", home.state()},
            {"XDG_RUNTIME_DIR", home.runtime()},
            {"TMPDIR", home.tmp()},
        };
        for (const auto& [name, path] : expected) {
            EXPECT_EQ(env(name), path.string()) << name;
            EXPECT_TRUE(fs::is_directory(path)) << name;
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // added slash keeps a sibling folder with a longer name from passing.
            EXPECT_EQ(path.string().rfind(root.string() + "/", 0), 0u) << name << " outside the root";
        }
        struct stat st {};
        ASSERT_EQ(::stat(home.runtime().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // Even a folder the test locked up is removed.
        fs::create_directories(home.config() / "locked");
        std::ofstream(home.config() / "locked" / "file") << "x";
        // Without write permission on the folder, an ordinary user cannot delete the file in it,
        // so the destructor has to restore access first.
        fs::permissions(home.config() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (const char* v : kVars) EXPECT_EQ(env(v), before[v]) << v;
    EXPECT_FALSE(fs::exists(root));
}

// The inner home must restore the outer home's values, not those from before both.
TEST(TestingFixtures, NestedHomesRestoreInOrder) {
    TestHome outer;
    {
        TestHome inner;
        EXPECT_EQ(env("HOME"), inner.home().string());
    }
    EXPECT_EQ(env("HOME"), outer.home().string());
}

using HomeFixture = HomeTest;

TEST_F(HomeFixture, GivesEachTestItsOwnHome) {
    EXPECT_EQ(env("HOME"), home_.home().string());
    EXPECT_TRUE(fs::is_directory(home_.config()));
}

TEST(TestingFixtures, RunChildCapturesBothStreamsAndTheExitCode) {
    auto r = run_script("echo out; echo err >&2; exit 3");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->signal, 0);
    EXPECT_FALSE(r->timed_out);
}

TEST(TestingFixtures, RunChildPassesInputEnvironmentAndFolder) {
    TestHome home;
    ::setenv("TRELVIN_FIXTURE_GONE", "still here", 1);
    ChildOptions options;
    // nullopt removes a variable from the child's environment. `${NAME-unset}` prints `unset` only
    // for a variable that does not exist, so an empty value would not pass.
    options.env = {{"TRELVIN_FIXTURE_SET", "x"}, {"TRELVIN_FIXTURE_GONE", std::nullopt}};
    options.stdin_data = "typed in|";
    options.cwd = home.tmp();
    auto r = run_script(
        "cat; printf '%s|%s|' \"$TRELVIN_FIXTURE_SET\" \"${TRELVIN_FIXTURE_GONE-unset}\"; pwd", options);
    ::unsetenv("TRELVIN_FIXTURE_GONE");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, "typed in|x|unset|" + home.tmp().string() + "\n");
    EXPECT_EQ(r->exit_code, 0);
}

TEST(TestingFixtures, RunChildMovesMoreThanAPipeHoldsBothWays) {
    // Megabytes in and out on both streams at once: a helper that read the
    // streams one after the other, or wrote all input first, would block.
    ChildOptions options;
    // 3 << 20 is 3,145,728 bytes. The script fills stderr before `cat` reads any of this, and
    // again after it, which makes 2,000,000 bytes there.
    options.stdin_data.assign(3 << 20, 'i');
    auto r = run_script("head -c 1000000 /dev/zero >&2; cat; head -c 1000000 /dev/zero >&2", options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out.size(), options.stdin_data.size());
    EXPECT_EQ(r->err.size(), 2000000u);
    EXPECT_EQ(r->exit_code, 0);
}

TEST(TestingFixtures, RunChildKillsTheChildAtTheTimeOut) {
    ChildOptions options;
    options.timeout = std::chrono::milliseconds(200);
    // A grandchild holding the output open does not keep the helper waiting.
    auto r = run_script("echo started; sleep 60 & sleep 60", options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    // A child ended by a signal has no exit code, so the field holds -1.
    EXPECT_EQ(r->exit_code, -1);
}

TEST(TestingFixtures, RunChildTimesOutAChildThatClosedItsOutput) {
    ChildOptions options;
    options.timeout = std::chrono::milliseconds(200);
    // Both output pipes reach their end at once while the child lives on, so the end of output
    // must not be taken for the end of the child.
    auto r = run_script("exec >&- 2>&-; sleep 60", options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
}

TEST(TestingFixtures, RunChildReportsAProgramThatCannotStart) {
    // A failed start is an error carrying errno, not a result with an exit code as a shell would
    // give.
    auto r = run_child("/nonexistent/program", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_error().errnum, ENOENT);
}

TEST(TestingFixtures, BinPathFindsBuiltPrograms) {
    EXPECT_TRUE(fs::exists(bin_path("atomic_write_peer"))) << bin_path("atomic_write_peer");
}

}  // namespace
