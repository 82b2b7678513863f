/*
 * Checks how a starting process settles its environment, first by calling the functions in the
 * test process and then by running the executable as a child. The in-process tests read the
 * printed lines from a memory stream and put SHELL and the open-file limit back, since both belong
 * to the whole test process. The child tests change variables for the child alone and judge by
 * exit code and stderr. Together they pin an order: the context build comes before the display
 * check, and that before the shell line and the limit.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "startup/context_builder.hpp"
#include "startup/startup_env.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "util/login_shell.hpp"

namespace {

using namespace trelvin::desktop;
using trelvin::testing::ChildOptions;
using trelvin::testing::run_trelvin;

// A nullopt value means that the child lacks the variable, which is not the same as an empty one:
// DISPLAY is used both ways below.
ChildOptions with_env(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    ChildOptions options;
    options.env = std::move(env);
    return options;
}

// What a FILE* received, for the functions that print their lines.
class Captured {
public:
    Captured() : file_(open_memstream(&data_, &size_)) {}
    // Closing comes first because fclose may still write to the buffer and update data_. The
    // buffer was allocated by open_memstream and is the caller's to free.
    ~Captured() {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        // data_ and size_ are current only after a flush; without it the text could be missing or
        // short.
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    // Declared last because members are initialised in this order: the null and zero above must be
    // set before open_memstream gets their addresses, or they would overwrite what it stored.
    std::FILE* file_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string, since the setenv below can invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // Also undoes what the tested code set in between, as settle_login_shell does with SHELL. A
    // variable that was unset is unset again, not left empty.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(StartupEnv, DebugFormOfThePreviousShell) {
    EXPECT_EQ(debug_shell_value(std::nullopt), "None");
    EXPECT_EQ(debug_shell_value(""), "Some(\"\")");
    EXPECT_EQ(debug_shell_value("/bin/zsh"), "Some(\"/bin/zsh\")");
    EXPECT_EQ(debug_shell_value("a\"b\\c"), "Some(\"a\\\"b\\\\c\")");
    EXPECT_EQ(debug_shell_value("x\ny\x01"), "Some(\"x\\ny\\u{1}\")");
}

TEST(StartupEnv, SettlesShellOnlyWhenItDiffers) {
    {
        ScopedEnv shell("SHELL", std::nullopt);
        Captured err;
        EXPECT_TRUE(settle_login_shell("/bin/bash", err.file()));
        EXPECT_EQ(err.text(), "SHELL was None; using /bin/bash\n");
        EXPECT_STREQ(std::getenv("SHELL"), "/bin/bash");
    }
    {
        ScopedEnv shell("SHELL", "/usr/bin/fish");
        Captured err;
        EXPECT_TRUE(settle_login_shell("/bin/sh", err.file()));
        EXPECT_EQ(err.text(), "SHELL was Some(\"/usr/bin/fish\"); using /bin/sh\n");
    }
    {
        ScopedEnv shell("SHELL", "/bin/bash");
        Captured err;
        EXPECT_FALSE(settle_login_shell("/bin/bash", err.file()));
        EXPECT_EQ(err.text(), "");
    }
}

TEST(StartupEnv, RaisesTheSoftOpenFileLimit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower the soft one";

    // The hard limit stays as it was, since an unprivileged process that lowers it cannot raise it
    // again. With a hard limit of 4096 the line reads "64 -> 4096".
    rlimit lowered{64, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    Captured raised;
    raise_open_file_limit(raised.file());
    EXPECT_EQ(raised.text(), "open-file limit: 64 -> " + std::to_string(before.rlim_max) + "\n");
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, before.rlim_max);

    // Already at the hard limit: the line still comes, with equal numbers.
    Captured again;
    raise_open_file_limit(again.file());
    EXPECT_EQ(again.text(), "open-file limit: " + std::to_string(now.rlim_max) + " -> " +
                                std::to_string(now.rlim_max) + "\n");
    setrlimit(RLIMIT_NOFILE, &before);
}

class StartupProcess : public trelvin::testing::HomeTest {};

TEST_F(StartupProcess, WithoutADisplayItSaysSoAndExits1) {
    auto r = run_trelvin({}, with_env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->err, kNoDisplayMessage);
    EXPECT_EQ(r->out, "");
}

// An empty DISPLAY counts as a session: start-up goes on to the shell line,
// the open-file limit and the window shell, which cannot open that display.
TEST_F(StartupProcess, EmptyDisplayPassesTheCheckAndSettlesTheProcess) {
    std::string expected_shell;
    {
        // The expected shell is looked up with SHELL unset, as it is in the child, so both lookups
        // start from the same environment.
        ScopedEnv unset("SHELL", std::nullopt);
        expected_shell = trelvin::util::login_shell();
    }
    // prlimit sets soft 1024 and hard 4096 on itself and then becomes the executable, which
    // inherits them, so the expected line does not depend on the machine's soft limit.
    auto r = trelvin::testing::run_child(
        "/usr/bin/prlimit", {"--nofile=1024:4096", trelvin::testing::bin_path("trelvin").string()},
        with_env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", std::nullopt}, {"SHELL", std::nullopt}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err.find("trelvin needs a graphical session"), std::string::npos) << r->err;
    EXPECT_NE(r->err.find("SHELL was None; using " + expected_shell + "\n"), std::string::npos) << r->err;
    EXPECT_NE(r->err.find("open-file limit: 1024 -> 4096\n"), std::string::npos) << r->err;
#if TRELVIN_HAS_SHELL
    EXPECT_EQ(r->exit_code, 101);
    EXPECT_NE(r->err.find("failed to start the Trelvin app: "), std::string::npos) << r->err;
#endif
}

TEST_F(StartupProcess, AFailedContextBuildExits101BeforeStartUp) {
#if !TRELVIN_TEST_HOOKS
    GTEST_SKIP() << "this build has no test hooks (configure with -DTRELVIN_TEST_HOOKS=ON)";
#endif
    // No display either: reaching start-up would print its message and exit 1.
    auto r = run_trelvin({}, with_env({{"TRELVIN_TEST_FAIL_CONTEXT", "1"},
                                       {"DISPLAY", std::nullopt},
                                       {"WAYLAND_DISPLAY", std::nullopt}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 101);
    // Compared whole, so a shell or limit line printed before the failure would show here.
    EXPECT_EQ(
        r->err,
        "warning: the application context could not be built: failure forced by TRELVIN_TEST_FAIL_CONTEXT\n" +
            std::string(kContextPanicNotice));
}

}  // namespace
