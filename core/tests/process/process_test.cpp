/*
 * Exercises child processes from start to end with real programs: decoding and bounding their
 * output, finding and starting them, wiring their streams, and ending them by time limit, cancel,
 * kill or abandonment. Most tests build a Command, often through sh(), and hand it to output() or
 * its awaitable twin async_output(), which run_io drives; others hold the Child and read, wait or
 * kill step by step. Where a group or process must be gone, the polling helpers confirm it with
 * signal 0, and the fixture makes the test process a subreaper so that orphans can be reaped
 * there.
 */
#include "process/child.hpp"
#include "process/output.hpp"
#include "process/utf8_carry.hpp"
#include "testing/async_run.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace trelvin::process {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::run_io;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// The shell is named by its full path, so no PATH lookup takes part; the script travels as one
// argument and needs no further quoting.
Command sh(std::string script) {
    return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}, .env = Environment::current()};
}

// Reads the child's stdout up to and including the first line feed.
std::string read_line(int fd) {
    std::string line;
    char c;
    // One byte per read keeps whatever follows the line feed in the pipe for a later reader. At
    // end of file the line comes back without its line feed.
    while (::read(fd, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

// Bounded wait for a process group to vanish. Ended members handed to us as
// subreaper are reaped on the way, since they would count as alive.
bool group_gone(pid_t pgid) {
    // At most 1000 rounds of 10 ms, about 10 s, before the group counts as still there.
    for (int i = 0; i < 1000; ++i) {
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 when nobody has ended, and then leaves si_pid at 0;
        // clearing info before each call makes that the end of the loop.
        while (::waitid(P_PGID, static_cast<id_t>(pgid), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0)
            info = {};
        // Signal 0 sends nothing and just looks the group up. Only ESRCH means that no member is
        // left; another error, such as a refused permission, does not count as gone.
        if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The same for one process. The waitpid result is ignored because the pid may not be our child;
// the signal 0 probe decides.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        ::waitpid(pid, nullptr, WNOHANG);
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class ProcessTest : public ::testing::Test {
protected:
    // Processes orphaned by a killed child come back to us, so the test can
    // reap them: the machine's init does not always do it, and an unreaped
    // member keeps its group alive.
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer.
        std::string templ = (fs::temp_directory_path() / "trelvin-process-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        // Symbolic links in the temporary folder's path are resolved, since "pwd -P" prints the
        // resolved path and is compared with this one.
        dir_ = fs::canonical(templ);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Permissions are set after the write, so the umask has no say in the final mode.
    void write_file(const fs::path& p, const std::string& text, fs::perms perms) {
        std::ofstream(p) << text;
        fs::permissions(p, perms);
    }

    fs::path dir_;
};

// --- text decoding ---

TEST(Utf8Carry, EverySplitOfTheInputDecodesLikeTheWhole) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // U+FFFD, the replacement character, as UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98"
         "A",
         r + "A"},               // truncated sequence: one replacement
        {"x\xE2\x82", "x" + r},  // cut at the very end
    };
    // Two cuts with cut <= cut2 give every split into three pieces, empty ones included: 15 of
    // them for a 4-byte input. finish() then supplies the replacement for a character that the
    // input's end cut short.
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            for (std::size_t cut2 = cut; cut2 <= c.bytes.size(); ++cut2) {
                Utf8Carry carry;
                std::string text = carry.feed(std::string_view(c.bytes).substr(0, cut));
                text += carry.feed(std::string_view(c.bytes).substr(cut, cut2 - cut));
                text += carry.feed(std::string_view(c.bytes).substr(cut2));
                text += carry.finish();
                EXPECT_EQ(text, c.text) << "cuts at " << cut << "," << cut2 << " of " << c.bytes;
            }
        }
    }
}

TEST(Utf8Carry, HoldsAnIncompleteCharacterUntilItsRestArrives) {
    Utf8Carry carry;
    // E2 announces three bytes, so only "a" comes out. 82 is still not enough, and AC completes
    // the euro sign, which arrives together with the "!".
    EXPECT_EQ(carry.feed("a\xE2"), "a");
    EXPECT_TRUE(carry.has_pending());
    EXPECT_EQ(carry.feed("\x82"), "");
    EXPECT_EQ(carry.feed("\xAC!"), "\xE2\x82\xAC!");
    EXPECT_FALSE(carry.has_pending());
    EXPECT_EQ(carry.finish(), "");
}

TEST(TailBuffer, KeepsTheNewestBytesWhateverTheChunking) {
    std::string data;
    // Numbers with commas make the data differ along its length, so a window that is off by one
    // byte shows.
    for (int i = 0; data.size() < 20000; ++i) data += std::to_string(i) + ",";
    for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100},
                            std::size_t{5000}, std::size_t{50000}}) {
        // The chunks run from one byte to more than the whole data, so appends both smaller and
        // larger than the buffer are covered.
        for (std::size_t chunk : {1, 3, 64, 4096, 30000}) {
            TailBuffer buf(cap);
            for (std::size_t at = 0; at < data.size(); at += chunk)
                buf.append(std::string_view(data).substr(at, chunk));
            Captured got = std::move(buf).take();
            // A cap above the data's size keeps everything and drops 0. A cap of 0 keeps nothing
            // here, unlike JobOutput, which keeps one byte.
            std::size_t kept = std::min(cap, data.size());
            EXPECT_EQ(got.bytes, data.substr(data.size() - kept)) << cap << "/" << chunk;
            EXPECT_EQ(got.dropped, data.size() - kept);
        }
    }
}

