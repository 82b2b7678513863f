// The agent's file and terminal requests: paths confined to the tab's folder
// on real folders with links and missing folders, line and limit on small
// files and on a 1 GB one, and commands run in the tab's folder through the
// real fake agent.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sessions/acp_host.hpp"
#include "support/host_fixture.hpp"
#include "testing/slurp.hpp"
#include "tools/shell/policy.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::sessions;
using json::ordered_json;

// Runs a tab host on a real folder with a second folder beside it, and links that lead from the
// first into the second. Tests either call the host directly through read and write_file, or let
// the fake agent send the same requests over the wire. Refusals are checked by their text and also
// on disk, since a refused request must leave no trace.
class Files : public trelvin::testing::HostTest {
protected:
    // The member initializers below run before this body, so host_ is built before the lines here
    // make the folders and links.
    Files() {
        fs::create_directories(root_ / "sub");
        fs::create_directories(outside_);
        write(root_ / "a.txt", "one\ntwo\n");
        write(outside_ / "secret.txt", "secret\n");
        // Three kinds of link: out leads to a folder outside, outfile to a single file outside,
        // and inlink stays inside. The target of inlink is relative and so resolves against the
        // folder that holds the link.
        fs::create_directory_symlink(outside_, root_ / "out");
        fs::create_symlink(outside_ / "secret.txt", root_ / "outfile");
        fs::create_symlink("a.txt", root_ / "inlink");
    }
    static void write(const fs::path& file, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before the next call reads it. Binary mode keeps line ends exactly as given.
        std::ofstream(file, std::ios::binary) << text;
    }

    Result<std::string> read(const std::string& path, std::optional<std::uint32_t> line = std::nullopt,
                             std::optional<std::uint32_t> limit = std::nullopt) {
        return run(host_->read_text_file(path, line, limit, {}));
    }
    Result<void> write_file(const std::string& path, const std::string& content) {
        return run(host_->write_text_file(path, content, {}));
    }
    static std::string text_of(const CoreError& e) { return e.message(); }

    // The order of these three matters: host_ is initialized from root_, which has to be set
    // first.
    fs::path root_ = scratch_.path() / "work";
    fs::path outside_ = scratch_.path() / "outside";
    std::shared_ptr<TabHost> host_ = host_for("s1", root_);
};

TEST_F(Files, PathsThatLeaveTheFolderAreRefused) {
    const std::string root = root_.string();
    struct Case {
        std::string path;
        std::string expected;  // the text read, or the start of the refusal after "config error: "
        bool ok;
    };
    // The wording depends on how the path was given: absolute paths are "outside the folder",
    // relative ones "escape the working directory". A relative path with ".." is fine as long as
    // it ends inside. The last row passes the folder check and fails only at reading. The texts
    // read lack the file's final line end.
    const std::vector<Case> cases = {
        {"a.txt", "one\ntwo", true},
        {root + "/a.txt", "one\ntwo", true},
        {"inlink", "one\ntwo", true},
        {"sub/../a.txt", "one\ntwo", true},
        // An absolute path with ".." is refused even when it leads back inside.
        {root + "/sub/../a.txt", root + "/sub/../a.txt is outside the folder this agent is working in",
         false},
        {"/etc/passwd", "/etc/passwd is outside the folder this agent is working in", false},
        {root + "/outfile", root + "/outfile is outside the folder this agent is working in", false},
        {root + "/out/secret.txt", root + "/out/secret.txt is outside the folder this agent is working in",
         false},
        {"outfile", "path escapes the working directory: outfile", false},
        {"out/secret.txt", "path escapes the working directory: out/secret.txt", false},
        {"../outside/secret.txt", "path escapes the working directory: ../outside/secret.txt", false},
        {"nope.txt", "could not read nope.txt: ", false},
    };
    for (const Case& c : cases) {
        auto got = read(c.path);
        if (c.ok) {
            ASSERT_TRUE(got) << c.path << ": " << got.error().message();
            EXPECT_EQ(*got, c.expected);
        } else {
            ASSERT_FALSE(got) << c.path;
            // Only the start is compared, because a failed read goes on with the system's own
            // reason.
            EXPECT_TRUE(text_of(got.error()).starts_with("config error: " + c.expected))
                << c.path << ": " << text_of(got.error());
        }
    }
}

