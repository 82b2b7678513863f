// The tab commands through the application's own command table: their keys
// read and handed to the tab subsystem, their answers and refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "config/config.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "sessions/manager.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"
#include "tabs/services.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;

// Drops whatever the tab subsystem announces; these tests look only at what the commands answer.
class Events final : public app::events::EventSink {
public:
    void emit(const std::string&, const ordered_json&) override {}
};

// The real tab services with only the configuration replaced, so the tests do not depend on a
// settings file.
class Services final : public app::tabs::TabServices {
public:
    using TabServices::TabServices;
    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        auto config = config::default_config();
        // Registers one agent under the key "claude", the name that create_agent and acp_agents
        // are expected to report. Its program is /bin/true, which exits at once and does nothing.
        config.acp["claude"] = {"/bin/true", {}, std::nullopt, {}};
        co_return std::make_shared<const config::Config>(std::move(config));
    }
};

// Calls go straight to the dispatcher here, without the permission check, so an error comes from
// the argument reading or from the tab subsystem.
class TabCommands : public testing::HomeTest {
protected:
    // The body runs once all members are built, so runtime_ and app_ can be used although they are
    // declared further down.
    TabCommands() {
        auto manager = app::sessions::new_sessions_manager(
            runtime_, std::nullopt, std::make_shared<app::sessions::NullTabNeighbours>());
        // The cast registers the object as the base type TabServices, not as the class of this
        // test.
        app_.state().manage(std::static_pointer_cast<app::tabs::TabServices>(
            std::make_shared<Services>(manager, std::make_shared<Events>(), app::tabs::HostWiring{})));
    }

    CommandResult run(std::string command, std::string args) {
        Invocation c;
        c.command = std::move(command);
        c.body.bytes = std::move(args);
        c.window = "main";
        c.webview = "main";
        c.responder = answers_.responder(0);
        // Taken before the dispatch, since the answer can come from another thread before the wait
        // begins.
        const std::size_t before = answers_.count();
        // Every command used here must be in the table. An unknown name fails at this point and
        // not later as a puzzling answer.
        EXPECT_TRUE(dispatch_command(command_table(), app_, c));
        auto got = answers_.wait_for(before + 1);
        if (!got) return std::unexpected(std::string("no answer"));
        return got->back().result;
    }

    testing::LoopThread loop_;
    async::Runtime runtime_{2, 1};
    AppHandle app_{runtime_, loop_.context()};
    testing::Answers answers_;
};

// The steps build on each other: the tab made first is the one that is listed as active, selected
// and started afresh.
TEST_F(TabCommands, CreateListSelectAndStartAfresh) {
    const auto chat = run("create_agent", R"({"chat":"chat","kind":"trelvin"})");
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ((*chat)["group"], "Chats");
    EXPECT_EQ((*chat)["acp_agent"], "claude");
    const std::string id = (*chat)["id"];

    const auto list = run("list_agents", "{}");
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["active"], id);
    EXPECT_EQ((*list)["sessions"].size(), 1u);

    // Commands with nothing to report answer with a JSON null, which is a success and not an
    // error.
    EXPECT_EQ(run("select_agent", R"({"id":")" + id + R"("})"), CommandResult(ordered_json()));
    EXPECT_EQ(run("new_session", "{}"), CommandResult(ordered_json()));
    const auto agents = run("acp_agents", "{}");
    ASSERT_TRUE(agents);
    EXPECT_EQ((*agents)[0]["key"], "claude");
}

// No tab is created here, so the id "s9" cannot exist. Faults in the arguments name the key and
// the command, while refusals by the tab subsystem are bare sentences.
TEST_F(TabCommands, RefusalsKeepTheirSentences) {
    struct Case {
        const char* command;
        const char* args;
        std::string error;
    };
    const Case cases[] = {
        {"create_agent", R"({"kind":"codex"})",
         "invalid args `kind` for command `create_agent`: unknown variant `codex`, expected `claudecode` or "
         "`trelvin`"},
        {"create_agent", R"({"chat":"Chat"})", "Unknown kind of chat: Chat."},
        {"create_agent", R"({"autoBranch":"no"})",
         "invalid args `autoBranch` for command `create_agent`: invalid type: string \"no\", expected a "
         "boolean"},
        {"select_agent", R"({"id":"s9"})", "No such session."},
        {"select_agent", "{}",
         "invalid args `id` for command `select_agent`: command select_agent missing required key id"},
        {"new_session", R"({"session":"s9"})", "No session is available."},
    };
    // The arguments are printed too, because several cases share a command name.
    for (const auto& c : cases) EXPECT_EQ(run(c.command, c.args).error(), c.error) << c.command << c.args;
}

}  // namespace
}  // namespace trelvin::desktop