TEST(TailBuffer, TextLeavesOutACharacterCutByTheWindow) {
    // A9 can only continue a character. With a byte dropped before it, it is taken as the rest of
    // a cut character and left out; with nothing dropped, it is bad input and becomes U+FFFD.
    EXPECT_EQ((Captured{"\xA9 ok", 1}).text(), " ok");
    EXPECT_EQ((Captured{"\xA9 ok", 0}).text(), "\xEF\xBF\xBD ok");
}

// --- exit status ---

TEST(ExitStatus, DisplaysCodeOrSignal) {
    EXPECT_EQ(ExitStatus::exited(0).to_string(), "exit status: 0");
    EXPECT_EQ(ExitStatus::exited(1).to_string(), "exit status: 1");
    EXPECT_EQ(ExitStatus::signaled(SIGKILL).to_string(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(ExitStatus::signaled(SIGSEGV, true).to_string(), "signal: 11 (SIGSEGV) (core dumped)");
    EXPECT_TRUE(ExitStatus::exited(0).success());
    // A child ended by a signal has no exit code, so the optional is empty rather than 0.
    EXPECT_FALSE(ExitStatus::signaled(SIGTERM).code());
}

TEST_F(ProcessTest, RealChildrenReportHowTheyEnded) {
    struct Case {
        std::string script;
        std::string shown;
    };
    // In the last two scripts $$ is the shell's own pid, so the signal ends the direct child and
    // not a process below it.
    for (const auto& c : std::vector<Case>{{"exit 0", "exit status: 0"},
                                           {"exit 3", "exit status: 3"},
                                           {"kill -9 $$", "signal: 9 (SIGKILL)"},
                                           {"kill -TERM $$", "signal: 15 (SIGTERM)"}}) {
        auto out = output(sh(c.script));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->status.to_string(), c.shown) << c.script;
    }
}

// --- starting ---

TEST_F(ProcessTest, MissingProgramIsAnIoErrorOfEnoent) {
    // A full path and a bare name take different ways to the program but must fail alike. The
    // failure comes from the spawn itself, not as an exit status of a started child.
    for (std::string program : {"/nonexistent/trelvin-no-such-program", "trelvin-no-such-program"}) {
        auto child = Child::spawn(Command{.program = program, .env = Environment::current()});
        ASSERT_FALSE(child) << program;
        EXPECT_EQ(child.error().kind(), CoreError::Kind::Io);
        EXPECT_EQ(child.error().io_error().errnum, ENOENT);
        EXPECT_EQ(child.error().message(), "io error: No such file or directory (os error 2)");
    }
}

TEST_F(ProcessTest, EnvironmentIsExactlyWhatWasGiven) {
    // env runs directly, because a shell in between could add variables of its own and spoil the
    // exact comparison.
    Command cmd{.program = "/usr/bin/env", .env = Environment{{"A", "1"}, {"B", "two words"}, {"EMPTY", ""}}};
    auto out = output(cmd);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out.bytes, "A=1\nB=two words\nEMPTY=\n");

    // An empty environment stays empty and does not mean "inherit ours".
    cmd.env = Environment();
    out = output(cmd);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out.bytes, "");
}

