#include "support/app_commands.hpp"

#include <csignal>
#include <optional>
#include <utility>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/manager.hpp"
#include "startup/services.hpp"
#include "startup/setup.hpp"
#include "testing/async_run.hpp"

namespace trelvin::testing {

namespace fs = std::filesystem;
using json::ordered_json;

void AppCommandsTest::SetUp() {
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(folder_);
    fs::create_directories(paths::config_dir());
    loop_.run([&] { app_.events().attach_windows(&sink_); });
}

void AppCommandsTest::TearDown() {
    if (state_) {
        auto tabs = finish(runtime_, app::sessions::list_sessions(*state_->sessions));
        // The manager tab lives outside the rail.
        if (auto manager = finish(runtime_, app::sessions::manager_tab(*state_->sessions)))
            tabs.push_back(std::move(manager));
        for (const auto& tab : tabs) {
            std::shared_ptr<app::sessions::HostedAgent> agent;
            finish(runtime_, [&]() -> boost::asio::awaitable<void> {
                auto hosted = co_await tab->hosted.write();
                agent = std::exchange(*hosted, nullptr);
            }());
            if (agent) finish(runtime_, agent->connection->close_agent("test over"));
        }
    }
    loop_.run([&] { app_.events().attach_windows(nullptr); });
}

void AppCommandsTest::put_state() {
    auto state = desktop::put_app_state_in_place(app_, desktop::app_services());
    ASSERT_TRUE(state) << state.error();
    state_ = *state;
}

int AppCommandsTest::send(std::string command, ordered_json args) {
    desktop::Invocation c;
    c.command = std::move(command);
    c.body.bytes = args.dump();
    c.window = "main";
    c.webview = "main";
    const int call = sent_++;
    c.responder = answers_.responder(call);
    EXPECT_TRUE(desktop::dispatch_command(desktop::command_table(), app_, c));
    return call;
}

desktop::CommandResult AppCommandsTest::answer(int call) {
    std::optional<desktop::CommandResult> result;
    eventually([&] {
        const auto got = answers_.wait_for(0).value();
        for (const auto& a : got)
            if (a.call == call) result = a.result;
        return result.has_value();
    });
    return result ? *result : desktop::CommandResult(std::unexpected(std::string("no answer")));
}

std::vector<ordered_json> AppCommandsTest::events(const std::string& name) {
    std::vector<ordered_json> out;
    const auto got = sink_.wait_for(0).value();
    for (const auto& d : got)
        if (d.event == name) out.push_back(d.payload);
    return out;
}

std::string shown(const desktop::CommandResult& result) {
    return result ? result->dump() : "error: " + result.error();
}

}  // namespace trelvin::testing
