// Incoming items applied over a private home and the application state as
// start-up assembles it: config.toml, settings.json, keybindings.json and
// sync-pending.json read back, the events and desktop notices recorded, and
// real clones under skill-repos for the skill repositories.
#include "sync/incoming.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "support/sync_app_fixture.hpp"
#include "sync/pending.hpp"
#include "testing/run_child.hpp"

namespace trelvin::app::sync {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::finish;

// Feeds single sync items to apply_incoming_item and checks what reaches the configuration, what
// is held for consent and what is announced. A test writes config.toml before start(), may seed
// the pending file after it, and then calls the fixture's apply(), which waits for the result.
// Outcomes are mostly read back from disk through config_now(), load_sync_pending() and file().
// The optional last body decides removals: a configured entry missing from the incoming item goes
// only if the last body held it. Recorded events and notices add up over a whole test, so later
// counts include earlier ones.
ordered_json parse(const std::string& text) { return json::read(text).value(); }

// Names come out in the map's own iteration order, so the expected lists below are written
// alphabetically, not in the order of the TOML or JSON text.
std::vector<std::string> keys_of(const auto& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
}

class IncomingTest : public SyncAppTest {
protected:
    // Leaving out `last` passes no last body at all, which differs from passing "{}": without one,
    // nothing that is configured may be taken as removed elsewhere. finish() drives the task on
    // the fixture's runtime and hands back its result.
    std::expected<void, std::string> apply(const std::string& key, const std::string& value,
                                           std::optional<std::string> last = std::nullopt) {
        std::optional<ordered_json> last_body;
        if (last) last_body = parse(*last);
        return finish(runtime_, apply_incoming_item(app(), key, parse(value), std::move(last_body)));
    }
    // An absent file gives nullopt and an empty one gives "", so a test can tell "not written"
    // from "written empty".
    std::optional<std::string> file(std::string_view name) {
        const fs::path path = paths::config_dir() / name;
        if (!fs::exists(path)) return std::nullopt;
        return trelvin::testing::slurp(path);
    }
    void write_pending(const SyncPending& pending) { ASSERT_TRUE(save_sync_pending(pending)); }
};

TEST_F(IncomingTest, SettingsAndKeybindingsTakeEffectAtOnce) {
    write_config("");
    start();
    // Written so that the refused items further down have existing bindings they could damage; the
    // file must still hold this text after them.
    std::ofstream(paths::config_dir() / "keybindings.json") << R"({"mod+k":"palette"})";

    // An accepted key may have no effect on the settings: this one succeeds, yet creates no
    // settings.json and sends no event.
    ASSERT_TRUE(apply("workflows", R"({"a":1})"));
    EXPECT_EQ(file("settings.json"), std::nullopt);
    EXPECT_TRUE(events_->sent().empty());

    // A body that is not an object counts as empty settings and is saved as "{}". Key bindings are
    // stricter: there an array or a string is an error and the file stays as it was.
    ASSERT_TRUE(apply("settings", "[1,2]"));
    EXPECT_EQ(file("settings.json"), "{}");
    // `token` is dropped before saving, and the event carries the same reduced text as the file.
    ASSERT_TRUE(apply("settings", R"({"mode":"dark","token":"x"})"));
    EXPECT_EQ(file("settings.json"), R"({"mode":"dark"})");
    EXPECT_EQ(events_named("sync-settings"), (std::vector<std::string>{"{}", R"({"mode":"dark"})"}));

    for (const char* value : {"[]", R"("mod+k")"}) {
        const auto refused = apply("keybindings", value);
        ASSERT_FALSE(refused) << value;
        EXPECT_EQ(refused.error(), "keybindings must be an object");
    }
    EXPECT_EQ(file("keybindings.json"), R"({"mod+k":"palette"})");
    ASSERT_TRUE(apply("keybindings", R"({"mod+p":"open","mod+j":"jump"})"));
    // Indented by two spaces and in the order received: mod+p stays ahead of mod+j, which a
    // sorting JSON type would swap.
    EXPECT_EQ(file("keybindings.json"), "{\n  \"mod+p\": \"open\",\n  \"mod+j\": \"jump\"\n}");
    EXPECT_TRUE(events_named("sync-pending").empty());

    // With an unreadable config.toml even items that do not live in it, such as the settings, are
    // refused, and the settings saved earlier survive.
    write_config("[acp\n");
    for (const char* key : {"settings", "workflows", "agents"}) {
        const auto broken = apply(key, "{}");
        ASSERT_FALSE(broken) << key;
        EXPECT_TRUE(broken.error().starts_with("config error: ")) << broken.error();
    }
    EXPECT_EQ(file("settings.json"), R"({"mode":"dark"})");
}

// `keyed` has an argument that the secret test flags, and `since` is the one agent the last body
// below does not mention; the other two are ordinary.
constexpr const char* kThreeAgents = R"(
[acp.alpha]
command = "alpha"
[acp.beta]
command = "beta"
[acp.since]
command = "since"
[acp.keyed]
command = "agent"
args = ["--api-key=abc"]
)";