TEST_F(ProcessTest, CurrentEnvironmentWithChanges) {
    ::setenv("TRELVIN_PROCESS_GONE", "x", 1);
    ::setenv("TRELVIN_PROCESS_KEPT", "kept", 1);
    // A change without a value removes the variable, and of two changes to one name the later
    // wins.
    const std::vector<EnvChange> changes = {
        {"TRELVIN_PROCESS_GONE", std::nullopt},
        {"TRELVIN_PROCESS_NEW", "first"},
        {"TRELVIN_PROCESS_NEW", "second"},
    };
    Command cmd{.program = "/usr/bin/env", .env = current_environment_with(changes)};
    auto out = output(cmd);
    ASSERT_TRUE(out);
    const std::string& env = out->out.bytes;
    EXPECT_EQ(env.find("TRELVIN_PROCESS_GONE="), std::string::npos);
    EXPECT_NE(env.find("TRELVIN_PROCESS_KEPT=kept\n"), std::string::npos);
    EXPECT_NE(env.find("TRELVIN_PROCESS_NEW=second\n"), std::string::npos);
    // Both values present at once would be a duplicate entry, and which one a program sees would
    // then depend on how it searches.
    EXPECT_EQ(env.find("TRELVIN_PROCESS_NEW=first"), std::string::npos);
    ::unsetenv("TRELVIN_PROCESS_GONE");
    ::unsetenv("TRELVIN_PROCESS_KEPT");
}

TEST_F(ProcessTest, BareNamesAreFoundOnTheChildsPath) {
    fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    write_file(bin / "mytool", "#!/bin/sh\necho found-it\n", fs::perms::owner_all);
    write_file(bin / "plain", "#!/bin/sh\necho no\n", fs::perms::owner_read | fs::perms::owner_write);

    // The first entry does not exist; the search has to pass over it and go on to bin.
    auto found =
        output(Command{.program = "mytool", .env = Environment{{"PATH", "/nonexistent:" + bin.string()}}});
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->out.bytes, "found-it\n");

    struct Case {
        std::string program;
        std::string path;
        std::optional<fs::path> cwd;
        int errnum;
    };
    // The last two rows run with bin as working folder, where mytool does exist. A lookup that
    // honoured "." or the empty entries of ":" would find it, so ENOENT shows that they are
    // skipped.
    const std::vector<Case> refused = {
        {"printf", bin.string(), std::nullopt, ENOENT},  // only on our own PATH
        {"plain", bin.string(), std::nullopt, EACCES},   // not executable
        {"mytool", ".", bin, ENOENT},                    // relative entries are skipped
        {"mytool", ":", bin, ENOENT},
    };
    for (const auto& c : refused) {
        auto r =
            Child::spawn(Command{.program = c.program, .env = Environment{{"PATH", c.path}}, .cwd = c.cwd});
        ASSERT_FALSE(r) << c.program << " on " << c.path;
        EXPECT_EQ(r.error().io_error().errnum, c.errnum) << c.program << " on " << c.path;
    }
}

TEST_F(ProcessTest, WorkingDirectoryIsHonoured) {
    Command cmd{.program = "/bin/pwd", .args = {"-P"}, .env = Environment::current(), .cwd = dir_};
    auto out = output(cmd);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out.bytes, dir_.string() + "\n");

    // A missing working folder fails the whole run with an error; the program is not started
    // somewhere else instead.
    cmd.cwd = dir_ / "missing";
    auto missing = output(cmd);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().io_error().errnum, ENOENT);
}

