// The agents' own tool updaters run for real: stand-in programs named
// claude, copilot and opencode on the test's search path print to either
// stream and end as told; what the job, the events and the answer show.
#include "roster/cli_update.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "process/search_path.hpp"
#include "roster/install_fixture.hpp"
#include "roster/update_status.hpp"
#include "sessions/command_helpers.hpp"
#include "testing/async_run.hpp"

namespace {

namespace app = trelvin::app;
namespace th = trelvin::testing;
using trelvin::json::ordered_json;

TEST(CliOutputTail, KeepsTheLastThreeLinesThatAreNotBlank) {
    struct Case {
        std::string text;
        std::string tail;
    } cases[] = {
        {"", ""},
        {"\n \n\t\r\n", ""},
        {"one\ntwo\nthree\nfour\nfive\n", "three\nfour\nfive"},
        {"one\r\ntwo\r\n\r\n   \nthree\r\n", "one\ntwo\nthree"},
        // Only one carriage return belongs to the line end; none without it.
        {"a\r\r\nb\r", "a\r\nb\r"},
        {"  indented  \n\nlast", "  indented  \nlast"},
        {"x\n\n\ny\n\n", "x\ny"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::roster::cli_output_tail(c.text), c.tail) << c.text;
}

class CliUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // The jobs reach the same sink as the events, as in the application,
        // so their order shows.
        home_.services->events = reports_;
        home_.services->background = [this](const trelvin::calls::BackgroundJob& job) {
            reports_->emit("background", trelvin::calls::background_job_json(job));
        };
    }
    void script(const std::string& name, const std::string& body) { th::put_script(bin(), name, body); }
    std::filesystem::path bin() const { return home_.home().root() / "bin"; }
    app::roster::CommandAnswer update(const std::string& key) {
        return th::finish(runtime_, app::roster::update_agent_cli(*home_.services, key));
    }

    trelvin::async::Runtime runtime_{2, 2};
    th::RosterHome home_;
    std::shared_ptr<th::InstallReports> reports_ = std::make_shared<th::InstallReports>();
};

TEST_F(CliUpdate, AnswersTheTailOrFailsWithTheProvidersSentence) {
    struct Case {
        std::string key;
        std::optional<std::string> body;  // none: no such program
        std::string want;                 // the answer, or "error: " and the sentence
    } cases[] = {
        {"codex", std::nullopt, "error: provider error: codex has no updater of its own"},
        {"claude", "for i in 1 2 3 4 5; do echo line $i; done\n", "line 3\nline 4\nline 5"},
        {"copilot", "printf 'half of '\necho 'it' >&2\n", "half of it"},
        {"opencode", "exit 0\n", ""},
        {"claude", "exit 1\n", "error: provider error: claude update: "},
        {"opencode", std::nullopt, "error: provider error: opencode is not on this machine"},
        {"copilot", "echo about to go\nkill -9 $$\n", "error: provider error: copilot update: about to go"},
        {"opencode", "echo nope >&2\nexit 3\n", "error: provider error: opencode upgrade: nope"},
        // The arguments, an empty standard input and the extended search path.
        {"opencode", "echo \"$@\"\nread line && echo read \"$line\"\necho \"$PATH\"\n",
         "upgrade\n" + trelvin::process::extended_path()},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(bin() / c.key);
        if (c.body) script(c.key, *c.body);
        reports_->clear();
        const auto got = update(c.key);
        const std::string shown = got ? got->get<std::string>() : "error: " + got.error();
        EXPECT_EQ(shown, c.want) << c.key << ": " << c.body.value_or("(none)");

        const auto jobs = reports_->events("background");
        ASSERT_EQ(jobs.size(), 2u) << c.key;
        EXPECT_EQ(jobs[0]["label"], "Updating the " + c.key + " CLI");
        EXPECT_EQ(jobs[0]["state"], "running");
        EXPECT_EQ(jobs[1]["id"], jobs[0]["id"]);
        EXPECT_EQ(jobs[1]["label"], jobs[0]["label"]);
        EXPECT_TRUE(jobs[1]["ms"].is_number());
        if (got) {
            EXPECT_EQ(jobs[1]["state"], "done");
            EXPECT_EQ(jobs[1]["error"], nullptr);
            EXPECT_EQ(reports_->events("agent-updates"), std::vector<ordered_json>{c.key});
        } else {
            EXPECT_EQ(jobs[1]["state"], "failed");
            EXPECT_EQ(jobs[1]["error"], got.error());
            EXPECT_TRUE(reports_->events("agent-updates").empty());
        }
    }
}

TEST_F(CliUpdate, SuccessForgetsTheAgentsOptionsAfterTheJobIsDone) {
    script("copilot", "echo updated\n");
    {
        auto options = app::sessions::agent_options_entry("copilot")->options.try_lock();
        ASSERT_TRUE(options);
        **options = ordered_json::array();
    }
    ASSERT_EQ(update("copilot"), ordered_json("updated"));
    {
        auto options = app::sessions::agent_options_entry("copilot")->options.try_lock();
        ASSERT_TRUE(options);
        EXPECT_FALSE((*options)->has_value());
    }
    const auto all = reports_->all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].first, "background");
    EXPECT_EQ(all[1].second["state"], "done");
    EXPECT_EQ(all[2], (std::pair<std::string, ordered_json>("agent-updates", "copilot")));
}

// Output past a pipe's size on both streams at once never stalls the run,
// and only the newest bytes of each are kept.
TEST_F(CliUpdate, AFloodOnBothStreamsIsDrainedAndItsEndShown) {
    script("claude",
           "i=0; while [ $i -lt 4000 ]; do echo \"out $i and some more text to fill the pipe\"; "
           "echo \"err $i and some more text to fill the pipe\" >&2; i=$((i+1)); done\n");
    EXPECT_EQ(update("claude"), ordered_json("err 3997 and some more text to fill the pipe\n"
                                             "err 3998 and some more text to fill the pipe\n"
                                             "err 3999 and some more text to fill the pipe"));
}

}  // namespace
