// A child started with work of its own before its exec (the confined start)
// must come out as a plain start does: streams, group or session, signals,
// descriptors and folder; the work's refusal ends it before the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "process/child.hpp"
#include "process/output.hpp"

namespace trelvin::process {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Say {
    const char* text;
    int status;
};

// Writes its text to the child's standard error, then goes on or ends.
int say(const void* data) noexcept {
    const Say& what = *static_cast<const Say*>(data);
    (void)!::write(2, what.text, std::strlen(what.text));
    return what.status;
}

// What a started program sees of how it was started.
constexpr const char* kReport =
    "echo pid=$$ pgid=$(ps -o pgid= -p $$ | tr -d ' ') sid=$(ps -o sid= -p $$ | tr -d ' '); "
    "grep -E '^Sig(Blk|Ign)' /proc/self/status; ls /proc/self/fd | tr '\\n' ' '; echo; pwd; "
    "tty >/dev/null && echo terminal || echo no-terminal";

// The report with the program's own pid made a word, as both starts differ
// there.
std::string normal(std::string text) {
    const auto at = text.find("pid=");
    const auto end = text.find(' ', at);
    const std::string pid = text.substr(at + 4, end - at - 4);
    for (std::size_t p; (p = text.find("=" + pid)) != std::string::npos;)
        text.replace(p, pid.size() + 1, "=PID");
    return text;
}

std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(ChildSetup, StartsTheProgramAsAPlainStartDoesAfterItsWork) {
    const fs::path folder = fs::temp_directory_path();
    struct Form {
        const char* name;
        bool pty;
        bool group;
    };
    for (const Form form : {Form{"own group", false, true}, Form{"parent's group", false, false},
                            Form{"terminal", true, true}}) {
        SCOPED_TRACE(form.name);
        Command cmd{
            .program = "/bin/sh", .args = {"-c", kReport}, .env = Environment::current(), .cwd = folder};
        cmd.new_process_group = form.group;
        if (form.pty) cmd.pty = PtySize{};
        auto report = [&](Result<Child> child) {
            EXPECT_TRUE(child);
            if (!child) return std::string();
            const int fd = form.pty ? child->pty_fd() : child->stdout_fd();
            // A terminal reads EIO once the program is gone.
            const std::string out = drain(fd);
            if (!form.pty) EXPECT_EQ(drain(child->stderr_fd()), "");
            auto status = child->wait_for(30s);
            EXPECT_TRUE(status && *status && (*status)->success());
            return normal(out);
        };
        const std::string plain = report(Child::spawn(cmd));
        const Say quiet{"", 0};
        const std::string with_setup = report(Child::spawn(cmd, ChildSetup{say, &quiet}));
        EXPECT_NE(plain.find("SigBlk"), std::string::npos) << plain;
        EXPECT_EQ(with_setup, plain);
    }
}

TEST(ChildSetup, ItsRefusalEndsTheChildWithItsStatusBeforeTheProgramRuns) {
    const fs::path marker = fs::temp_directory_path() / ("trelvin-setup-" + std::to_string(::getpid()));
    fs::remove(marker);
    Command cmd{
        .program = "/bin/sh", .args = {"-c", "touch " + marker.string()}, .env = Environment::current()};
    const Say refuse{"warning: refused here\n", 126};
    auto child = Child::spawn(cmd, ChildSetup{say, &refuse});
    ASSERT_TRUE(child);
    EXPECT_EQ(drain(child->stderr_fd()), "warning: refused here\n");
    auto status = child->wait_for(30s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->code(), 126);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ChildSetup, WhatCannotStartFailsTheSpawnWithTheSystemsError) {
    const Say quiet{"", 0};
    struct Case {
        const char* name;
        Command cmd;
        int error;
    };
    const fs::path missing = fs::temp_directory_path() / "trelvin-no-such-folder";
    const Case cases[] = {
        {"missing program", Command{.program = "/nonexistent/program", .env = Environment::current()},
         ENOENT},
        {"missing folder", Command{.program = "/bin/true", .env = Environment::current(), .cwd = missing},
         ENOENT},
        {"not executable", Command{.program = "/etc/passwd", .env = Environment::current()}, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Child::spawn(c.cmd, ChildSetup{say, &quiet});
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().io_error().errnum, c.error);
    }
}

}  // namespace
}  // namespace trelvin::process
