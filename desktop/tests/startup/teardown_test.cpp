// What the running application holds goes when it ends: a closed tab's
// session, agent and connection are freed with it, and the state the
// desktop assembles, with its registry, manager and tabs, is freed whole
// once the handle that owns it goes.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>

#include "ipc/app_handle.hpp"
#include "paths/paths.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/manager.hpp"
#include "startup/services.hpp"
#include "startup/setup.hpp"
#include "support/app_commands.hpp"
#include "support/loop_thread.hpp"
#include "testing/async_run.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::eventually;
using trelvin::testing::finish;

std::shared_ptr<app::sessions::HostedAgent> hosted_of(async::Runtime& runtime, app::sessions::Session& tab) {
    return finish(runtime, [&]() -> boost::asio::awaitable<std::shared_ptr<app::sessions::HostedAgent>> {
        auto hosted = co_await tab.hosted.read();
        co_return *hosted;
    }());
}

class Teardown : public trelvin::testing::AppCommandsTest {};

TEST_F(Teardown, AClosedTabsSessionAgentAndConnectionAreFreed) {
    ASSERT_NO_FATAL_FAILURE(
        start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string id = new_fake_tab(folder_);
    // The answer comes once the turn has ended.
    ASSERT_EQ(run("send_prompt", {{"session", id}, {"prompt", "hello"}}), CommandResult(nullptr));

    std::weak_ptr<app::sessions::Session> tab;
    std::weak_ptr<app::sessions::HostedAgent> agent;
    std::weak_ptr<acp::AcpConnection> connection;
    {
        auto session = finish(runtime_, app::sessions::find_session(*state_->sessions, id));
        ASSERT_TRUE(session);
        auto hosted = hosted_of(runtime_, *session);
        ASSERT_TRUE(hosted);
        tab = session;
        agent = hosted;
        connection = hosted->connection;
    }
    ASSERT_TRUE(run("close_session", {{"session", id}, {"archive", false}}));
    EXPECT_TRUE(eventually([&] { return connection.expired(); }));
    EXPECT_TRUE(eventually([&] { return agent.expired(); }));
    EXPECT_TRUE(eventually([&] { return tab.expired(); }));
}

TEST(AssembledState, EndingTheApplicationFreesItWhole) {
    trelvin::testing::TestHome home;
    fs::create_directories(paths::config_dir());
    trelvin::testing::LoopThread loop;
    async::Runtime runtime(2, 2);

    std::weak_ptr<app::state::AppState> state;
    std::weak_ptr<app::approvals::Approvals> approvals;
    std::weak_ptr<app::sessions::SessionsManager> manager;
    std::weak_ptr<app::sessions::Session> tab;
    {
        AppHandle app(runtime, loop.context());
        auto put = put_app_state_in_place(app, app_services(app));
        ASSERT_TRUE(put) << put.error();
        auto& live = *put;
        auto opened = finish(
            runtime, app::sessions::add_tab(*live->sessions, "main", home.root(), std::nullopt, "Fix login"));
        state = live;
        approvals = live->approvals;
        manager = live->sessions;
        tab = opened;
        EXPECT_TRUE(app_handle_slot().get());
        // As the end of the window loop does.
        live->shutdown->cancel();
    }
    EXPECT_FALSE(app_handle_slot().get());
    // Tasks that ended with the shutdown let go of their parts as they finish.
    EXPECT_TRUE(eventually([&] { return state.expired(); }));
    EXPECT_TRUE(eventually([&] { return approvals.expired(); }));
    EXPECT_TRUE(eventually([&] { return manager.expired(); }));
    EXPECT_TRUE(eventually([&] { return tab.expired(); }));
}

}  // namespace
}  // namespace trelvin::desktop