TEST_F(IncomingTest, AgentsMissingElsewhereGoOnlyWhenTheLastBodyHeldThem) {
    write_config(kThreeAgents);
    start();
    const std::string last =
        R"({"alpha":{"command":"alpha"},"beta":{"command":"beta"},"keyed":{"command":"agent"}})";
    struct Case {
        const char* value;
        std::optional<std::string> last;
        std::vector<std::string> left;
    };
    // With the last body given, `{}` removes alpha and beta. `since` stays because the last body
    // lacks it, and `keyed` stays although the last body has it: an entry that looks secret is
    // left out of snapshots, so its absence elsewhere proves nothing. `null` acts like `{}`, and
    // with no last body all four stay.
    const std::vector<Case> cases = {
        {"{}", last, {"keyed", "since"}},
        {"null", last, {"keyed", "since"}},
        {R"({"beta":{"command":"beta"}})", last, {"beta", "keyed", "since"}},
        {"{}", std::nullopt, {"alpha", "beta", "keyed", "since"}},
    };
    for (const Case& c : cases) {
        // Restores the agents the previous case removed. The pending `waiting` agent is in no
        // incoming body, so it must be gone after every case, even the one without a last body.
        write_config(kThreeAgents);
        write_pending(SyncPending{{.agents = {{"waiting", {.command = "w"}}}}});
        ASSERT_TRUE(apply("agents", c.value, c.last)) << c.value;
        EXPECT_EQ(keys_of(config_now().acp), c.left) << c.value;
        EXPECT_TRUE(load_sync_pending().agents.empty()) << c.value;
    }
}

TEST_F(IncomingTest, AnAgentKeepsItsEnvWhenRenamedAndWaitsWhenItsLaunchChanges) {
    write_config(
        "[acp.coder]\ncommand = \"agent\"\nargs = [\"--fast\"]\n[acp.coder.env]\nAPI_KEY = \"local\"\n");
    start();
    // Command and arguments match the local entry, so the new name is written at once with nothing
    // to allow. The incoming env is ignored and the local API_KEY survives.
    ASSERT_TRUE(
        apply("agents", R"({"coder":{"command":"agent","args":["--fast"],"name":"Coder","env":{"X":"y"}}})"));
    config::AcpAgentConfig coder = config_now().acp.at("coder");
    EXPECT_EQ(coder.name, "Coder");
    EXPECT_EQ(coder.env, (std::map<std::string, std::string>{{"API_KEY", "local"}}));
    EXPECT_TRUE(load_sync_pending().agents.empty());

    // Changed arguments alter what would run. The configured entry therefore keeps `--fast`, while
    // the version with `--slow` goes to the pending set.
    ASSERT_TRUE(apply("agents", R"({"coder":{"command":"agent","args":["--slow"],"env":{"X":"y"}}})"));
    coder = config_now().acp.at("coder");
    EXPECT_EQ(coder.args, std::vector<std::string>{"--fast"});
    const config::AcpAgents held = load_sync_pending().agents;
    ASSERT_EQ(keys_of(held), std::vector<std::string>{"coder"});
    EXPECT_EQ(held.at("coder").args, std::vector<std::string>{"--slow"});
    EXPECT_TRUE(held.at("coder").env.empty()) << "an incoming entry brings no env";
}

