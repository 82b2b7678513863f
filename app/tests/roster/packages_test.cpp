// Which agents are managed and in what order: built-ins in list order, then
// [acp] keys ascending; a built-in the person overrode, an entry that names
// no version and a key that could lead out of the agents folder are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roster/packages.hpp"
#include "roster/roster_fixture.hpp"

namespace {

namespace app = trelvin::app;
namespace agents = trelvin::agents;
namespace async = trelvin::async;
namespace json = trelvin::json;
namespace th = trelvin::testing;
using app::roster::Configured;
using app::roster::ManagedAgent;
using app::roster::Npm;
using app::roster::Registry;
using app::roster::Walk;

// Each entry differs in one thing that matters to the walk. claude shadows a built-in key, zeta
// names a version in its npx arguments, and alpha names none. The last two do name a version,
// 1.0.0, so only the shape of their keys can keep them out: one holds a path step, the other a
// capital letter.
constexpr const char* kConfig = R"(
[acp.claude]
command = "my-claude"

[acp.zeta]
command = "npx"
args = ["-y", "zeta-acp==2.0.0"]

[acp.alpha]
command = "alpha-acp"

[acp."../x"]
command = "npx"
args = ["x-acp==1.0.0"]

[acp.Upper]
command = "npx"
args = ["upper-acp==1.0.0"]
)";

std::vector<std::string> keys_of(const std::vector<ManagedAgent>& agents) {
    std::vector<std::string> out;
    for (const auto& a : agents) out.push_back(a.key);
    return out;
}

TEST(RosterPackagesTest, StatusWalksBuiltinsThenConfiguredKeysThatRunAVersion) {
    th::RosterHome home;
    home.configure(kConfig);
    const auto config = home.services->config->latest();
    const auto agents = app::roster::managed_agents(*config, Walk::Status);
    // Nothing has been installed in this home, so Walk::Status lists built-ins whether or not they
    // are present. claude is missing because of its own entry, and zeta follows the built-ins.
    EXPECT_EQ(keys_of(agents), (std::vector<std::string>{"copilot", "opencode", "codex", "gemini",
                                                         "antigravity", "grok", "zeta"}));
    // One check for each kind of package, by position in the list above: npm at 0, the ACP
    // registry at 4, a configured entry at 6.
    EXPECT_EQ(agents[0].package, app::roster::AgentPackage(Npm{"@github/copilot"}));
    EXPECT_EQ(agents[4].package, app::roster::AgentPackage(Registry{"antigravity-acp"}));
    EXPECT_EQ(agents[6].package, app::roster::AgentPackage(Configured{}));
}

TEST(RosterPackagesTest, PackageByKey) {
    th::RosterHome home;
    home.configure(kConfig);
    const auto config = home.services->config->latest();
    struct Case {
        const char* key;
        std::optional<app::roster::AgentPackage> want;
    } cases[] = {
        {"grok", Npm{"@xai-official/grok"}},
        {"claude", std::nullopt},  // overridden by its own [acp] entry
        {"zeta", Configured{}},
        {"alpha", std::nullopt},  // its command names no version
        {"../x", std::nullopt},
        {"Upper", std::nullopt},
        {" zeta", std::nullopt},
        {"nobody", std::nullopt},
    };
    // The lookup has to agree with the walk for the same config. The key is matched exactly, so "
    // zeta" with a leading space finds nothing although zeta is managed.
    for (const Case& c : cases) EXPECT_EQ(app::roster::agent_package(*config, c.key), c.want) << c.key;
}

TEST(RosterPackagesTest, CheckTakesOnlyInstalledBuiltinsAndEveryManagedEntry) {
    th::RosterHome home;
    home.configure(kConfig);
    auto config = home.services->config->latest();
    // The home is still empty, so no built-in qualifies; zeta needs no install because its entry
    // already names a version.
    EXPECT_EQ(keys_of(app::roster::managed_agents(*config, Walk::Check)), std::vector<std::string>{"zeta"});

    home.pin_npm("codex", "0.4.0");            // pinned in its folder
    home.install_globally("gemini", "0.9.0");  // on the search path
    home.download("antigravity", "1.0.0");
    // The same config object gives a longer list now, so the walk looks at the disk and the search
    // path on each call. copilot, opencode and grok were not put anywhere and stay out.
    EXPECT_EQ(keys_of(app::roster::managed_agents(*config, Walk::Check)),
              (std::vector<std::string>{"codex", "gemini", "antigravity", "zeta"}));
}

TEST(RosterPackagesTest, LaunchCommandCountsOnlyAnInstalledAdapter) {
    th::RosterHome home;
    home.put_program("npx");  // the fetch-on-demand fallback is no install
    home.configure(kConfig);
    const auto config = home.services->config->latest();
    // This has to come before the pin: npx is the one program on the search path, and it must not
    // count as codex being there.
    EXPECT_FALSE(app::roster::agent_launch_command(*config, "codex"));
    home.pin_npm("codex", "0.4.0");
    auto pinned = app::roster::agent_launch_command(*config, "codex");
    ASSERT_TRUE(pinned);
    // The command runs npm's link in .bin of the pinned version folder, not the script that the
    // link leads to.
    EXPECT_EQ(pinned->program, (home.agents_dir() / "codex/0.4.0/node_modules/.bin/codex-acp").string());
    // claude has no install here; its [acp] entry alone supplies the command, taken as written.
    auto own = app::roster::agent_launch_command(*config, "claude");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->program, "my-claude");
    EXPECT_FALSE(app::roster::agent_launch_command(*config, "nobody"));
}

}  // namespace
