// One-shot prompts in throw-away folders: two folders made in one
// millisecond differ by their sequence number, and after a run neither the
// folder nor the agent programs' stored chats for it (Claude's and
// gemini's) are left, also when they were written again after the first
// clean-up.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "sessions/incognito.hpp"
#include "support/oneshot_fixture.hpp"
#include "tabs/throwaway.hpp"
#include "testing/scoped_env.hpp"
#include "util/clock.hpp"

namespace {

using namespace trelvin;
namespace fs = std::filesystem;
using app::tabs::OneshotRequest;
using trelvin::testing::eventually;
using trelvin::testing::finish;
using trelvin::testing::ScopedEnv;

constexpr const char* kRecording = R"(on session/prompt
  record_chat
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"noted"}}
  reply {}
)";

TEST(ThrowawayFolder, TwoFoldersOfOneMillisecondDifferBySequence) {
    util::TestClock clock(1'234);
    util::ScopedClockOverride fixed(clock);
    const fs::path chats = "/d/chats/incognito";
    const fs::path a = app::tabs::throwaway_folder(chats);
    const fs::path b = app::tabs::throwaway_folder(chats);
    EXPECT_EQ(a.parent_path(), chats);
    const std::string an = a.filename().string(), bn = b.filename().string();
    ASSERT_TRUE(an.starts_with("btw-1234-")) << an;
    ASSERT_TRUE(bn.starts_with("btw-1234-")) << bn;
    EXPECT_EQ(std::stoull(bn.substr(9)), std::stoull(an.substr(9)) + 1);
}

class Throwaway : public trelvin::testing::OneshotAppTest {
protected:
    OneshotRequest request() const {
        OneshotRequest r;
        r.agent = "fake";
        r.instruction = "Answer.";
        r.request = "What?";
        r.time_limit = std::chrono::seconds(20);
        return r;
    }
    // The stored chats and folders left under `config`'s projects and the
    // incognito chats folder.
    static std::set<std::string> left(const fs::path& under) {
        std::set<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(under, ec), end; !ec && it != end; it.increment(ec))
            out.insert(it->path().filename().string());
        return out;
    }
};

TEST_F(Throwaway, NothingOfTheChatIsLeftAfterTheRunNorAfterALateWrite) {
    const fs::path config = home_.root() / "agent-config";
    ScopedEnv claude_config("CLAUDE_CONFIG_DIR", config.c_str());
    ASSERT_NO_FATAL_FAILURE(start(kRecording));
    const fs::path chats = app::sessions::incognito_chats_dir();
    // Two at once, in the same millisecond or not: two folders.
    auto both = [&]() -> boost::asio::awaitable<std::pair<std::string, std::string>> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto [a, b] = co_await (
            app::tabs::run_throwaway_oneshot(*state_->tabs, request(), std::chrono::milliseconds(600)) &&
            app::tabs::run_throwaway_oneshot(*state_->tabs, request(), std::chrono::milliseconds(600)));
        auto shown = [](const std::expected<std::string, std::string>& r) {
            return r ? *r : "error: " + r.error();
        };
        co_return std::pair{shown(a), shown(b)};
    };
    const auto answers = finish(runtime_, both());
    EXPECT_EQ(answers.first, "noted");
    EXPECT_EQ(answers.second, "noted");

    std::set<std::string> folders;
    for (const auto& opened : received("session/new"))
        folders.insert(opened["params"]["cwd"].get<std::string>());
    ASSERT_EQ(folders.size(), 2u);
    for (const auto& folder : folders) EXPECT_EQ(fs::path(folder).parent_path(), chats) << folder;
    // The agent wrote its records under the configured folder and, as gemini
    // does, under its own; all are gone.
    const fs::path gemini = home_.home() / ".gemini";
    auto nothing_left = [&] {
        return left(chats).empty() && left(config / "projects").empty() && left(gemini / "tmp").empty() &&
               left(gemini / "history").empty();
    };
    EXPECT_TRUE(fs::is_directory(gemini / "tmp"));
    EXPECT_TRUE(nothing_left());

    // The agent program writing again while it shut down: gone by the second pass.
    for (const auto& folder : folders) {
        const fs::path key = app::sessions::agent_project_dir(config, folder);
        fs::create_directories(key);
        fs::create_directories(gemini / "tmp" / fs::path(folder).filename() / "chats");
        fs::create_directories(gemini / "history" / fs::path(folder).filename());
        fs::create_directories(folder);
        std::ofstream(fs::path(folder) / "late.txt") << "x";
    }
    EXPECT_TRUE(eventually(nothing_left));
}

TEST_F(Throwaway, AFailedStartStillReachesTheCallerWithNothingToRemove) {
    ASSERT_NO_FATAL_FAILURE(start(kRecording));
    auto r = request();
    r.agent = "nobody-configured";
    auto answer =
        finish(runtime_, app::tabs::run_throwaway_oneshot(*state_->tabs, r, std::chrono::milliseconds(50)));
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), "No [acp.nobody-configured] block in config.toml — was it removed?");
    EXPECT_TRUE(left(app::sessions::incognito_chats_dir()).empty());
}

}  // namespace
