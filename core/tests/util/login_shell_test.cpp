/*
 * Checks which shell is chosen from three sources: the text of the list of allowed shells, the
 * SHELL value and the account's shell. The fixture builds a folder of candidates that differ in
 * one property each, and the table hands their paths to choose_login_shell. SHELL is tried first,
 * then the account, and /bin/bash is the last resort.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/test_home.hpp"
#include "util/login_shell.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::util::choose_login_shell;
using trelvin::util::LoginShellSources;

class LoginShell : public trelvin::testing::HomeTest {
protected:
    void SetUp() override {
        bin_ = home_.root() / "bin";
        fs::create_directories(bin_);
        make("zsh", 0755);
        make("fish", 0755);
        // Executable like the real shells, so its name is all that can rule it out; "plain" below
        // lacks just the execute bits.
        make("nologin", 0755);
        make("plain", 0644);
        fs::create_symlink(bin_ / "zsh", bin_ / "link");
        fs::create_directories(bin_ / "dir");
    }

    void make(const std::string& name, mode_t mode) {
        std::ofstream(bin_ / name) << "#!/bin/sh\n";
        // Set explicitly, because the mode a new file gets from the stream depends on the umask.
        fs::permissions(bin_ / name, static_cast<fs::perms>(mode));
    }

    std::string p(const std::string& name) const { return (bin_ / name).string(); }

    fs::path bin_;
};

TEST_F(LoginShell, PicksTheFirstUsableCandidate) {
    struct Case {
        const char* what;
        std::optional<std::string> shells;
        std::optional<std::string> shell_var;
        std::optional<std::string> account;
        std::string expected;
    };
    // All six entries are listed, so when nologin, plain or dir is refused, a missing entry cannot
    // be the reason. The spaces around fish test the trimming.
    const std::string listed = "# shells\n" + p("zsh") + "\n  " + p("fish") + "  \n" + p("nologin") + "\n" +
                               p("plain") + "\n" + p("link") + "\n" + p("dir") + "\n";
    // In the comment case, /bin/sh keeps the list from being empty. Otherwise the list check would
    // be off and zsh would be accepted.
    const std::vector<Case> cases = {
        {"SHELL listed and executable", listed, p("zsh"), p("fish"), p("zsh")},
        {"SHELL unlisted, account listed", listed, "/usr/bin/unlisted", p("fish"), p("fish")},
        {"surrounding white space in the list", listed, p("fish"), std::nullopt, p("fish")},
        {"empty list means no list check", "", p("zsh"), std::nullopt, p("zsh")},
        {"white-space-only list means no list check", " \n\t\n", p("fish"), std::nullopt, p("fish")},
        {"unreadable list means no list check", std::nullopt, p("zsh"), std::nullopt, p("zsh")},
        {"relative SHELL skipped", "", "zsh", p("fish"), p("fish")},
        {"nologin refused", listed, p("nologin"), p("zsh"), p("zsh")},
        {"not executable refused", listed, p("plain"), p("zsh"), p("zsh")},
        {"a folder refused", listed, p("dir"), p("zsh"), p("zsh")},
        {"symbolic link to an executable accepted", listed, p("link"), std::nullopt, p("link")},
        {"comment lines never match", "# " + p("zsh") + "\n/bin/sh\n", p("zsh"), std::nullopt, "/bin/bash"},
        {"empty SHELL skipped", "", "", p("zsh"), p("zsh")},
        {"nothing usable falls back to bash", listed, std::nullopt, std::nullopt, "/bin/bash"},
    };
    ASSERT_TRUE(fs::is_regular_file("/bin/bash")) << "the fallback case needs /bin/bash";
    for (const auto& c : cases) {
        // Filled by position, and the three members take values of the same type: swapping two
        // would still compile and test the wrong order.
        LoginShellSources sources{c.shells, c.shell_var, c.account};
        EXPECT_EQ(choose_login_shell(sources), c.expected) << c.what;
    }
}

}  // namespace
