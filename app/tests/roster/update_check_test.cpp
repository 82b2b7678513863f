// updates.json as read and written, and one check against loopback npm and
// ACP registries: what is asked, what is recorded, which error is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "roster/roster_fixture.hpp"
#include "roster/update_check.hpp"
#include "testing/async_run.hpp"
#include "testing/silent_listener.hpp"
#include "testing/slurp.hpp"

namespace {

namespace app = trelvin::app;
namespace agents = trelvin::agents;
namespace async = trelvin::async;
namespace json = trelvin::json;
namespace th = trelvin::testing;
using app::roster::Checked;

constexpr const char* kClaude = "@agentclientprotocol/claude-agent-acp";

// Each test gets its own home and registries, and judges a check by two things: the record it
// leaves in updates.json and the requests the servers counted. The registries are not asked until
// point_at or a direct assignment puts their addresses in the services.
class UpdateCheckTest : public ::testing::Test {
protected:
    // Runs one whole check to its end. The result fails when the record cannot be saved; a
    // registry that cannot be reached is still a successful check, with the message kept in the
    // record.
    std::expected<void, std::string> check() {
        return th::finish(runtime_, app::roster::check_agent_updates(*home_.services));
    }
    void write_updates(const std::string& text) {
        th::roster_fixture::write_file(app::roster::updates_file(), text);
    }
    // These two counts run from the start of the test and are not reset between checks.
    std::size_t npm_requests() { return registries_.npm_server().requests().size(); }
    std::size_t acp_requests() { return registries_.acp_server().requests().size(); }

    async::Runtime runtime_{2, 2};
    th::RosterHome home_;
    th::RosterRegistries registries_;
};

// A record is taken whole or not at all. "no latest" has a good checked_at, error and auto, yet
// the defaults come back and none of the three survives. Unknown fields such as "more" are passed
// over, and error and auto may be left out.
TEST_F(UpdateCheckTest, ReadsTheRecordOrTheDefaults) {
    const Checked defaults;
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        Checked want;
    } cases[] = {
        {"missing", std::nullopt, defaults},
        {"only the required fields", R"({"checked_at":5,"latest":{}})", Checked{.checked_at = 5}},
        {"whole",
         R"({"checked_at":9,"latest":{"b":"2.0.0","a":"1.0.0"},"error":"provider error: x","auto":false,"more":[1]})",
         Checked{.checked_at = 9,
                 .latest = {{"a", "1.0.0"}, {"b", "2.0.0"}},
                 .error = "provider error: x",
                 .auto_update = false}},
        {"error null", R"({"checked_at":5,"latest":{},"error":null,"auto":false})",
         Checked{.checked_at = 5, .auto_update = false}},
        {"no latest", R"({"checked_at":5,"error":"x","auto":false})", defaults},
        {"no checked_at", R"({"latest":{"a":"1.0.0"}})", defaults},
        {"truncated", R"({"checked_at":5,"latest":{"a":"1.0)", defaults},
        {"a field twice", R"({"checked_at":5,"checked_at":6,"latest":{}})", defaults},
        {"text after it", R"({"checked_at":5,"latest":{}} {})", defaults},
        {"a latest that is not text", R"({"checked_at":5,"latest":{"a":1}})", defaults},
        {"negative time", R"({"checked_at":-5,"latest":{}})", defaults},
        {"empty", "", defaults},
    };
    for (const Case& c : cases) {
        // Without this the "missing" case, or any later one without text, would read what the case
        // before it left.
        std::filesystem::remove(app::roster::updates_file());
        if (c.text) write_updates(*c.text);
        EXPECT_EQ(app::roster::load_update_check(), c.want) << c.name;
    }
    // White space and line ends may follow the object, unlike the second object in "text after
    // it", which spoils the record.
    write_updates("{\"checked_at\":5,\"latest\":{}}\n  \n");
    EXPECT_EQ(app::roster::load_update_check().checked_at, 5u) << "white space after the object";
}

TEST_F(UpdateCheckTest, SavesCompactInFieldOrderAndReplacesABrokenFileWhole) {
    // Starts from a file that cannot be read, to show that saving does not depend on what was
    // there before.
    write_updates(R"({"checked_at":5,"latest":{"a":"1.0)");
    ASSERT_EQ(app::roster::load_update_check(), Checked{});
    // Given as b then a, but the map sorts its keys, so a comes first in the text. An absent error
    // is written as null and not left out.
    const Checked checked{.checked_at = 7,
                          .latest = {{"b", "2.0.0"}, {"a", "1.0.0"}},
                          .error = std::nullopt,
                          .auto_update = false};
    ASSERT_TRUE(app::roster::save_update_check(checked));
    EXPECT_EQ(th::slurp(app::roster::updates_file()),
              R"({"checked_at":7,"latest":{"a":"1.0.0","b":"2.0.0"},"error":null,"auto":false})");
    EXPECT_EQ(app::roster::load_update_check(), checked);
    struct stat st {};
    ASSERT_EQ(::stat(app::roster::updates_file().c_str(), &st), 0);
    // The mask drops the file type bits. Readable by others, writable by the owner alone: a save
    // that goes through a private temporary file must not leave that file's narrower mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(UpdateCheckTest, SaveFailsWithTheSystemsMessage) {
    // The agents folder is a file.
    std::filesystem::remove_all(home_.agents_dir());
    // A regular file now stands where the folder should be, so nothing can be created below it.
    th::roster_fixture::write_file(home_.agents_dir(), "x");
    auto saved = app::roster::save_update_check(Checked{});
    ASSERT_FALSE(saved);
    // On Linux 17 is "File exists", from making the folder, and 20 is "Not a directory", from
    // opening a path below the file. Which one comes depends on the step that fails first, so both
    // are accepted.
    EXPECT_TRUE(saved.error().ends_with("(os error 17)") || saved.error().ends_with("(os error 20)"))
        << saved.error();
    home_.point_at(registries_);
    // No agent is installed, so the failure can only come from saving; the check passes the
    // message on unchanged.
    auto checked = check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), saved.error());
}