TEST_F(ProcessTest, OtherDescriptorsAreClosedInTheChild) {
    int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    // F_DUPFD gives the lowest free number from 60 up, also without close-on-exec. Together the
    // two show that low and distant descriptors are both closed.
    int high = ::fcntl(leaky, F_DUPFD, 60);
    ASSERT_GE(high, 60);
    // ls runs as the shell's child, so it lists the shell's descriptors.
    auto out = output(sh("ls /proc/$$/fd; true"));
    ::close(leaky);
    ::close(high);
    ASSERT_TRUE(out) << out.error().message();
    std::istringstream lines(out->out.bytes);
    std::set<std::string> fds;
    for (std::string line; std::getline(lines, line);) fds.insert(line);
    // The trailing "true" in the script keeps ls from being the last command, which some shells
    // run in their own place; $$ would then name ls itself, with the folder it is listing open as
    // well.
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << out->out.bytes;
}

TEST_F(ProcessTest, StreamsGoWhereTheyAreSent) {
    // Standard error into standard output keeps the order of writing.
    Command merged = sh("echo a; echo b >&2; echo c");
    // Both streams share one pipe here, which is what fixes their order; two pipes drained
    // separately would not.
    merged.stderr_io = Stdio::to_stdout();
    auto out = output(merged);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out.bytes, "a\nb\nc\n");
    EXPECT_EQ(out->err.bytes, "");

    // A piped stdin without input reads end of file at once.
    Command cat{.program = "/bin/cat", .env = Environment::current()};
    // If the write end stayed open, cat would wait for input and the run would not end.
    cat.stdin_io = Stdio::pipe();
    auto fed = output(cat);
    ASSERT_TRUE(fed);
    EXPECT_TRUE(fed->status.success());
    auto async_fed = run_io<Result<Output>>([&] { return async_output(cat); });
    ASSERT_TRUE(async_fed);
    EXPECT_TRUE(async_fed->status.success());

    // A caller's descriptor receives the stream; /dev/null as stdin reads EOF.
    int file = ::open((dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    Command to_file{.program = "/bin/cat", .env = Environment::current()};
    // The descriptor stays the caller's: the test closes it itself once the run is over.
    to_file.stdout_io = Stdio::fd(file);
    auto from_null = output(to_file);
    ::close(file);
    ASSERT_TRUE(from_null);
    EXPECT_TRUE(from_null->status.success());

    Command echo = sh("echo into-file");
    // O_TRUNC starts the file empty, so the final comparison sees just this run's bytes.
    file = ::open((dir_ / "out.txt").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    echo.stdout_io = Stdio::fd(file);
    ASSERT_TRUE(output(echo));
    ::close(file);
    std::ifstream in(dir_ / "out.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "into-file\n");
}

// --- capturing ---

TEST_F(ProcessTest, OutputOverTheCapKeepsTheNewestBytes) {
    // The numbers 1 to 20000 with their line feeds take 108894 bytes, so a cap of 1000 drops
    // 107894 on each stream. That is also more than a Linux pipe holds by default (65536), so
    // reading one stream to its end before the other would block the child for good.
    std::string expected;
    for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
    auto out = output(sh("seq 1 20000; seq 1 20000 >&2"), RunOptions{.max_output_bytes = 1000});
    ASSERT_TRUE(out) << out.error().message();
    for (const Captured* c : {&out->out, &out->err}) {
        EXPECT_EQ(c->bytes, expected.substr(expected.size() - 1000));
        EXPECT_EQ(c->dropped, expected.size() - 1000);
        EXPECT_TRUE(c->truncated());
    }
}

TEST_F(ProcessTest, CharacterSplitAcrossReadsArrivesWhole) {
    // Octal 303 251 is C3 A9, one two-byte character; the pause lets its halves arrive in separate
    // reads.
    Command cmd = sh("printf '\\303'; sleep 0.1; printf '\\251'");
    auto child = Child::spawn(cmd);
    ASSERT_TRUE(child) << child.error().message();
    Utf8Carry carry;
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0) {
        std::string piece = carry.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        // The lone first half must be held back; decoding each read by itself would put a
        // replacement character here.
        EXPECT_EQ(piece.find("\xEF\xBF\xBD"), std::string::npos);
        text += piece;
    }
    text += carry.finish();
    EXPECT_EQ(text, "\xC3\xA9");
    ASSERT_TRUE(child->wait());

    auto out = output(cmd);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out.text(), "\xC3\xA9");
}

TEST_F(ProcessTest, StdinIsFedWhileTheChildFloodsStdout) {
    // 4 MiB is far more than the pipes hold. Writing all input before reading would stall: cat
    // blocks on its full stdout, stops reading, and the writer blocks as well.
    std::string input(4 << 20, '\0');
    // The extra step at each 4096 bytes shifts the pattern, so that blocks lost or out of order
    // show up in the comparison.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    Command cat{.program = "/bin/cat", .env = Environment::current()};

    auto out = output(cat, RunOptions{.input = input});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->status.success());
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of text; the size is
    // shown instead.
    EXPECT_TRUE(out->out.bytes == input) << "got " << out->out.bytes.size() << " bytes";

    auto async = run_io<Result<Output>>([&] { return async_output(cat, RunOptions{.input = input}); });
    ASSERT_TRUE(async) << async.error().message();
    EXPECT_TRUE(async->out.bytes == input) << "got " << async->out.bytes.size() << " bytes";
}

