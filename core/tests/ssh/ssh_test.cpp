// Quoting, URL encoding, the multiplexing options, the workspace folder and
// script, and run_over_ssh / run_in_ssh_workspace against stand-ins for the
// ssh program (small shell scripts). The real sshd is in ssh_remote_test.
#include "process/output.hpp"
#include "ssh/multiplex.hpp"
#include "ssh/quote.hpp"
#include "ssh/remote.hpp"
#include "ssh/workspace_script.hpp"
#include "testing/async_run.hpp"
#include "testing/test_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace trelvin::ssh {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::run_io;
using namespace std::chrono_literals;

// Runs the script with `-c` under the given shell. The child gets this process's environment, and
// tests rely on that: the HOME set by a TestHome must reach the shell.
process::Output sh(const std::string& shell, const std::string& script) {
    auto out = process::output(
        process::Command{.program = shell, .args = {"-c", script}, .env = process::Environment::current()});
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
}

void write_file(const fs::path& p, const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the semicolon. The text is on disk
    // before the mode changes and before anything tries to execute the file.
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

// Uses lstat, so a symlink would be reported as itself and not as its target. The mask keeps the
// setuid, setgid and sticky bits too, so a comparison with 0700 also fails if one of those is set.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// ---- quoting ----

TEST(ShellQuote, QuotesAndSurvivesRealShells) {
    struct Case {
        std::string text, quoted;
    };
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens a new string. For `it's` that gives `'it'`, then `\'`, then
    // `'s'`. Everything else, newlines and bytes that are not UTF-8 included, stays as it is.
    // Empty text must still become `''`, or the argument would vanish from the command line.
    const std::vector<Case> cases = {
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"plain", "'plain'"},
        {"'", "''\\'''"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'"},
        {"`id` $HOME ${x:-y} \\ \" *", "'`id` $HOME ${x:-y} \\ \" *'"},
        {"a\nb\tc", "'a\nb\tc'"},
        {"'\\''", "''\\''\\'\\'''\\'''"},
        {"-n", "'-n'"},
        {"~ ! # ; & | < > ( ) { }", "'~ ! # ; & | < > ( ) { }'"},
        {"\xff\xfe bytes é", "'\xff\xfe bytes é'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
        for (const char* shell : {"/bin/sh", "/bin/bash"}) {
            // A machine without one of the shells skips it; the exact text is still compared
            // above.
            if (!fs::exists(shell)) continue;
            // `printf %s` adds no newline, so the output can be compared byte for byte. The text
            // comes after the format, so `-n` is printed and not taken as an option.
            auto out = sh(shell, "printf %s " + shell_quote(c.text));
            EXPECT_EQ(out.out.bytes, c.text) << shell << " read back " << shell_quote(c.text);
        }
    }
}

TEST(SshPathPrelude, LoadsToolchainFilesAndExtendsPath) {
    // Pins the exact length, so an edit to the prelude has to be made here as well.
    EXPECT_EQ(kSshPathPrelude.size(), 315u);
    EXPECT_EQ(kSshPathPrelude.find('\n'), std::string_view::npos);
    testing::TestHome home;
    fs::create_directories(home.home() / ".local" / "bin");
    write_file(home.home() / ".cargo" / "env", "CARGO_SEEN=yes\n");
    write_file(home.home() / ".volta" / "env", "");  // empty: not loaded
    // The command follows the prelude with nothing in between, so the prelude must end in a way
    // that lets another command start. CARGO_SEEN is assigned without export, so it is visible
    // only if the env file was loaded into this same shell.
    auto out = sh("/bin/sh", std::string(kSshPathPrelude) + "printf '%s|%s' \"$CARGO_SEEN\" \"$PATH\"");
    EXPECT_TRUE(out.out.bytes.starts_with("yes|")) << out.out.bytes;
    // The colons on both sides make this match a whole PATH entry that has other entries before
    // and after it, not just part of a longer path.
    EXPECT_NE(out.out.bytes.find(":" + (home.home() / ".local" / "bin").string() + ":"), std::string::npos)
        << out.out.bytes;
}

// ---- multiplexing ----

TEST(ControlPath, UsesPrivateSshFolderCreatingIt) {
    testing::TestHome home;
    const fs::path dir = home.home() / ".ssh";
    // Makes sure the folder is absent at the start, so that the mode check below looks at a folder
    // that control_path() itself created.
    ASSERT_FALSE(fs::exists(dir));
    auto path = control_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (dir / "trelvin-%C").string());
    EXPECT_EQ(mode_of(dir), 0700u);
    // ssh_multiplex_args() works out the same path again, now with the folder in place. `%C` is
    // left for ssh to expand into a hash of the connection.
    EXPECT_EQ(ssh_multiplex_args(),
              (std::vector<std::string>{"-o", "ControlMaster=auto", "-o", "ControlPath=" + *path, "-o",
                                        "ControlPersist=60"}));
}

TEST(ControlPath, LongHomeFallsBackToPrivateRuntimeFolderNeverTmp) {
    testing::TestHome home;
    // A candidate ssh would refuse once %C has grown to 40 characters.
    const fs::path deep = home.root() / std::string(40, 'h');
    fs::create_directories(deep);
    ::setenv("HOME", deep.c_str(), 1);
    // Guards the setup. If the limit were raised or the test root became shorter, the home path
    // would fit and the fallback would not be exercised; the test stops here instead.
    ASSERT_GT((deep / ".ssh/trelvin-%C").string().size(), kMaxControlPathBytes);
    auto path = control_path();
    ASSERT_TRUE(path);
    // HOME is changed by hand here, but the runtime folder is still the one TestHome made, with
    // mode 0700, so it qualifies as the second choice.
    EXPECT_EQ(*path, (home.runtime() / "trelvin-%C").string());

    // A runtime folder others may enter is no place for the socket, and
    // neither is /tmp: no sharing at all then.
    fs::permissions(home.runtime(), fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    // The added group bits turn 0700 into 0750, which is enough to rule the folder out. HOME is
    // still too long, so no candidate is left.
    EXPECT_EQ(control_path(), std::nullopt);
    EXPECT_TRUE(ssh_multiplex_args().empty());
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(control_path(), std::nullopt);
}

// ---- the workspace folder and script ----

TEST(WorkspaceFolder, ResolvesWithinTheRoot) {
    struct Case {
        std::string root;
        std::optional<std::string> folder;
        std::string want;  // a folder, or the error text
        bool ok;
    };
    // Folders are resolved as text; nothing here creates them. `src/../lib` becomes
    // `/srv/app/lib`, while `a/../..` goes into `a`, back to the root and then above it, so it is
    // refused. `/srv/apple` shows that the root must match whole path components and not just
    // leading characters. With no folder the root comes back untouched, trailing slash included,
    // but an empty folder gives it without the slash.
    const std::vector<Case> cases = {
        {"/srv/app/", std::nullopt, "/srv/app/", true},
        {"/srv/app/", "/srv/app", "/srv/app", true},
        {"/srv/app/", "/srv/app//src/./x/", "/srv/app/src/x", true},
        {"/srv/app/", "/srv/apple", "config error: path is outside the working directory: /srv/apple", false},
        {"/srv/app/", "/srv", "config error: path is outside the working directory: /srv", false},
        {"/srv/app/", "src/../lib", "/srv/app/lib", true},
        {"/srv/app/", "", "/srv/app", true},
        {"/srv/app/", "a/../..", "config error: path escapes the working directory: a/../..", false},
        {"/srv/app/", "../x", "config error: path escapes the working directory: ../x", false},
        {"/srv/app/", "/srv/app/../etc", "config error: path escapes the working directory: /srv/app/../etc",
         false},
        // The root "/" holds every folder, itself included.
        {"/", "etc", "/etc", true},
        {"/", "/etc/ssh", "/etc/ssh", true},
        {"/", "", "/", true},
        {"/", "..", "config error: path escapes the working directory: ..", false},
        // A root that names no folder matches nothing.
        {"", "/etc", "config error: remote working directory is not absolute: ", false},
        {"", std::nullopt, "config error: remote working directory is not absolute: ", false},
        {"srv", "x", "config error: remote working directory is not absolute: srv", false},
    };
    for (const auto& c : cases) {
        auto got = workspace_folder(c.root, c.folder);
        // The placeholder lets a failure message tell a case with no folder from one with an empty
        // folder.
        const std::string label = c.root + " + " + c.folder.value_or("(none)");
        if (c.ok) {
            // A fatal check, because the next line reads the value. A result of the wrong kind
            // ends the test, and the cases after it are not tried.
            ASSERT_TRUE(got) << label << ": " << got.error().message();
            EXPECT_EQ(*got, c.want) << label;
        } else {
            ASSERT_FALSE(got) << label << " gave " << *got;
            EXPECT_EQ(got.error().message(), c.want) << label;
        }
    }
}

TEST(WorkspaceScript, ChecksTheFolderOnTheRemoteSide) {
    testing::TestHome home;
    const fs::path root = home.root() / "ws";
    fs::create_directories(root / "sub");
    fs::create_directories(home.root() / "outside");
    // Both links lie under the root by name, so a check on the text alone would accept them. Only
    // `escape` leads out once it is resolved, which is why the script has to check again where the
    // folders really are.
    fs::create_directory_symlink(home.root() / "outside", root / "escape");
    fs::create_directory_symlink(root / "sub", root / "inside");
    // The expected paths are canonical because `pwd` is expected to print the folder with links
    // resolved, and the test root may itself be reached through a link.
    const std::string real_sub = fs::canonical(root / "sub").string();
    const std::string real_outside = fs::canonical(home.root() / "outside").string();

    struct Case {
        std::string root, folder;
        int code;
        std::string out;
    };
    // Exit code 91 is for a folder that exists but resolves outside the root, and 1 for a folder
    // or root that cannot be entered. In the successful cases `pwd` proves that the caller's
    // command ran inside the resolved folder.
    const std::vector<Case> cases = {
        {root.string() + "/", (root / "sub").string(), 0, real_sub + "\n"},
        {root.string(), (root / "inside").string(), 0, real_sub + "\n"},
        {root.string(), (root / "escape").string(), 91, "trelvin: cwd escapes the working directory\n"},
        {root.string(), (root / "missing").string(), 1, "trelvin: no such directory\n"},
        // Under the root "/" every folder is inside.
        {"/", real_outside, 0, real_outside + "\n"},
        // A root that does not resolve lets nothing through.
        {(home.root() / "gone").string(), real_outside, 1, "trelvin: no such directory\n"},
    };
    for (const auto& c : cases) {
        // The braces send the errors of the whole script to the captured output. The newline
        // before the closing brace is needed because the shell recognises `}` only at the start of
        // a command.
        auto out = sh("/bin/sh", "{ " + workspace_script(c.root, c.folder, "pwd") + "\n} 2>&1");
        auto code = out.status.code();
        EXPECT_EQ(code, c.code) << c.root << " " << c.folder;
        // The missing root also prints cd's own complaint first.
        EXPECT_TRUE(out.out.bytes.ends_with(c.out)) << c.root << " " << c.folder << ": " << out.out.bytes;
    }
}

// ---- runs through stand-ins for ssh ----

class FakeSsh : public ::testing::Test {
protected:
    // Prints each argument on a line, then the helper variables.
    fs::path echo_args() {
        // printf repeats its format until the arguments run out, so the three name and value pairs
        // give three `ENV` lines. An unset variable shows there as empty, while the `env` listing
        // at the end leaves it out.
        return script("echo-ssh",
                      "printf '%s\\n' \"$@\"; printf 'ENV %s=%s\\n' TRELVIN_ASKPASS \"$TRELVIN_ASKPASS\" "
                      "TRELVIN_SSH_PASSWORD \"$TRELVIN_SSH_PASSWORD\" SSH_ASKPASS_REQUIRE "
                      "\"$SSH_ASKPASS_REQUIRE\"; env\n");
    }
    // Acts as ssh to this very machine: drops the options and the host and
    // hands the command line to a login shell, counting each run.
    fs::path local_ssh(const std::string& login_shell_filter = "cat") {
        return script("local-ssh", "echo run >> '" + (home_.root() / "runs").string() +
                                       "'\nwhile [ \"$1\" != -- ]; do shift; done; shift 2\n"
                                       "cmd=$(printf '%s' \"$*\" | " +
                                       login_shell_filter + ")\nexec /bin/sh -c \"$cmd\"\n");
    }
    // A second call with the same name overwrites the first script, and FailureTexts relies on
    // this in its loop.
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path p = home_.root() / name;
        write_file(p, "#!/bin/sh\n" + body, fs::perms::owner_all);
        return p;
    }
    // Counts the lines that local_ssh() appends, one for each start. If nothing has run, the file
    // does not exist, the first getline fails and the count is 0.
    int runs() {
        std::ifstream in(home_.root() / "runs");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    SshWorkspace workspace(const fs::path& program) {
        return SshWorkspace{.host = "box", .root = home_.root().string(), .program = program.string()};
    }

    // googletest builds a new fixture object for each test, so every test starts with an empty
    // folder and a run count of 0.
    testing::TestHome home_;
};

// Splits at newlines and keeps empty lines in the middle, but a final newline adds no empty entry.
// `a\n\nb` gives `a`, an empty string and `b`; `a\n` gives just `a`.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

TEST_F(FakeSsh, ArgumentsWithoutAndWithPassword) {
    auto ws = workspace(echo_args());
    auto plain = run_io<Result<RemoteOutput>>([&] { return run_over_ssh(10s, ws, "echo hi"); });
    ASSERT_TRUE(plain) << plain.error().message();
    std::vector<std::string> want = {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new"};
    for (auto& a : ssh_multiplex_args()) want.push_back(a);
    for (auto a : {"-T", "--", "box"}) want.emplace_back(a);
    auto got = lines(plain->out);
    // One more than the options and host, for the remote command that follows them. The code below
    // indexes that entry, so the check is fatal.
    ASSERT_GE(got.size(), want.size() + 1);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
    // The remote command arrives as a single argument. The prelude appears unchanged inside the
    // single quotes, so it must not contain a single quote itself.
    EXPECT_TRUE(got[want.size()].starts_with("sh -c '" + std::string(kSshPathPrelude))) << got[want.size()];
    EXPECT_NE(plain->out.find("ENV TRELVIN_ASKPASS=\n"), std::string::npos);

    // A password goes to ssh's helper through the server, never in an
    // environment; no BatchMode, which would stop all prompting.
    ws.password = "s3cret";
    auto refused = run_io<Result<RemoteOutput>>([&] { return run_over_ssh(10s, ws, "echo hi"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message(),
        "config error: box: the password helper is not running, so the password cannot be passed to ssh");
    auto server = AskpassServer::start({.helper_program = "/bin/false"});
    ASSERT_TRUE(server) << server.error().message();
    ws.askpass = *server;
    auto with_pw = run_io<Result<RemoteOutput>>([&] { return run_over_ssh(10s, ws, "echo hi"); });
    ASSERT_TRUE(with_pw);
    auto pw_lines = lines(with_pw->out);
    EXPECT_EQ(pw_lines[0], "-o");
    EXPECT_EQ(pw_lines[1], "StrictHostKeyChecking=accept-new");
    EXPECT_EQ(with_pw->out.find("BatchMode"), std::string::npos);
    // SSH_ASKPASS_REQUIRE=force makes ssh use the helper even when it has a terminal. The password
    // variable must come out empty, and the token checked below takes its place.
    EXPECT_NE(
        with_pw->out.find("ENV TRELVIN_ASKPASS=1\nENV TRELVIN_SSH_PASSWORD=\nENV SSH_ASKPASS_REQUIRE=force"),
        std::string::npos);
    EXPECT_NE(with_pw->out.find("\nTRELVIN_ASKPASS_TOKEN="), std::string::npos);
    EXPECT_EQ(with_pw->out.find("s3cret"), std::string::npos);
}

TEST_F(FakeSsh, FailureTexts) {
    struct Case {
        std::string body;  // of the stand-in
        std::string error;
    };
    // ssh uses exit code 255 for its own failures. The message takes the last line of stderr that
    // is not blank, without the carriage return, so `first`, `last line` and an empty line give
    // `last line`. If only blanks were printed, the exit code is reported instead.
    const std::vector<Case> cases = {
        {"printf 'ssh: connect to host box port 22: Connection refused\\r\\n' >&2; exit 255",
         "config error: could not reach box: ssh: connect to host box port 22: Connection refused"},
        {"printf 'first\\nlast line\\n\\n' >&2; exit 255", "config error: could not reach box: last line"},
        {"printf '  \\n' >&2; exit 255", "config error: could not reach box: ssh exited 255"},
        {"exec sleep 30", "config error: box: timed out after 1s"},
    };
    for (const auto& c : cases) {
        auto ws = workspace(script("fails", c.body));
        auto got = run_io<Result<RemoteOutput>>([&] { return run_over_ssh(1s, ws, "true"); });
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error().message(), c.error);
    }
    auto ws = workspace(home_.root() / "no-such-ssh");
    auto missing = run_io<Result<RemoteOutput>>([&] { return run_over_ssh(1s, ws, "true"); });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().message().starts_with("config error: could not run " + ws.program + ": No such file"))
        << missing.error().message();
}

// The counterpart of FailureTexts: here the remote script did run, so its exit code is a result
// even when it is 255, the code ssh uses for its own failures.
TEST_F(FakeSsh, RemoteExitCodesAreResultsEven255) {
    auto ws = workspace(local_ssh());
    struct Case {
        std::string script;
        int code;
        std::string out, err;
    };
    // stderr has to come back exactly as the script wrote it, with or without a final newline, or
    // empty. Whatever run_over_ssh needs to tell the two kinds of 255 apart must not show up in
    // it.
    const std::vector<Case> cases = {
        {"echo out; echo err >&2", 0, "out\n", "err\n"},
        {"exit 3", 3, "", ""},
        {"echo boom >&2; exit 255", 255, "", "boom\n"},
        {"printf partial >&2; exit 255", 255, "", "partial"},
        {"exit 255", 255, "", ""},
    };
    for (const auto& c : cases) {
        auto got = run_io<Result<RemoteOutput>>([&] { return run_over_ssh(10s, ws, c.script); });
        ASSERT_TRUE(got) << c.script << ": " << got.error().message();
        EXPECT_EQ(got->code, c.code) << c.script;
        EXPECT_EQ(got->out, c.out) << c.script;
        EXPECT_EQ(got->err, c.err) << c.script;
    }
    // `tr` stops only at the end of its input, so the input must be closed after it is written, or
    // this call would run into the time limit.
    auto fed = run_io<Result<RemoteOutput>>([&] { return run_over_ssh(10s, ws, "tr a-z A-Z", "fed in\n"); });
    ASSERT_TRUE(fed);
    EXPECT_EQ(fed->out, "FED IN\n");
}

TEST_F(FakeSsh, WorkspaceRunJoinsOutputAndReportsTimeOut) {
    fs::create_directories(home_.root() / "sub");
    auto ws = workspace(local_ssh());
    auto joined = run_io<Result<RemoteRun>>(
        [&] { return run_in_ssh_workspace(ws, 10s, "printf out; printf err >&2", std::string("sub")); });
    ASSERT_TRUE(joined) << joined.error().message();
    // Neither printf writes a newline, so the one in the middle comes from joining stdout and
    // stderr.
    EXPECT_EQ(joined->output, "out\nerr");
    EXPECT_EQ(joined->code, 0);
    EXPECT_FALSE(joined->timed_out);

    // A time out is a result here, with the flag set and no exit code, whereas run_over_ssh
    // reports it as an error.
    auto slow = run_io<Result<RemoteRun>>([&] { return run_in_ssh_workspace(ws, 1s, "exec sleep 30"); });
    ASSERT_TRUE(slow) << slow.error().message();
    EXPECT_TRUE(slow->timed_out);
    EXPECT_EQ(slow->output, "");
    EXPECT_EQ(slow->code, std::nullopt);

    auto outside =
        run_io<Result<RemoteRun>>([&] { return run_in_ssh_workspace(ws, 10s, "true", "/elsewhere"); });
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "config error: path is outside the working directory: /elsewhere");
    // One shell check for all the runs on this workspace.
    EXPECT_EQ(runs(), 1 + 2);
}

TEST_F(FakeSsh, MangledQuotingFailsEveryCallAndProbesOnce) {
    // A login shell that drops quotes, as a non-POSIX one might.
    auto ws = workspace(local_ssh("tr -d \"'\""));
    const std::string want =
        "config error: box: the remote login shell mangled a quoted string. A POSIX-compatible login shell "
        "(sh, bash, "
        "zsh, dash) is required on the remote.";
    // Two callers at once: one probes, the other waits for its verdict.
    std::vector<std::optional<Result<RemoteRun>>> both(2);
    {
        // Both calls share one io_context run by a single thread, so the second starts while the
        // first is still waiting for its probe. run() returns once both have finished.
        asio::io_context io;
        for (auto& slot : both)
            asio::co_spawn(io, run_in_ssh_workspace(ws, 10s, "true"),
                           [&slot](std::exception_ptr e, Result<RemoteRun> r) {
                               if (e) std::rethrow_exception(e);
                               slot.emplace(std::move(r));
                           });
        io.run();
    }
    for (const auto& r : both) {
        // An empty slot means the call never completed; a filled one must hold an error.
        ASSERT_TRUE(r && !*r);
        EXPECT_EQ(r->error().message(), want);
    }
    auto later = run_io<Result<RemoteRun>>([&] { return run_in_ssh_workspace(ws, 10s, "true"); });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), want);
    // A failed verdict is remembered too: the two calls at once and the later one cost a single
    // probe, and the command itself was never sent.
    EXPECT_EQ(runs(), 1);
    // A copy shares the verdict; a new workspace checks again.
    auto fresh = workspace(local_ssh("tr -d \"'\""));
    (void)run_io<Result<RemoteRun>>([&] { return run_in_ssh_workspace(fresh, 10s, "true"); });
    // Both workspaces log to the same file, so the count goes from 1 to 2.
    EXPECT_EQ(runs(), 2);
}

TEST_F(FakeSsh, FailedProbeRunFailsTheCheckWithItsText) {
    auto ws = workspace(script("down", "echo 'Connection refused' >&2; exit 255"));
    auto got = run_io<Result<RemoteRun>>([&] { return run_in_ssh_workspace(ws, 10s, "true"); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "config error: config error: could not reach box: Connection refused");
}

}  // namespace
}  // namespace trelvin::ssh
