// sync-pending.json: the incoming agents, MCP servers and skill
// repositories waiting for consent, their entry forms, and the view the
// window receives.
#include "sync/pending.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/edit.hpp"
#include "error/error.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "support/sessions_fixture.hpp"
#include "sync/entries_json.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace sync = trelvin::app::sync;
namespace config = trelvin::config;
using trelvin::json::ordered_json;

// Covers the pending set from its JSON form on disk to the view sent to the window. The tests
// write sync-pending.json by hand or through save_sync_pending, read it back with
// load_sync_pending, and compare exact compact text, so key order and left-out fields are part of
// what is checked. The set has two layers, the waiting items and a `refused` group that is saved
// but kept out of the view. The last tests go through add_pending_skill_repos, which saves and
// then announces, with one SyncShared passed to all callers that change the files.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Throws if the value cannot be written, so a failure ends the test instead of comparing as some
// odd text.
std::string compact(const ordered_json& value) { return trelvin::json::write_compact(value).value(); }

std::string pending_text() { return trelvin::testing::slurp(sync::sync_pending_path()); }

class SyncPendingTest : public trelvin::testing::HomeTest {};

// A missing file is no error: loading gives the default set. The view still carries all of its
// keys, with `replacing` beside the groups and no `refused`.
TEST_F(SyncPendingTest, WithoutAFileTheViewIsEmpty) {
    EXPECT_EQ(compact(sync::sync_pending_view()),
              R"({"agents":{},"mcp":{},"skills":[],"replacing":{"agents":[],"mcp":[]}})");
    EXPECT_EQ(sync::load_sync_pending(), sync::SyncPending{});
}