TEST_F(ProcessTest, InputTheChildNeverReadsEndsQuietly) {
    // Writing into a closed pipe must neither block nor raise SIGPIPE here.
    std::string input(4 << 20, 'x');
    auto out = output(sh("exit 4"), RunOptions{.input = input});
    // The input that could not be delivered is no error of the run: the child's own exit code is
    // what counts.
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->status.code(), 4);
    auto async =
        run_io<Result<Output>>([&] { return async_output(sh("exit 4"), RunOptions{.input = input}); });
    ASSERT_TRUE(async) << async.error().message();
    EXPECT_EQ(async->status.code(), 4);
}

// --- ending ---

TEST_F(ProcessTest, TimeOutKillsTheGroupAndSaysSo) {
    // sleep ends on the first SIGTERM, well inside the 5 s grace, so the status shows SIGTERM and
    // not SIGKILL. The exec matters: sleep takes the shell's place, and its end is the child's
    // status.
    RunOptions opts{.timeout = 50ms, .kill_grace = 5000ms};
    auto out = output(sh("echo before; exec sleep 300"), opts);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->timed_out);
    EXPECT_FALSE(out->cancelled);
    EXPECT_EQ(out->status.signal(), SIGTERM);

    auto async = run_io<Result<Output>>([&] { return async_output(sh("exec sleep 300"), opts); });
    ASSERT_TRUE(async) << async.error().message();
    EXPECT_TRUE(async->timed_out);
    EXPECT_EQ(async->status.signal(), SIGTERM);
}

// The child itself trips the cancel descriptor (its stderr) once it ignores
// SIGTERM, so the run must escalate to SIGKILL after the grace.
TEST_F(ProcessTest, CancelDescriptorEndsTheRunWithEscalation) {
    for (bool awaitable : {false, true}) {
        auto trip = make_pipe();
        ASSERT_TRUE(trip);
        // A signal ignored by the shell stays ignored across exec, so sleep ignores SIGTERM too.
        // The echo follows the trap, so the cancel cannot arrive while SIGTERM would still work.
        Command cmd = sh("trap '' TERM; echo go >&2; exec sleep 300");
        cmd.stderr_io = Stdio::fd(trip->write.get());
        // The run is cancelled when "go" makes the read end readable. No time limit is set, so
        // timed_out must stay false.
        RunOptions opts{.kill_grace = 50ms, .cancel_fd = trip->read.get()};
        auto out =
            awaitable ? run_io<Result<Output>>([&] { return async_output(cmd, opts); }) : output(cmd, opts);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_TRUE(out->cancelled) << awaitable;
        EXPECT_FALSE(out->timed_out);
        EXPECT_EQ(out->status.signal(), SIGKILL) << awaitable;
    }
}