TEST_F(UpdateCheckTest, NothingInstalledOrConfiguredAsksNobody) {
    home_.point_at(registries_);
    // Taken before the check and compared with a reading after it, so the recorded time is bounded
    // on both sides without a fixed clock.
    const std::uint64_t before = app::roster::now_ms();
    ASSERT_TRUE(check());
    EXPECT_EQ(npm_requests(), 0u);
    EXPECT_EQ(acp_requests(), 0u);
    const Checked saved = app::roster::load_update_check();
    EXPECT_TRUE(saved.latest.empty());
    EXPECT_EQ(saved.error, std::nullopt);
    EXPECT_GE(saved.checked_at, before);
    EXPECT_LE(saved.checked_at, app::roster::now_ms());
    // Read as text because loading gives the same result for a null error and for none at all.
    EXPECT_TRUE(th::slurp(app::roster::updates_file()).find("\"error\":null") != std::string::npos);
}

TEST_F(UpdateCheckTest, RecordsWhatNpmAndTheRegistryName) {
    // One agent for each way of being installed, then two configured entries. Both of those go to
    // the ACP registry, but only zeta is listed there; unlisted gets no version and causes no
    // error.
    home_.pin_npm("claude", "1.2.0");
    home_.install_globally("codex", "0.4.0");
    home_.download("antigravity", "1.0.0");
    home_.configure(R"(
[acp.zeta]
command = "npx"
args = ["zeta-acp==2.0.0"]
[acp.unlisted]
command = "npx"
args = ["unlisted-acp==1.0.0"]
)");
    home_.point_at(registries_);
    registries_.npm(kClaude, "1.3.0");
    registries_.npm("@agentclientprotocol/codex-acp", "0.5.0");
    registries_.list("antigravity-acp", "2.0.0");
    registries_.list("zeta", "2.1.0");
    // An earlier record: what it knew goes, the person's choice stays.
    write_updates(R"({"checked_at":1,"latest":{"gone":"9.9.9"},"error":"provider error: old","auto":false})");

    ASSERT_TRUE(check());
    const Checked saved = app::roster::load_update_check();
    // The map is made afresh from this check's answers: "gone" from the earlier record is dropped,
    // and so is the old error. Only the auto choice is carried over.
    EXPECT_EQ(saved.latest,
              (std::map<std::string, std::string>{
                  {"antigravity", "2.0.0"}, {"claude", "1.3.0"}, {"codex", "0.5.0"}, {"zeta", "2.1.0"}}));
    EXPECT_EQ(saved.error, std::nullopt);
    EXPECT_FALSE(saved.auto_update);
    EXPECT_GT(saved.checked_at, 1u);

    const auto asked = registries_.npm_server().requests();
    // npm is asked once for each of its two packages, claude before codex. The ACP registry is
    // asked once in all, since its single document answers for antigravity, zeta and unlisted
    // together.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].target, "/@agentclientprotocol/claude-agent-acp/latest");  // the name as it is
    EXPECT_EQ(asked[1].target, "/@agentclientprotocol/codex-acp/latest");
    EXPECT_EQ(acp_requests(), 1u);
}

// Both registries offer a newer 1.3.0 and the agent is even pinned, so a single wrong question
// would show up in the counts or in latest. The entry names a version, but its key belongs to a
// built-in, so it is not managed as a configured agent either.
TEST_F(UpdateCheckTest, ABuiltinWithItsOwnEntryIsNeverAsked) {
    home_.pin_npm("claude", "1.2.0");
    home_.configure(R"(
[acp.claude]
command = "npx"
args = ["@agentclientprotocol/claude-agent-acp==1.2.0"]
)");
    home_.point_at(registries_);
    registries_.npm(kClaude, "1.3.0");
    registries_.list("claude", "1.3.0");
    ASSERT_TRUE(check());
    EXPECT_EQ(npm_requests(), 0u);
    EXPECT_EQ(acp_requests(), 0u);
    EXPECT_TRUE(app::roster::load_update_check().latest.empty());
}