TEST_F(SyncPendingTest, AFileWithoutRefusedReadsAndIsWrittenBackWithIt) {
    // The text is deliberately uneven: an unknown key `other`, a null name, a server with no
    // fields, agents and env names out of order, and no `refused`.
    write_file(
        sync::sync_pending_path(),
        R"({"skills":["https://example.com/r.git"],"other":1,"mcp":{"s":{}},)"
        R"("agents":{"b":{"command":"x","name":null},"a":{"command":"y","args":["1"],"env":{"Z":"1","A":"2"}}}})");
    const sync::SyncPending pending = sync::load_sync_pending();
    ASSERT_EQ(pending.agents.size(), 2u);
    // The braces fill command, args, name and env in that order; a null name reads as no name.
    EXPECT_EQ(pending.agents.at("b"), (config::AcpAgentConfig{"x", {}, std::nullopt, {}}));
    EXPECT_EQ(pending.mcp.at("s"), config::McpServerConfig{});
    EXPECT_EQ(pending.refused, sync::PendingGroups{});
    ASSERT_TRUE(sync::save_sync_pending(pending));
    // Saving settles the form. Agents and env names are sorted, an empty env is left out while an
    // empty `args` and a null `name` are written for agents, the bare server gains
    // `"enabled":true`, and `refused` appears with its three empty groups.
    EXPECT_EQ(pending_text(),
              R"({"agents":{"a":{"command":"y","args":["1"],"name":null,"env":{"A":"2","Z":"1"}},)"
              R"("b":{"command":"x","args":[],"name":null}},"mcp":{"s":{"enabled":true}},)"
              R"("skills":["https://example.com/r.git"],"refused":{"agents":{},"mcp":{},"skills":[]}})");
    EXPECT_EQ(sync::load_sync_pending(), pending);
}

TEST_F(SyncPendingTest, RefusedItemsAreKeptInTheFileButNotShown) {
    sync::SyncPending pending;
    pending.agents["new"] = {"run-new", {}, std::nullopt, {}};
    pending.refused.agents["bad"] = {"run-bad", {"-x"}, "Bad", {}};
    pending.refused.mcp["srv"] = {"", {}, "https://mcp.example.com", false};
    pending.refused.skills = {"https://example.com/s.git"};
    ASSERT_TRUE(sync::save_sync_pending(pending));
    // Only the `refused` part is searched for. The server there has an empty command and no
    // arguments, so just its url and its switch are written.
    EXPECT_NE(
        pending_text().find(R"("refused":{"agents":{"bad":{"command":"run-bad","args":["-x"],"name":"Bad"}},)"
                            R"("mcp":{"srv":{"url":"https://mcp.example.com","enabled":false}},)"
                            R"("skills":["https://example.com/s.git"]})"),
        std::string::npos)
        << pending_text();
    EXPECT_EQ(sync::load_sync_pending(), pending);
    // Only `new` is visible. The refused entries were shown above to be in the file, so it is the
    // view that leaves them out.
    EXPECT_EQ(compact(sync::sync_pending_view()),
              R"({"agents":{"new":{"command":"run-new","args":[],"name":null}},"mcp":{},"skills":[],)"
              R"("replacing":{"agents":[],"mcp":[]}})");
}

TEST_F(SyncPendingTest, AnyMisfitEmptiesTheWholeSet) {
    // Apart from the bare array, each text also holds a valid repository "r", so keeping the good
    // parts of a misfit file would show up as a non-empty set. The misfits include a missing
    // command, a doubled key, a wrong element type, a fault inside `refused` and a stray bracket
    // after the end.
    const std::vector<std::string> texts = {
        R"({"agents":{"a":{"args":[]}},"mcp":{"s":{}},"skills":["r"]})",
        R"({"agents":{"a":{"command":"x","command":"y"}},"skills":["r"]})",
        R"({"skills":["r",1]})",
        R"({"mcp":{"s":{"enabled":null}},"skills":["r"]})",
        R"({"mcp":{"s":{"url":1}},"skills":["r"]})",
        R"({"mcp":[],"skills":["r"]})",
        R"({"skills":["r"],"refused":{"agents":{"a":{}}}})",
        R"({"skills":["r"],"refused":5})",
        R"(["r"])",
        R"({"skills":["r"]}])",
    };
    for (const auto& text : texts) {
        write_file(sync::sync_pending_path(), text);
        EXPECT_EQ(sync::load_sync_pending(), sync::SyncPending{}) << text;
    }
    // The counterpart that must load: a null `url` means none, whereas the null `enabled` above
    // spoils the file.
    write_file(sync::sync_pending_path(), R"({"skills":["r"],"mcp":{"s":{"url":null,"enabled":false}}})");
    EXPECT_EQ(sync::load_sync_pending().skills, std::vector<std::string>{"r"});
}

TEST_F(SyncPendingTest, EntriesAreRefusedWithTheReadersTexts) {
    struct Case {
        const char* entry;
        bool agent;
        const char* error;
    };
    // An agent must have a command, while a server may leave it out, since it can have a url
    // instead. A command given as null is refused for both, so absent and null are not the same.
    const Case cases[] = {
        {R"({"args":[]})", true, "missing field `command`"},
        {R"({"command":null})", true, "invalid type: null, expected a string"},
        {R"({"command":"x","args":"a"})", true, "invalid type: string \"a\", expected a sequence"},
        {R"({"command":"x","env":[]})", true, "invalid type: sequence, expected a map"},
        {R"("x")", true, "invalid type: string \"x\", expected struct AcpAgentConfig"},
        {R"({"enabled":null})", false, "invalid type: null, expected a boolean"},
        {R"({"command":null})", false, "invalid type: null, expected a string"},
        {"5", false, "invalid type: integer `5`, expected struct McpServerConfig"},
    };
    for (const auto& c : cases) {
        const ordered_json value = ordered_json::parse(c.entry);
        const trelvin::json::Node node(value);
        std::string error;
        // The two kinds have separate readers, and both report through the same error type; only
        // the message is compared.
        if (c.agent) {
            config::AcpAgentConfig agent;
            auto read = config::read_value(node, agent);
            ASSERT_FALSE(read) << c.entry;
            error = read.error().message();
        } else {
            config::McpServerConfig server;
            auto read = sync::read_mcp_server(node, server);
            ASSERT_FALSE(read) << c.entry;
            error = read.error().message();
        }
        EXPECT_EQ(error, c.error) << c.entry;
    }
}

TEST_F(SyncPendingTest, McpServerEntriesWriteOnlyWhatIsSet) {
    struct Case {
        config::McpServerConfig server;
        const char* written;
    };
    // An empty command and empty arguments are left out, but a url that is set to "" is written,
    // because set and unset are told apart. `enabled` is always written. Reading the text back
    // must give an equal server, so what is left out has to match the defaults.
    const Case cases[] = {
        {{}, R"({"enabled":true})"},
        {{"npx", {"-y", "srv"}, std::nullopt, false},
         R"({"command":"npx","args":["-y","srv"],"enabled":false})"},
        {{"", {}, "", true}, R"({"url":"","enabled":true})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(sync::mcp_server_to_json(c.server)), c.written);
        const ordered_json value = ordered_json::parse(c.written);
        config::McpServerConfig back;
        ASSERT_TRUE(sync::read_mcp_server(trelvin::json::Node(value), back));
        EXPECT_EQ(back, c.server) << c.written;
    }
}

TEST_F(SyncPendingTest, SameMcpServerIgnoresOnlyEnabled) {
    const config::McpServerConfig base{"npx", {"a", "b"}, "https://x", true};
    // Each comparison gets a fresh copy of `base` with a single change, so a result can be traced
    // to that one field.
    auto with = [&base](auto change) {
        config::McpServerConfig other = base;
        change(other);
        return other;
    };
    EXPECT_TRUE(sync::same_mcp_server(base, with([](auto& s) { s.enabled = false; })));
    EXPECT_FALSE(sync::same_mcp_server(base, with([](auto& s) { s.command = "NPX"; })));
    // The same arguments in another order count as a different server, as does a shorter list.
    EXPECT_FALSE(sync::same_mcp_server(base, with([](auto& s) { s.args = {"b", "a"}; })));
    EXPECT_FALSE(sync::same_mcp_server(base, with([](auto& s) { s.args = {"a"}; })));
    EXPECT_FALSE(sync::same_mcp_server(base, with([](auto& s) { s.url.reset(); })));
    EXPECT_FALSE(sync::same_mcp_server(base, with([](auto& s) { s.url = "https://y"; })));
}

TEST_F(SyncPendingTest, ReplacingListsWhatWouldChangeWhatRuns) {
    // These four entries are what is configured now; the pending ones below are measured against
    // them by name.
    ASSERT_TRUE(
        config::set_acp_agent_config("renamed", config::AcpAgentConfig{"run", {"1", "2"}, "Old", {}}));
    ASSERT_TRUE(config::set_acp_agent_config("reordered",
                                             config::AcpAgentConfig{"run", {"1", "2"}, std::nullopt, {}}));
    ASSERT_TRUE(config::set_mcp_server("switched", config::McpServerConfig{"srv", {}, std::nullopt, true}));
    ASSERT_TRUE(config::set_mcp_server("moved", config::McpServerConfig{"", {}, "https://a", true}));

    sync::SyncPending pending;
    // New name and env, same command and arguments: what runs stays the same, so this is not
    // listed as replacing. `reordered` has the arguments 2, 1 against the configured 1, 2 and is
    // listed.
    pending.agents["renamed"] = {"run", {"1", "2"}, "New", {{"K", "v"}}};
    pending.agents["reordered"] = {"run", {"2", "1"}, std::nullopt, {}};
    // Nothing called `fresh` is configured, so there is nothing to replace. `switched` differs
    // only in its switch and is not listed either, while `moved` has another url and is.
    pending.agents["fresh"] = {"other", {}, std::nullopt, {}};
    pending.mcp["switched"] = {"srv", {}, std::nullopt, false};
    pending.mcp["moved"] = {"", {}, "https://b", true};
    pending.mcp["fresh"] = {"x", {}, std::nullopt, true};
    ASSERT_TRUE(sync::save_sync_pending(pending));
    EXPECT_EQ(compact(sync::sync_pending_view()["replacing"]), R"({"agents":["reordered"],"mcp":["moved"]})");

    // An unreadable configuration marks nothing.
    write_file(trelvin::paths::config_dir() / "config.toml", "[acp\nnot toml");
    const ordered_json view = sync::sync_pending_view();
    EXPECT_EQ(compact(view["replacing"]), R"({"agents":[],"mcp":[]})");
    // The waiting agents come from the pending file and are still shown; only the comparison with
    // the configuration is lost.
    EXPECT_EQ(view["agents"].size(), 3u);
}

TEST_F(SyncPendingTest, AddingRepositoriesSavesAndAnnouncesEveryTime) {
    sync::SyncShared shared;
    trelvin::testing::RecordingEvents window;
    ASSERT_TRUE(sync::add_pending_skill_repos(shared, window, {"r1"}));
    // Already pending: the list stays, the file is still saved and announced.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Moving the timestamp back an hour makes a rewrite visible even where two saves would fall
    // within one tick of the file clock.
    fs::last_write_time(sync::sync_pending_path(), old);
    ASSERT_TRUE(sync::add_pending_skill_repos(shared, window, {"r1"}));
    EXPECT_NE(fs::last_write_time(sync::sync_pending_path()), old);
    // "r2" given twice is stored once, and "r1" keeps its place at the front, so the list grows
    // only by names it lacks.
    ASSERT_TRUE(sync::add_pending_skill_repos(shared, window, {"r2", "r2", "r1"}));
    EXPECT_EQ(sync::load_sync_pending().skills, (std::vector<std::string>{"r1", "r2"}));

    const auto events = window.sent();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& sent : events) EXPECT_EQ(sent.event, "sync-pending");
    // The payload is the full view, not just the change: the second call added nothing and still
    // sends ["r1"].
    EXPECT_EQ(compact(events[1].payload),
              R"({"agents":{},"mcp":{},"skills":["r1"],"replacing":{"agents":[],"mcp":[]}})");
    EXPECT_EQ(compact(events[2].payload["skills"]), R"(["r1","r2"])");
}

TEST_F(SyncPendingTest, AnUncreatableFolderGivesTheSystemsTextAndNoEvent) {
    // .config is a file, so the configuration folder cannot be made.
    fs::remove_all(home_.home() / ".config");
    write_file(home_.home() / ".config", "");
    sync::SyncShared shared;
    trelvin::testing::RecordingEvents window;
    auto added = sync::add_pending_skill_repos(shared, window, {"r1"});
    ASSERT_FALSE(added);
    // A path component that is a plain file gives ENOTDIR. The system's text must arrive
    // unchanged, and with nothing saved the window must not be told of a change.
    EXPECT_EQ(added.error(), trelvin::os_error_text(ENOTDIR));
    EXPECT_TRUE(window.sent().empty());
}

TEST_F(SyncPendingTest, ChangesAtOneMomentAreAllKept) {
    sync::SyncShared shared;
    trelvin::testing::RecordingEvents window;
    constexpr int kTasks = 16;
    std::vector<std::thread> tasks;
    std::vector<bool> added(kTasks, false);
    for (int i = 0; i < kTasks; ++i)
        tasks.emplace_back([&, i] {
            // Two kinds of read-change-write run side by side on the same SyncShared. Were two
            // adds to start from the same old list, the later save would drop the other's
            // repository, and the check for all sixteen names would miss it.
            sync::update_sync_state(shared, [i](sync::SyncState& s) { s.enabled = i % 2 == 0; });
            added[i] =
                sync::add_pending_skill_repos(shared, window, {"repo-" + std::to_string(i)}).has_value();
        });
    for (auto& task : tasks) task.join();
    for (int i = 0; i < kTasks; ++i) EXPECT_TRUE(added[i]) << i;

    // Only the form of the state file is checked, since which thread writes `enabled` last is
    // open.
    EXPECT_TRUE(trelvin::json::read(trelvin::testing::slurp(sync::sync_state_path())));
    std::vector<std::string> skills = sync::load_sync_pending().skills;
    // The threads finish in no fixed order, so both lists are sorted. The order is textual, with
    // "repo-10" before "repo-2", which does no harm as both sides use it.
    std::sort(skills.begin(), skills.end());
    std::vector<std::string> expected;
    for (int i = 0; i < kTasks; ++i) expected.push_back("repo-" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(skills, expected);
    EXPECT_EQ(window.sent().size(), std::size_t{kTasks});
}

}  // namespace