TEST_F(Files, WritesMakeMissingFoldersOnlyInsideTheFolder) {
    // Neither new nor new/deeper exists yet; the write makes both.
    ASSERT_TRUE(write_file("new/deeper/f.txt", "hi"));
    EXPECT_EQ(trelvin::testing::slurp(root_ / "new/deeper/f.txt"), "hi");
    ASSERT_TRUE(write_file((root_ / "sub/g.txt").string(), "abs"));
    EXPECT_EQ(trelvin::testing::slurp(root_ / "sub/g.txt"), "abs");

    // The ways out are a new file behind the link, a missing folder behind the link, a link to a
    // file, an absolute path through the link, and an absolute path with "..". The second matters
    // most: making missing folders before checking where they land would leave newdir outside.
    for (const std::string& path :
         std::vector<std::string>{"out/new.txt", "out/newdir/f.txt", "outfile",
                                  (root_ / "out/x.txt").string(), (root_ / "../outside/y.txt").string()}) {
        auto written = write_file(path, "leak");
        ASSERT_FALSE(written) << path;
        const std::string text = text_of(written.error());
        // Either wording will do, since the list mixes relative and absolute paths.
        EXPECT_TRUE(text.find("outside the folder") != std::string::npos ||
                    text.find("escapes") != std::string::npos)
            << path << ": " << text;
    }
    // Nothing reached the folder outside, not even an empty folder.
    EXPECT_EQ(trelvin::testing::slurp(outside_ / "secret.txt"), "secret\n");
    std::vector<std::string> outside_names;
    for (const auto& e : fs::directory_iterator(outside_)) outside_names.push_back(e.path().filename());
    EXPECT_EQ(outside_names, std::vector<std::string>{"secret.txt"});
}

TEST_F(Files, LinesAndLimits) {
    // Mixed line ends on purpose: both "\r\n" and "\n" end a line, and the answer joins its lines
    // with a plain "\n".
    write(root_ / "five.txt", "l1\r\nl2\r\nl3\nl4\nl5\n");
    write(root_ / "blank.txt", "a\n\nb");
    struct Case {
        std::string file;
        std::optional<std::uint32_t> line, limit;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"five.txt", std::nullopt, std::nullopt, "l1\nl2\nl3\nl4\nl5"},
        {"five.txt", 3, 2, "l3\nl4"},
        {"five.txt", 0, 1, "l1"},
        {"five.txt", 1, std::nullopt, "l1\nl2\nl3\nl4\nl5"},
        {"five.txt", 5, 9, "l5"},
        {"five.txt", 10, std::nullopt, ""},
        {"five.txt", std::nullopt, 0, ""},
        {"blank.txt", 2, 2, "\nb"},
        {"blank.txt", std::nullopt, std::nullopt, "a\n\nb"},
    };
    for (const Case& c : cases) {
        auto got = read(c.file, c.line, c.limit);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.text) << c.file << " line " << c.line.value_or(0) << " limit "
                                << c.limit.value_or(99);
    }
}

TEST_F(Files, TextThatIsNotUtf8AndFilesThatAreNotRegularAreRefused) {
    write(root_ / "bad.txt", "ok\n\xff\xfe\n");
    auto bad = read("bad.txt");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(text_of(bad.error()).starts_with("config error: could not read bad.txt: "))
        << text_of(bad.error());
    // The first line alone is fine.
    EXPECT_EQ(read("bad.txt", 1, 1).value_or("?"), "ok");

    // Opening a pipe for reading normally blocks until a writer comes, and none ever does here.
    // The read has to refuse it without waiting, or the test would hang.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    auto fifo = read("pipe");
    ASSERT_FALSE(fifo);
    EXPECT_TRUE(text_of(fifo.error()).starts_with("config error: could not read pipe: "))
        << text_of(fifo.error());
    // A folder inside the tab's folder passes the path check but is still no file to read.
    EXPECT_FALSE(read("sub"));
}

TEST_F(Files, LineAndLimitOnAGigabyteFileKeepMemoryAndReadingBounded) {
    // A sparse file: three short lines, a first gigabyte without a line end,
    // then two more lines.
    const fs::path big = root_ / "big.txt";
    {
        int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string head = "alpha\nbeta\ngamma\nx";
        ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        const std::string tail = "\nomega\nlast\n";
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), (1ll << 30)), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    // ru_maxrss is the peak and never falls, so even a buffer that is freed again before the
    // second measurement would count.
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    // Both lines end within the first bytes, so the read must stop there and never touch the long
    // line.
    EXPECT_EQ(read("big.txt", 2, 2).value_or("?"), "beta\ngamma");
    // Skipping the gigabyte line to reach the lines after it is refused
    // once the cap is read, without keeping what was skipped.
    const std::string too_large = "config error: could not read big.txt: File too large (os error 27)";
    auto skipped = read("big.txt", 5, 1);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(text_of(skipped.error()), too_large);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // The limit is 65536 kilobytes, or 64 MiB, far below the gigabyte. It covers the two reads
    // above and not the one below.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
    // Asking for the whole gigabyte line is refused rather than answered.
    auto whole = read("big.txt", 4, 1);
    ASSERT_FALSE(whole);
    EXPECT_EQ(text_of(whole.error()), too_large);
}

