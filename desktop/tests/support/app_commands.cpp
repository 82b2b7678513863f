/*
 * Runs page commands against an assembled application with no window: a call goes through the
 * command table with a numbered responder, and events land in a sink. SetUp prepares the folders
 * and the sink, then a test puts the state in place, directly or with a fake agent, before it
 * sends anything. Answers and events are found by polling what has been collected so far.
 */
#include "support/app_commands.hpp"

#include <csignal>
#include <fstream>
#include <optional>
#include <utility>

#include "db/copies/records.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "json/written.hpp"
#include "paths/paths.hpp"
#include "startup/services.hpp"
#include "startup/setup.hpp"
#include "state/app_end.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

namespace fs = std::filesystem;
using json::ordered_json;

// SIGPIPE is ignored so that writing to a pipe whose reader has gone, such as an ended agent,
// returns an error instead of killing the test process.
void AppCommandsTest::SetUp() {
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(folder_);
    fs::create_directories(paths::config_dir());
    loop_.run([&] { app_.events().attach_windows(&sink_); });
}

void AppCommandsTest::TearDown() {
    // As the app ends: its agents close, then no task runs while the state goes.
    if (state_) finish(runtime_, app::state::end_app(*state_));
    // Detached only after the application has ended, so events sent while it closes still have a
    // sink.
    loop_.run([&] { app_.events().attach_windows(nullptr); });
    runtime_.stop();
}

void AppCommandsTest::put_state() {
    auto services = desktop::app_services(app_);
    if (phone_) {
        // The phone goes into a copy, which leaves the object from app_services() unchanged.
        auto with_phone = std::make_shared<app::state::AppServices>(*services);
        with_phone->phone = phone_;
        services = with_phone;
    }
    auto state = desktop::put_app_state_in_place(app_, services);
    // A failed ASSERT leaves only this function, with state_ unset, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(state) << state.error();
    state_ = *state;
}

void AppCommandsTest::start_with_fake_agent(const std::string& scenario, const std::string& extra_config) {
    std::ofstream(scenario_file_) << scenario;
    // extra_config follows the [acp.fake] table, so a bare key at its start would belong to that
    // table; other settings need their own header.
    std::ofstream(paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \"" << bin_path("fake_agent").string() << "\"\nargs = [\"--scenario\", \""
        << scenario_file_.string() << "\", \"--log\", \"" << agent_log_.string() << "\"]\n"
        << extra_config;
    ASSERT_NO_FATAL_FAILURE(put_state());
    // The tabs exist only once the state does, and this must be set before the first agent is
    // spawned.
    state_->tabs->spawn_options.echo_stderr = false;
}

std::string AppCommandsTest::new_fake_tab(const fs::path& folder) {
    auto made = run("create_agent", {{"space", folder.string()}, {"acpAgent", "fake"}});
    EXPECT_TRUE(made) << made.error();
    return made ? (*made)["id"].get<std::string>() : std::string();
}

int AppCommandsTest::send(std::string command, ordered_json args, std::string window) {
    desktop::Invocation c;
    c.command = std::move(command);
    c.body.bytes = args.dump();
    c.window = window;
    c.webview = std::move(window);
    const int call = sent_++;
    // Registered before dispatching, since the answer may come before dispatch_command returns.
    c.responder = answers_.responder(call);
    EXPECT_TRUE(desktop::dispatch_command(desktop::command_table(), app_, c));
    return call;
}

desktop::CommandResult AppCommandsTest::answer(int call) {
    std::optional<desktop::CommandResult> result;
    eventually([&] {
        // Waiting for 0 answers returns at once with those so far; the search goes by call number
        // because answers can arrive out of order.
        const auto got = answers_.wait_for(0).value();
        for (const auto& a : got)
            if (a.call == call) result = a.result;
        return result.has_value();
    });
    if (!result) return std::unexpected(std::string("no answer"));
    // As the page reads it: a list answered from its kept text is that text.
    if (*result) **result = json::expand_written(std::move(**result));
    return *result;
}

std::vector<ordered_json> AppCommandsTest::events(const std::string& name) {
    std::vector<ordered_json> out;
    const auto got = sink_.wait_for(0).value();
    for (const auto& d : got)
        if (d.event == name) out.push_back(d.payload);
    return out;
}

// Stays a null JSON value if no card arrives in time.
ordered_json AppCommandsTest::first_card() {
    ordered_json card;
    eventually([&] {
        auto cards = events("approval-request");
        if (!cards.empty()) card = cards[0];
        return !cards.empty();
    });
    return card;
}

void save_ready_copy(const std::string& source, const fs::path& copy, const fs::path& folder) {
    db::CopyEntry entry;
    entry.id = "c1";
    entry.source = source;
    entry.name = copy.string();
    entry.driver = sql::Driver::sqlite;
    entry.worktree = folder;
    entry.space = folder;
    entry.agent = "Agent 1";
    entry.state = db::CopyState::Ready;
    // SetUp makes only the configuration folder, so the data folder is made here. Just the record
    // is written; no database is created at copy.
    fs::create_directories(paths::data_dir());
    db::save_copies(db::copies_file(), entry);
}

std::string shown(const desktop::CommandResult& result) {
    return result ? result->dump() : "error: " + result.error();
}

}  // namespace trelvin::testing