TEST_F(UpdateCheckTest, KeepsTheFirstErrorAndWhatWasFound) {
    th::HttpServer npm_page;
    npm_page.set_handler([](const th::RecordedRequest&) {
        return th::ScriptedResponse::text(200, "<html>maintenance</html>", "text/html");
    });
    // The body is valid JSON without a version field, so the message is that npm names no version
    // and not that the answer was unreadable.
    th::HttpServer not_found;
    not_found.set_handler([](const th::RecordedRequest&) {
        return th::ScriptedResponse::json(404, R"({"error":"not found","versions":{}})");
    });
    // Nothing listens on this port, so connecting fails at once instead of waiting for a limit.
    const std::string closed = "http://127.0.0.1:" + std::to_string(th::closed_port());
    const std::string claude_msg = std::string("provider error: ") + "npm names no version for " + kClaude;
    // The error is compared by its start, because the rest is the parser's or the system's own
    // wording. latest holds what the other registry still answered: when npm fails, antigravity is
    // recorded, and when the ACP registry fails, claude is. The last case lists "1.2", which has
    // two parts instead of three; it is dropped without an error.
    struct Case {
        const char* name;
        std::string npm;  // base address
        std::string acp;
        std::string listed;  // antigravity's listed version
        std::optional<std::string> error_prefix;
        std::map<std::string, std::string> latest;
    } cases[] = {
        {"404 without a version",
         not_found.base_url() + "/",
         registries_.acp_base(),
         "2.0.0",
         claude_msg,
         {{"antigravity", "2.0.0"}}},
        {"an html page",
         npm_page.base_url() + "/",
         registries_.acp_base(),
         "2.0.0",
         std::string("provider error: npm sent something unreadable for ") + kClaude + ": ",
         {{"antigravity", "2.0.0"}}},
        {"both unreachable",
         closed + "/",
         closed,
         "2.0.0",
         std::string("provider error: could not reach npm for ") + kClaude + ": ",
         {}},
        {"registry unreachable",
         registries_.npm_base(),
         closed,
         "2.0.0",
         "provider error: could not reach the ACP registry: ",
         {{"claude", "1.3.0"}}},
        {"a listed version that is not plain",
         registries_.npm_base(),
         registries_.acp_base(),
         "1.2",
         std::nullopt,
         {{"claude", "1.3.0"}}},
    };
    // One agent from each registry, so in each case both are asked and either can fail alone.
    home_.pin_npm("claude", "1.2.0");
    home_.download("antigravity", "1.0.0");
    registries_.npm(kClaude, "1.3.0");
    for (const Case& c : cases) {
        // Replaces the version left by the previous case; the list itself lasts through the loop.
        registries_.list("antigravity-acp", c.listed);
        home_.services->npm_base = c.npm;
        home_.services->requests.base_url = c.acp;
        // Holds even when neither registry answers, because the record can still be saved.
        ASSERT_TRUE(check()) << c.name;
        const Checked saved = app::roster::load_update_check();
        // Nothing may leak from the case before: "both unreachable" expects an empty map although
        // the previous round recorded antigravity 2.0.0.
        EXPECT_EQ(saved.latest, c.latest) << c.name;
        if (!c.error_prefix) {
            EXPECT_EQ(saved.error, std::nullopt) << c.name;
            continue;
        }
        ASSERT_TRUE(saved.error) << c.name;
        // When both fail, the message must be npm's alone. The comparison below allows the text
        // "ACP registry" in just the case where npm did answer.
        EXPECT_TRUE(saved.error->starts_with(*c.error_prefix)) << c.name << ": " << *saved.error;
        // The npm text alone when both fail.
        EXPECT_EQ(saved.error->find("ACP registry") == std::string::npos,
                  std::string(c.name) != "registry unreachable")
            << c.name;
    }
    EXPECT_EQ(not_found.requests().at(0).target, "/@agentclientprotocol/claude-agent-acp/latest");
}

TEST_F(UpdateCheckTest, AStalledRequestEndsOnceTheLimitPasses) {
    th::SilentListener stalled;
    home_.pin_npm("claude", "1.2.0");
    home_.services->npm_base = "http://127.0.0.1:" + std::to_string(stalled.port()) + "/";
    // A request that stays below 1024 bytes a second for one second is given up. With a server
    // that sends nothing, that is about a second after the start.
    home_.services->requests.low_speed = {.bytes_per_second = 1024, .time = std::chrono::seconds(1)};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(check());
    // Well above the one-second limit, to leave room for a slow machine, yet short enough to show
    // that the request does not hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    const Checked saved = app::roster::load_update_check();
    ASSERT_TRUE(saved.error);
    EXPECT_TRUE(
        saved.error->starts_with(std::string("provider error: could not reach npm for ") + kClaude + ": "))
        << *saved.error;
    // A stalled request and a refused connection share the same message, so this shows that a
    // connection was really made.
    EXPECT_GE(stalled.accepted(), 1u);
}

}  // namespace