TEST_F(Files, ATabWithoutFolderRefusesEverything) {
    auto host = host_for("s1", std::nullopt);
    const std::string text = "config error: This agent has no folder open.";
    EXPECT_EQ(run(host->read_text_file("a.txt", std::nullopt, std::nullopt, {})).error().message(), text);
    EXPECT_EQ(run(host->write_text_file("a.txt", "x", {})).error().message(), text);
    // The fourth field is the folder to run in, left empty here, and "job" is the name under which
    // the job list is asked later. The command true needs no files, so only the missing folder can
    // be the reason for the refusal.
    acp::TerminalRequest request{"true", {}, {}, std::nullopt, std::nullopt, "job"};
    EXPECT_EQ(run(host->create_terminal(request, {})).error().message(), text);
}

TEST_F(Files, AReviewingTabReadsButNeitherWritesNorRunsCommands) {
    auto tab = add(*manager_);
    // host_ was made for "s1". Had the new tab another id, the mark set below would not concern
    // this host.
    ASSERT_EQ(tab->id, "s1");
    // The state is reached by awaiting write(), so a small coroutine sets the mark. The lambda
    // lives until the end of this full statement, which keeps its reference to tab valid while run
    // drives the coroutine.
    run([&]() -> boost::asio::awaitable<void> {
        auto state = co_await tab->state.write();
        state->reviews = "s2";
    }());
    // host_ existed before the mark was set, so the refusals below show that it looks at the tab's
    // state on each request and not once when built.
    EXPECT_TRUE(read("a.txt"));
    const std::string text = std::string("config error: ") + std::string(kReviewingText);
    EXPECT_EQ(write_file("a.txt", "x").error().message(), text);
    EXPECT_EQ(trelvin::testing::slurp(root_ / "a.txt"), "one\ntwo\n");
    acp::TerminalRequest request{"touch", {"ran"}, {}, std::nullopt, std::nullopt, "job"};
    EXPECT_EQ(run(host_->create_terminal(request, {})).error().message(), text);
    // The command would have left this file behind, so its absence shows that nothing ran,
    // whatever the error says.
    EXPECT_FALSE(fs::exists(root_ / "ran"));
}

TEST_F(Files, ATerminalRunsItsCommandInTheTabsFolderAndItsOutputIsRead) {
    write(root_ / "sub/marker", "");
    // The script waits for the exit before it asks for the output, so the output is complete by
    // then. The sum and $GREETING are expanded by sh, which shows that the arguments and the
    // environment both reach the command.
    auto conn = spawn(R"(start
request terminal/create {"sessionId":"sess-1","command":"sh","args":["-c","pwd; echo hello-$((6*7)) $GREETING"],"env":[{"name":"GREETING","value":"hi"}],"cwd":"sub"}
request terminal/wait_for_exit {"sessionId":"sess-1","terminalId":"1"}
request terminal/output {"sessionId":"sess-1","terminalId":"1"}
)",
                      host_, root_);
    ASSERT_TRUE(wait_answers(3));
    auto got = answers();
    EXPECT_EQ(got[0]["result"], ordered_json::parse(R"({"terminalId":"1"})"));
    EXPECT_EQ(got[1]["result"]["exitCode"], 0);
    // The expected folder has its links resolved, because the scratch path itself may run through
    // one.
    const std::string canonical = fs::canonical(root_ / "sub").string();
    EXPECT_EQ(got[2]["result"]["output"], canonical + "\nhello-42 hi\n");
}

TEST_F(Files, TheAgentReadsAndWritesThroughTheWireAndHearsTheRefusals) {
    write(root_ / "five.txt", "l1\nl2\nl3\nl4\nl5\n");
    auto conn = spawn(R"(start
request fs/read_text_file {"sessionId":"sess-1","path":"five.txt","line":3,"limit":2}
request fs/write_text_file {"sessionId":"sess-1","path":"made/here.txt","content":"hi"}
request fs/read_text_file {"sessionId":"sess-1","path":"outfile"}
request fs/write_text_file {"sessionId":"sess-1","path":"out/new/leak.txt","content":"x"}
request fs/read_text_file {"sessionId":"sess-1","path":"missing.txt"}
)",
                      host_, root_);
    // One answer for each of the five requests; got[0] to got[4] follow the order of the script.
    ASSERT_TRUE(wait_answers(5));
    auto got = answers();
    EXPECT_EQ(got[0]["result"], ordered_json({{"content", "l3\nl4"}}));
    // A successful write has nothing to report and answers with an empty object.
    EXPECT_EQ(got[1]["result"], ordered_json::object());
    EXPECT_EQ(trelvin::testing::slurp(root_ / "made/here.txt"), "hi");
    // The refusals reach the agent in their own words.
    EXPECT_EQ(got[2]["error"]["message"], "path escapes the working directory: outfile");
    // On the wire the text comes without the "config error: " that message() puts before it in the
    // direct calls.
    EXPECT_EQ(got[3]["error"]["message"], "path escapes the working directory: out/new/leak.txt");
    // A missing file inside the folder isn't a path refusal: the agent gets the system's reason.
    EXPECT_EQ(got[4]["error"]["message"],
              "could not read missing.txt: No such file or directory (os error 2)");
    // The path goes through the link out, so a folder made before the refusal would show up here.
    EXPECT_FALSE(fs::exists(outside_ / "new"));
}