TEST_F(ProcessTest, KillingLeavesNoProcessOfTheGroup) {
    using Kill = std::function<void(Child&)>;
    // Four ways to end a child. The first two send SIGTERM with a grace of 2 s and return the
    // status, kill() needs a separate wait() to collect it, and the last moves the child into a
    // local whose destructor does the work.
    const std::vector<std::pair<std::string, Kill>> ways = {
        {"kill_group",
         [](Child& c) {
             auto st = c.kill_group(2000ms);
             ASSERT_TRUE(st);
             EXPECT_EQ(st->signal(), SIGTERM);
         }},
        {"async_kill_group",
         [](Child& c) {
             auto st = run_io<Result<ExitStatus>>([&] { return c.async_kill_group(2000ms); });
             ASSERT_TRUE(st);
             EXPECT_EQ(st->signal(), SIGTERM);
         }},
        {"kill",
         [](Child& c) {
             ASSERT_TRUE(c.kill());
             EXPECT_EQ(c.wait()->signal(), SIGKILL);
         }},
        {"destructor", [](Child& c) { Child gone = std::move(c); }},
    };
    for (const auto& [name, kill] : ways) {
        // The background sleep is a second member of the group. "started" is printed after its
        // launch, so both exist when the kill comes.
        auto child = Child::spawn(sh("sleep 300 & echo started; sleep 300"));
        ASSERT_TRUE(child) << child.error().message();
        ASSERT_EQ(read_line(child->stdout_fd()), "started\n");
        // Noted before the kill, because the destructor case leaves the child moved from.
        const pid_t pgid = child->pgid();
        ASSERT_EQ(pgid, child->pid());
        ASSERT_EQ(::getpgid(child->pid()), pgid);  // really a group of its own
        kill(*child);
        EXPECT_TRUE(group_gone(pgid)) << name;
    }
}

TEST_F(ProcessTest, NothingOutlivesARunToCompletion) {
    // The background sleep inherits stdout and would hold the pipe open for 300 s. The run has to
    // end with the shell and take the rest of the group with it, rather than wait for end of file.
    auto out = output(sh("sleep 300 & echo $!"));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->status.success());
    EXPECT_TRUE(process_gone(std::stoi(out->out.bytes)));
}

TEST_F(ProcessTest, WaitWithTimeoutLeavesARunningChild) {
    auto child = Child::spawn(sh("exec sleep 300"));
    ASSERT_TRUE(child);
    auto st = child->wait_for(10ms);
    ASSERT_TRUE(st);
    // The wait itself succeeded; the empty inner value says that the time ran out with the child
    // still running, and status() has nothing recorded either.
    EXPECT_FALSE(*st);
    EXPECT_FALSE(child->status());
    ASSERT_TRUE(child->kill());
    st = child->wait_for(60s);
    ASSERT_TRUE(st && *st);
    EXPECT_EQ((*st)->signal(), SIGKILL);
    EXPECT_EQ(child->wait()->signal(), SIGKILL);  // the same status again
}

// --- on Asio ---

TEST_F(ProcessTest, AwaitableOutputRunsOnAnIoContext) {
    auto out = run_io<Result<Output>>([] { return async_output(sh("printf hi; printf oops >&2; exit 2")); });
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out.bytes, "hi");
    EXPECT_EQ(out->err.bytes, "oops");
    EXPECT_EQ(out->status.code(), 2);
}

