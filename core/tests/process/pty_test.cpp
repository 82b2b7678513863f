// Children started on a pseudo-terminal: what they get as descriptors, their
// own session and controlling terminal, the size, and ending their group.
#include "process/child.hpp"
#include "testing/async_run.hpp"
#include "testing/processes.hpp"
#include "testing/slurp.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace trelvin::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Command on_pty(std::string script, PtySize size = {}) {
    Command cmd{.program = "/bin/sh", .args = {"-c", std::move(script)}, .env = Environment::current()};
    cmd.pty = size;
    return cmd;
}

// Reads the master until `needle` shows or the terminal ends (EIO); bounded
// so a fault fails the test instead of hanging it.
std::string read_until(int master, const std::string& needle) {
    std::string got;
    for (int i = 0; i < 1000 && got.find(needle) == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string read_all(int master) { return read_until(master, std::string(1, '\0')); }

bool group_gone(pid_t pgid) {
    return testing::eventually([&] { return testing::group_members(pgid).empty(); });
}

class PtyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

TEST_F(PtyTest, TheChildGetsOnlyTheTerminalAsItsDescriptors) {
    // A descriptor of ours without close-on-exec must not reach it either.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    auto child = Child::spawn(on_pty("echo ready; exec sleep 1000"));
    ::close(leaky);
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_GE(child->pty_fd(), 0);
    EXPECT_EQ(child->stdin_fd(), -1);
    EXPECT_EQ(child->stdout_fd(), -1);
    ASSERT_NE(read_until(child->pty_fd(), "ready").find("ready"), std::string::npos);
    // The shell's own passing descriptors go with it: look once sleep runs.
    const fs::path comm = fs::path("/proc") / std::to_string(child->pid()) / "comm";
    ASSERT_TRUE(testing::eventually([&] { return testing::slurp(comm) == "sleep\n"; }));

    // The exec names the process before it closes the shell's close-on-exec
    // descriptors: one may still be there, or vanish while it is read.
    const fs::path fd_dir = fs::path("/proc") / std::to_string(child->pid()) / "fd";
    std::set<std::string> fds, targets;
    const auto look = [&] {
        fds.clear();
        targets.clear();
        std::error_code ec;
        for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
            auto target = fs::read_symlink(it->path(), ec);
            if (ec) return false;
            fds.insert(it->path().filename().string());
            targets.insert(target.string());
        }
        return !ec && fds == std::set<std::string>{"0", "1", "2"};
    };
    EXPECT_TRUE(testing::eventually(look));
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_TRUE(targets.begin()->starts_with("/dev/pts/")) << *targets.begin();
    EXPECT_TRUE(child->kill_group(100ms));
}

TEST_F(PtyTest, TheChildLeadsItsOwnSessionWithTheTerminalAsControllingTerminal) {
    // /dev/tty opens only for a process that has a controlling terminal.
    auto child = Child::spawn(on_pty("echo via-tty > /dev/tty; exec sleep 1000"));
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_NE(read_until(child->pty_fd(), "via-tty").find("via-tty"), std::string::npos);
    EXPECT_EQ(::getsid(child->pid()), child->pid());
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_EQ(child->pgid(), child->pid());
    // The terminal's foreground group is the child's.
    EXPECT_EQ(::tcgetpgrp(child->pty_fd()), child->pid());
    EXPECT_TRUE(child->kill_group(100ms));
}

TEST_F(PtyTest, StartsAtTheGivenSizeAndFollowsAResize) {
    auto child = Child::spawn(on_pty("stty size; read line; stty size", PtySize{24, 80}));
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_NE(read_until(child->pty_fd(), "24 80").find("24 80"), std::string::npos);
    ASSERT_TRUE(resize_pty(child->pty_fd(), PtySize{40, 100}));
    ASSERT_EQ(::write(child->pty_fd(), "\n", 1), 1);
    EXPECT_NE(read_until(child->pty_fd(), "40 100").find("40 100"), std::string::npos);
    auto st = child->wait();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->success());
}

TEST_F(PtyTest, TheLastOutputIsReadBeforeTheEndOfTheTerminal) {
    auto child = Child::spawn(on_pty("printf 'last words'"));
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_TRUE(child->wait());
    // The child is gone; what it wrote is still there, then EIO.
    EXPECT_NE(read_all(child->pty_fd()).find("last words"), std::string::npos);
    char c;
    EXPECT_EQ(::read(child->pty_fd(), &c, 1), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(PtyTest, HangingUpEndsTheWholeGroupAndReapsTheChild) {
    // Both ignore the hang-up, so the forced kill after the grace ends them;
    // the one in the background would outlive a signal to the shell alone.
    auto child = Child::spawn(on_pty("trap '' HUP; sleep 1000 & echo started; sleep 1000"));
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_NE(read_until(child->pty_fd(), "started").find("started"), std::string::npos);
    const pid_t pgid = child->pgid();
    auto st = testing::run_io<Result<ExitStatus>>([&] { return child->async_hang_up(200ms); });
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(group_gone(pgid));
    // Reaped by its owner: no zombie of the child is left.
    EXPECT_EQ(::kill(child->pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(PtyTest, AMissingProgramFailsWithNothingLeftOpen) {
    Command cmd = on_pty("true");
    cmd.program = "/no/such/shell";
    auto before = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    auto child = Child::spawn(cmd);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().io_error().errnum, ENOENT);
    auto after = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace trelvin::process