TEST_F(IncomingTest, ANewAgentWaitsAndIsAnnouncedOnce) {
    write_config("");
    start();
    const std::string item = R"({"newcomer":{"command":"new-agent"}})";
    ASSERT_TRUE(apply("agents", item));
    EXPECT_EQ(keys_of(load_sync_pending().agents), std::vector<std::string>{"newcomer"});
    ASSERT_EQ(events_named("sync-pending").size(), 1u);
    EXPECT_EQ(parse(events_named("sync-pending")[0])["agents"]["newcomer"]["command"], "new-agent");
    ASSERT_EQ(notices_after_wait(1), 1u);
    EXPECT_EQ(notices_->shown()[0].first, "Sync: allow on this computer?");
    EXPECT_EQ(
        notices_->shown()[0].second,
        "Another computer added an agent, MCP server or skills. It does not run here until you allow it "
        "in Settings.");

    // The unchanged timestamp shows that a repeated item does not rewrite the pending file; the
    // event count shows that it is not announced again either.
    const auto stamp = fs::last_write_time(sync_pending_path());
    ASSERT_TRUE(apply("agents", item));
    EXPECT_EQ(fs::last_write_time(sync_pending_path()), stamp);
    EXPECT_EQ(events_named("sync-pending").size(), 1u);

    // New arguments for a name already waiting update the window with a second event but raise no
    // second notice. Asking for two notices and getting one shows this.
    ASSERT_TRUE(apply("agents", R"({"newcomer":{"command":"new-agent","args":["--v2"]}})"));
    EXPECT_EQ(events_named("sync-pending").size(), 2u);
    EXPECT_EQ(notices_after_wait(2), 1u) << "a changed pending entry is no new name";
    EXPECT_TRUE(config_now().acp.empty());
}

TEST_F(IncomingTest, ServersSwitchOffAtOnceAndWaitToSwitchOn) {
    const std::string servers = R"(
[mcp.servers.on-here]
command = "srv-on"
[mcp.servers.off-here]
command = "srv-off"
enabled = false
[mcp.servers.steady]
command = "steady"
enabled = false
[mcp.servers."my.server"]
command = "mine"
enabled = false
)";
    write_config(servers);
    start();
    // The outer `refused` is the whole pending set; its inner `refused` group holds the entries
    // already turned down.
    SyncPending refused;
    refused.refused.mcp = {{"said-no", {.command = "no-thanks"}}};
    write_pending(refused);
    // Five outcomes in one item: `said-no` equals its refused entry and stays refused, `on-here`
    // is switched off directly, `off-here` must wait because switching on would start it, `steady`
    // has a null `enabled` and is skipped without failing the rest, and `with space` is neither
    // configured nor held. `my.server` is missing from the item and present in the last body, yet
    // it stays.
    ASSERT_TRUE(apply("mcp",
                      R"({"said-no":{"command":"no-thanks"},)"
                      R"("on-here":{"command":"srv-on","enabled":false},)"
                      R"("off-here":{"command":"srv-off","enabled":true},)"
                      R"("steady":{"command":"replaced","enabled":null},)"
                      R"("with space":{"command":"x","enabled":false}})",
                      R"({"on-here":{},"off-here":{},"steady":{},"my.server":{},"with space":{}})"));
    const config::McpServers now = config_now().mcp.servers;
    EXPECT_EQ(keys_of(now), (std::vector<std::string>{"my.server", "off-here", "on-here", "steady"}));
    EXPECT_FALSE(now.at("on-here").enabled);
    EXPECT_FALSE(now.at("off-here").enabled);
    EXPECT_EQ(now.at("steady").command, "steady");
    const config::McpServers held = load_sync_pending().mcp;
    ASSERT_EQ(keys_of(held), std::vector<std::string>{"off-here"});
    EXPECT_TRUE(held.at("off-here").enabled);
    EXPECT_EQ(keys_of(load_sync_pending().refused.mcp), std::vector<std::string>{"said-no"});
    EXPECT_EQ(notices_after_wait(1), 1u);
}

TEST_F(IncomingTest, ARefusedAgentStaysRefusedUntilItChangesOrGoes) {
    write_config("");
    start();
    const config::AcpAgentConfig refused{.command = "refused-agent"};
    struct Case {
        const char* value;
        bool still_refused;
        std::vector<std::string> held;
        std::size_t events;
    };
    // The same entry stays refused in silence. Different arguments make it a new question, so it
    // moves to the waiting agents with one event and one notice. An item without it clears the
    // refusal, which sends an event but no notice.
    const std::vector<Case> cases = {
        {R"({"r":{"command":"refused-agent"}})", true, {}, 0},
        {R"({"r":{"command":"refused-agent","args":["--other"]}})", false, {"r"}, 1},
        {"{}", false, {}, 1},
    };
    // Both totals run across the loop: events are compared as the difference from the previous
    // case, notices as the sum so far.
    std::size_t events_before = 0;
    std::size_t notices = 0;
    for (const Case& c : cases) {
        SyncPending pending;
        pending.refused.agents = {{"r", refused}};
        write_pending(pending);
        ASSERT_TRUE(apply("agents", c.value, R"({"r":{"command":"refused-agent"}})")) << c.value;
        const SyncPending after = load_sync_pending();
        EXPECT_EQ(after.refused.agents.contains("r"), c.still_refused) << c.value;
        EXPECT_EQ(keys_of(after.agents), c.held) << c.value;
        EXPECT_EQ(events_named("sync-pending").size() - events_before, c.events) << c.value;
        events_before = events_named("sync-pending").size();
        if (!c.held.empty()) ++notices;
        EXPECT_EQ(notices_after_wait(notices), notices) << c.value;
    }
}