TEST_F(ProcessTest, LongLivedChildSpeaksThroughAsioStreams) {
    // The bare name is looked up on the PATH of the environment given to the child.
    Command cmd{.program = "cat", .env = Environment::current()};
    cmd.stdin_io = Stdio::pipe();
    auto child = Child::spawn(cmd);
    ASSERT_TRUE(child) << child.error().message();
    auto [echoed, status] = run_io<std::pair<std::string, Result<ExitStatus>>>(
        [&]() -> asio::awaitable<std::pair<std::string, Result<ExitStatus>>> {
            auto ex = co_await asio::this_coro::executor;
            auto in = child->stdin_stream(ex);
            auto out = child->stdout_stream(ex);
            EXPECT_TRUE(in && out);
            co_await asio::async_write(*in, asio::buffer(std::string_view("line one\n")),
                                       asio::use_awaitable);
            // "line one\n" is 9 bytes, and async_read returns once the buffer is full, so this
            // gets the echo without waiting for end of file.
            std::string got(9, '\0');
            co_await asio::async_read(*out, asio::buffer(got), asio::use_awaitable);
            // Closing our end is what gives cat its end of file; without it the next read and the
            // wait for the child would not finish.
            in->close();
            std::string rest;
            // Ends with end of file, which as_tuple hands back as a code.
            co_await asio::async_read(*out, asio::dynamic_buffer(rest), asio::as_tuple(asio::use_awaitable));
            // Joining both parts makes stray bytes after the echoed line fail the comparison.
            co_return std::pair{got + rest, co_await child->async_wait()};
        });
    EXPECT_EQ(echoed, "line one\n");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(child->stdin_fd(), -1);  // the streams took the ends
}

TEST_F(ProcessTest, LosingARaceKillsTheChild) {
    fs::path pid_file = dir_ / "pid";
    // exec keeps the pid, so the number the shell writes is also that of the sleep that follows.
    Command cmd = sh("echo $$ > '" + pid_file.string() + "'; exec sleep 300");
    auto wait_for_pid = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(pid_file);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // The line feed is written last, so its presence shows that the whole number is in the
            // file.
            if (!text.empty() && text.back() == '\n') co_return;
            timer.expires_after(10ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };
    auto winner = run_io<std::size_t>([&]() -> asio::awaitable<std::size_t> {
        // The || operator cancels the loser and completes only after both sides have finished, so
        // the abandoned run does its clean-up before r is set. Index 1 means that the pid wait
        // won.
        auto r = co_await (async_output(cmd) || wait_for_pid());
        co_return r.index();
    });
    EXPECT_EQ(winner, 1u);
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    // The wait also returns after its 1000 tries, so a child that never wrote its pid is caught
    // here.
    ASSERT_GT(pid, 0);
    // Reaped before the race completed, not merely signalled.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

// A child that cleans up on SIGTERM (as git removes its .lock files) gets
// to do so when its run is abandoned with term_when_abandoned.
TEST_F(ProcessTest, AnAbandonedRunCanEndWithTermFirst) {
    for (bool term_first : {false, true}) {
        // Each round has its own marker names, ending in 0 or 1, so one round's files cannot
        // satisfy the other.
        fs::path started = dir_ / ("started" + std::to_string(term_first));
        fs::path cleaned = dir_ / ("cleaned" + std::to_string(term_first));
        // The trap is set before the started marker appears, so the abandonment cannot come too
        // early. The shell runs a trap only after its current foreground command, and the short
        // sleeps keep that delay near 50 ms.
        Command cmd = sh("trap 'echo > \"" + cleaned.string() + "\"; exit 1' TERM; echo > \"" +
                         started.string() + "\"; while :; do sleep 0.05; done");
        RunOptions opts{.term_when_abandoned = term_first};
        auto started_up = [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            for (int i = 0; i < 1000 && !fs::exists(started); ++i) {
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
        };
        auto winner = run_io<std::size_t>([&]() -> asio::awaitable<std::size_t> {
            auto r = co_await (async_output(cmd, opts) || started_up());
            co_return r.index();
        });
        EXPECT_EQ(winner, 1u);
        // Without the option the child ends before its trap can write the marker. With it, the
        // marker must exist as soon as the race completes, so the abandoned run has waited for the
        // child's clean-up.
        EXPECT_EQ(fs::exists(cleaned), term_first);
    }
}

}  // namespace
}  // namespace trelvin::process