TEST_F(Files, TerminalsOutsideTheFolderOrDeniedByTheShellRulesNeverStart) {
    // Set after host_ was built, so the rules must be read when a terminal is asked for. The star
    // also matches nothing, so a bare "git push" is denied too.
    neighbours_->shell.deny = {"git push*"};
    struct Case {
        acp::TerminalRequest request;
        std::string error;
    };
    // The first two rows fail on the folder, the next four on the deny rule, then one program that
    // doesn't exist and two refusals by the general shell policy. For git, "!" makes an alias a
    // shell command and the case of "ALIAS" doesn't matter, so "git x" would run the push.
    // GIT_SSH_COMMAND likewise names a command that git starts. In the sudo row, the second
    // command of the line is what counts.
    const std::vector<Case> cases = {
        {{"touch", {"x"}, {}, outside_.string(), std::nullopt, "job"},
         "config error: " + outside_.string() + " is outside the folder this agent is working in"},
        {{"touch", {"x"}, {}, "out", std::nullopt, "job"},
         "config error: path escapes the working directory: out"},
        {{"git", {"push", "origin"}, {}, std::nullopt, std::nullopt, "job"},
         "config error: " + std::string(tools::kDeniedText)},
        {{"bash", {"-c", "git push --force"}, {}, std::nullopt, std::nullopt, "job"},
         "config error: " + std::string(tools::kDeniedText)},
        // Texts git runs as commands are judged as command lines of their own.
        {{"git", {"-c", "ALIAS.X=!git push", "x"}, {}, std::nullopt, std::nullopt, "job"},
         "config error: " + std::string(tools::kDeniedText)},
        {{"git", {"fetch"}, {{"GIT_SSH_COMMAND", "git push"}}, std::nullopt, std::nullopt, "job"},
         "config error: " + std::string(tools::kDeniedText)},
        {{"/no/such/program", {}, {}, std::nullopt, std::nullopt, "job"},
         "config error: could not start /no/such/program: "},
        {{"rm", {"-rf", outside_.string()}, {}, std::nullopt, std::nullopt, "job"},
         "config error: " +
             tools::policy_refusal_text("a recursive force-delete aimed outside the workspace folder")},
        {{"sh", {"-c", "true && sudo touch x"}, {}, std::nullopt, std::nullopt, "job"},
         "config error: refused: runs as another user"},
    };
    for (const Case& c : cases) {
        auto started = run(host_->create_terminal(c.request, {}));
        ASSERT_FALSE(started) << c.request.command;
        // Compared by its start, because the missing program's error ends in the system's reason.
        EXPECT_TRUE(started.error().message().starts_with(c.error)) << started.error().message();
    }
    // Not even the program that could not be started leaves an entry in the job list.
    EXPECT_TRUE(jobs_.list_jobs("job").empty());
    EXPECT_FALSE(fs::exists(outside_ / "x"));
    // The rm row aimed at this very folder, so its being here shows that the command never ran.
    EXPECT_TRUE(fs::exists(outside_));

    // A read-only workspace starts only what would run without asking.
    neighbours_->shell.read_only = true;
    // touch changes the folder, so it would need asking and is refused with a text of its own,
    // different from that of the deny rule.
    auto held = run(host_->create_terminal({"touch", {"made"}, {}, std::nullopt, std::nullopt, "job"}, {}));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message(), "config error: " + std::string(tools::kReadOnlyText));
    EXPECT_FALSE(fs::exists(root_ / "made"));
    // ls only reads, so it starts even now: read-only narrows what may run and doesn't shut
    // terminals off.
    EXPECT_TRUE(run(host_->create_terminal({"ls", {}, {}, std::nullopt, std::nullopt, "job"}, {})));
}

}  // namespace