// An ASSERT failure returns from this helper only, not from the calling test, and it needs the
// void return type.
void git(const fs::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", folder.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto ran = trelvin::testing::run_child("/usr/bin/git", all);
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->exit_code, 0) << ran->err;
}

TEST_F(IncomingTest, SkillSwitchesFollowAtOnceAndNewRepositoriesWait) {
    // git commit needs an author identity, and the private home has none of its own.
    std::ofstream(home_.home() / ".gitconfig") << "[user]\n\tname = T\n\temail = t@example.test\n";
    const fs::path repos = paths::config_dir() / "skill-repos";
    // Nothing is fetched: a fresh repository with an `origin` remote is enough, since the remote
    // address is what ties a folder to an entry in `repos`.
    auto clone = [&](const std::string& name, const std::string& origin) {
        const fs::path folder = repos / name;
        fs::create_directories(folder / "skills" / name);
        std::ofstream(folder / "skills" / name / "SKILL.md") << "---\nname: " << name << "\n---\n";
        git(folder, {"init", "-q"});
        git(folder, {"remote", "add", "origin", origin});
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", "first"});
        return folder;
    };
    const fs::path listed = clone("listed", "https://example.test/team/listed.git");
    const fs::path since = clone("since", "https://example.test/team/since.git");
    const fs::path own = home_.root() / "own-skills";
    fs::create_directories(own);
    // Single quotes make TOML literal strings, so the paths need no escaping.
    const std::string skills = "[skills]\noff = ['x', 'y']\nroots = ['" + listed.string() + "', '" +
                               since.string() + "', '" + own.string() + "']\n";
    write_config(skills);
    start();
    write_pending(SyncPending{{.skills = {"https://example.test/team/waiting.git"}}});

    // `off` is replaced as a whole. `listed` loses its root because the last body named its
    // address; `since` was not named there and `own` has no repository, so both keep theirs. The
    // waiting repository is not in the item and is dropped.
    ASSERT_TRUE(apply("skills", R"({"off":["z"],"repos":[]})",
                      R"({"off":[],"repos":["https://example.test/team/listed.git"]})"));
    config::Config now = config_now();
    EXPECT_EQ(now.skills.off, std::vector<std::string>{"z"});
    EXPECT_EQ(now.skills.roots, (std::vector<fs::path>{since, own}));
    EXPECT_TRUE(fs::exists(listed)) << "the clone itself stays on disk";
    EXPECT_TRUE(load_sync_pending().skills.empty());
    auto in_force = finish(runtime_, state_->config->current());
    EXPECT_EQ(in_force->skills.roots, (std::vector<fs::path>{since, own})) << "the refresh reloads";

    SyncPending refused;
    refused.refused.skills = {"https://example.test/team/refused.git",
                              "https://example.test/team/dropped.git"};
    write_pending(refused);
    // The number in `off` voids the whole list, so not even "z" remains. `since` is already a root
    // and needs no consent, `refused` stays refused, `dropped` is no longer offered and leaves the
    // refused list, and only `new` waits.
    ASSERT_TRUE(apply("skills",
                      R"({"off":["z",1],"repos":["https://example.test/team/since.git",)"
                      R"("https://example.test/team/refused.git","https://example.test/team/new.git"]})"));
    now = config_now();
    EXPECT_TRUE(now.skills.off.empty());
    EXPECT_EQ(now.skills.roots, (std::vector<fs::path>{since, own}));
    EXPECT_EQ(load_sync_pending().skills, std::vector<std::string>{"https://example.test/team/new.git"});
    EXPECT_EQ(load_sync_pending().refused.skills,
              std::vector<std::string>{"https://example.test/team/refused.git"});
    // The first item asked for nothing, so the single notice belongs to the new repository.
    EXPECT_EQ(notices_after_wait(1), 1u);
}

}  // namespace
}  // namespace trelvin::app::sync
