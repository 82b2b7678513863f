// The settings snapshot over a private home: config.toml with agents and
// MCP servers built for the secret cases, real clones under skill-repos,
// the pending file, and a git first on PATH that counts its runs.
#include "sync/snapshot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "sync/pending.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace sync = trelvin::app::sync;
using trelvin::json::ordered_json;
using trelvin::testing::finish;

// Builds the settings snapshot from files in a private home and compares each part as compact
// text. SetUp puts a logging git wrapper in front of PATH before a test makes its clones and
// configuration; snapshot() then runs build_sync_snapshot with the fixture's runtime and shared
// state. What was held back is read from that same state through sync_skipped, so it has to be
// asked after a snapshot. The clones are prepared with /usr/bin/git directly, which keeps the
// preparation out of the count of git runs.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A snapshot part may have no value; "absent" cannot be confused with a written "{}" or "null".
std::string compact(const std::optional<ordered_json>& value) {
    return value ? trelvin::json::write_compact(*value).value() : "absent";
}

void git(const fs::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", folder.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto ran = trelvin::testing::run_child("/usr/bin/git", all);
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->exit_code, 0) << ran->err;
}

class SyncSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(home_.home() / ".gitconfig",
                   "[user]\n\tname = T\n\temail = t@example.test\n[init]\n\tdefaultBranch = main\n");
        const fs::path bin = home_.root() / "bin";
        // Each call appends its arguments as one line and then runs the real git. The absolute
        // path matters: a plain `git` would find this script again through PATH and never end.
        write_file(bin / "git",
                   "#!/bin/sh\necho \"$*\" >> '" + git_log().string() + "'\nexec /usr/bin/git \"$@\"\n");
        // Without the execute permission the search along PATH would pass over the script and
        // nothing would be counted.
        fs::permissions(bin / "git", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // Keeps its own copy, because setenv may invalidate the pointer that getenv returned.
        saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
        setenv("PATH", (bin.string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
        runtime_.stop();
    }

    fs::path repos() const { return trelvin::paths::config_dir() / "skill-repos"; }
    fs::path git_log() const { return home_.root() / "git.log"; }
    // Counts one line per run. Before the first run there is no log, the stream fails to open and
    // the result is 0.
    int git_runs() const {
        std::ifstream in(git_log());
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    // A clone on branch "tools" with one commit and a skill subfolder.
    fs::path make_clone(const std::string& name, std::optional<std::string> origin) {
        // The folder lies under skill-repos, and the branch is named "tools" so that it can be
        // recognised in the /tree/tools/ addresses. Without an origin the repository is complete
        // but has no address to share.
        const fs::path clone = repos() / name;
        fs::create_directories(clone / "skills" / "pdf");
        write_file(clone / "skills" / "pdf" / "SKILL.md", "---\nname: pdf\n---\n");
        git(clone, {"init", "-q"});
        if (origin) git(clone, {"remote", "add", "origin", *origin});
        git(clone, {"checkout", "-q", "-b", "tools"});
        git(clone, {"add", "-A"});
        git(clone, {"commit", "-q", "-m", "first"});
        return clone;
    }

    void write_config(const std::string& text) {
        write_file(trelvin::paths::config_dir() / "config.toml", text);
    }

    // Leaves a comma after the last path, which TOML arrays allow; an empty list gives `roots =
    // []`. Single quotes keep the paths literal.
    std::string roots_line(const std::vector<fs::path>& roots) {
        std::string out = "roots = [";
        for (const fs::path& r : roots) out += "'" + r.string() + "', ";
        return out + "]\n";
    }

    sync::SyncSnapshot snapshot() { return finish(runtime_, sync::build_sync_snapshot(runtime_, shared_)); }
    std::optional<std::string> source(const fs::path& folder) {
        return finish(runtime_, sync::skill_repo_source(folder));
    }

    // Members are destroyed in reverse order, so the private home outlasts the runtime and the
    // shared state that work on it.
    trelvin::testing::TestHome home_;
    std::optional<std::string> saved_path_;
    trelvin::async::Runtime runtime_{2, 2};
    sync::SyncShared shared_;
};

// `--api-key=abc` and `-P` keep their agents home, and a url does the same to its server by a
// query or by a login. `plain` travels although its env holds a token, because env is not part of
// the snapshot at all.
TEST_F(SyncSnapshotTest, SecretLookingEntriesStayHomeAndAreNamed) {
    write_config(R"(
[acp.keyed]
command = "agent"
args = ["--api-key=abc"]
[acp.short]
command = "agent"
args = ["-P", "x"]
[acp.plain]
command = "agent"
args = ["--port=5432", "/home/ada/work"]
name = "Plain"
[acp.plain.env]
API_TOKEN = "kept-at-home"
[mcp.servers.query]
url = "https://host/mcp?x=1"
[mcp.servers.login]
url = "https://u:p@host/mcp"
[mcp.servers.fine]
command = "mcp-fine"
args = ["--port", "1"]
enabled = false
[mcp.servers.web]
url = "https://host/mcp"
)");
    const sync::SyncSnapshot snap = snapshot();
    // The five parts are agents, mcp, skills, settings and keybindings; a part without a value
    // still has its key.
    ASSERT_EQ(snap.size(), 5u);
    EXPECT_EQ(compact(snap.at("agents")),
              R"({"plain":{"command":"agent","args":["--port=5432","/home/ada/work"],"name":"Plain"}})");
    EXPECT_EQ(compact(snap.at("mcp")),
              R"({"fine":{"command":"mcp-fine","args":["--port","1"],"enabled":false},)"
              R"("web":{"url":"https://host/mcp","enabled":true}})");
    // Agents are named before servers, and by name within each group: `login` precedes `query`
    // although the file has them the other way round.
    EXPECT_EQ(
        sync::sync_skipped(shared_),
        (std::vector<std::string>{"agent keyed", "agent short", "MCP server login", "MCP server query"}));
    EXPECT_EQ(compact(snap.at("skills")), R"({"off":[],"repos":[]})");
}

TEST_F(SyncSnapshotTest, SkillFoldersGiveTheirShareableSources) {
    const fs::path clone = make_clone("team-skills", "https://u:p@host/team/skills.git");
    const fs::path bare = make_clone("no-origin", std::nullopt);
    const fs::path doubled = make_clone("doubled", "https://host/team/other.git.git");
    const fs::path outside = home_.root() / "mine" / "skills";
    fs::create_directories(outside);
    struct Case {
        fs::path folder;
        std::optional<std::string> source;
    } cases[] = {
        {clone, "https://host/team/skills.git"},
        {clone / "skills" / "pdf", "https://host/team/skills/tree/tools/skills/pdf"},
        {clone / "skills" / "pdf" / "", "https://host/team/skills/tree/tools/skills/pdf"},
        {doubled / "skills", "https://host/team/other/tree/tools/skills"},
        {bare, std::nullopt},
        {outside, std::nullopt},
        {repos(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(source(c.folder), c.source) << c.folder;

    // `off` comes back sorted with the second 'b' gone, and the pdf folder listed twice is sent
    // once.
    write_config("[skills]\noff = ['b', 'a', 'b']\n" +
                 roots_line({outside, clone / "skills" / "pdf", bare, clone, clone / "skills" / "pdf"}));
    const sync::SyncSnapshot snap = snapshot();
    EXPECT_EQ(compact(snap.at("skills")), R"({"off":["a","b"],"repos":["https://host/team/skills.git",)"
                                          R"("https://host/team/skills/tree/tools/skills/pdf"]})");
    // `bare` sits under skill-repos without an origin and is reported as held back. `outside` has
    // no address either but is passed over without a mention.
    EXPECT_EQ(sync::sync_skipped(shared_), std::vector<std::string>{"skills " + bare.string()});
}

TEST_F(SyncSnapshotTest, PendingAndRefusedItemsTravelAsThisMachinesOwn) {
    const fs::path clone = make_clone("team-skills", "https://host/team/skills.git");
    write_config(R"(
[acp.a]
command = "local"
[mcp.servers.m]
command = "local-mcp"
[skills]
)" + roots_line({clone}));
    // The waiting `a` has the name of a configured agent, and `n` carries an argument that looks
    // secret. One waiting repository is also the configured clone, which checks that the merged
    // list has no doubles.
    write_file(
        sync::sync_pending_path(),
        R"({"agents":{"a":{"command":"incoming","args":["-v"]},"n":{"command":"new","args":["--token=t"]}},)"
        R"("mcp":{},"skills":["https://host/team/skills.git","https://host/z.git"],)"
        R"("refused":{"agents":{"r":{"command":"refused"}},"mcp":{"rs":{"url":"https://host/r"}},)"
        R"("skills":["https://host/b.git"]}})");
    write_file(trelvin::paths::config_dir() / "keybindings.json", R"([{"key":"ctrl+k"}])");
    const sync::SyncSnapshot snap = snapshot();
    // The waiting `a` replaces the local one, since sending the local entry would undo the other
    // computer's change. The refused `r` is sent too, so refusing here does not read as a removal,
    // while `n` is held back like a configured agent would be.
    EXPECT_EQ(
        compact(snap.at("agents")),
        R"({"a":{"command":"incoming","args":["-v"],"name":null},"r":{"command":"refused","args":[],"name":null}})");
    EXPECT_EQ(compact(snap.at("mcp")),
              R"({"m":{"command":"local-mcp","enabled":true},"rs":{"url":"https://host/r","enabled":true}})");
    EXPECT_EQ(
        compact(snap.at("skills")),
        R"({"off":[],"repos":["https://host/b.git","https://host/team/skills.git","https://host/z.git"]})");
    // The key bindings file holds an array, not an object, and there is no settings file; both end
    // as no value.
    EXPECT_EQ(compact(snap.at("keybindings")), "absent");
    EXPECT_EQ(compact(snap.at("settings")), "absent");
    EXPECT_EQ(sync::sync_skipped(shared_), std::vector<std::string>{"agent n"});
}

TEST_F(SyncSnapshotTest, TheUiSettingsAndKeyBindingsAreTakenFromTheirFiles) {
    write_config("this is not toml");
    write_file(sync::sync_pending_path(), R"({"agents":{"p":{"command":"pending"}}})");
    write_file(trelvin::paths::config_dir() / "keybindings.json", R"({"ctrl+k":"palette","secret":"kept"})");
    write_file(trelvin::paths::config_dir() / "settings.json",
               R"({"mode":"dark","apiKey":"x","font":"Mono"})");
    const sync::SyncSnapshot snap = snapshot();
    // `apiKey` is filtered out of the settings and the other keys keep their order. Key bindings
    // pass whole, even one called "secret".
    EXPECT_EQ(compact(snap.at("settings")), R"({"mode":"dark","font":"Mono"})");
    EXPECT_EQ(compact(snap.at("keybindings")), R"({"ctrl+k":"palette","secret":"kept"})");
    // The broken configuration reads as the default one, with the pending set over it.
    EXPECT_EQ(compact(snap.at("agents")), R"({"p":{"command":"pending","args":[],"name":null}})");
    EXPECT_EQ(compact(snap.at("mcp")), "{}");
    EXPECT_EQ(compact(snap.at("skills")), R"({"off":[],"repos":[]})");

    // Text cut off in the middle counts as no value, so a half-written file does not go out as
    // empty settings.
    write_file(trelvin::paths::config_dir() / "settings.json", "{\"mode\":");
    EXPECT_EQ(compact(snapshot().at("settings")), "absent");
}

TEST_F(SyncSnapshotTest, GitRunsAtMostTwicePerSkillFolderPerProcess) {
    const fs::path one = make_clone("one", "https://host/one.git");
    const fs::path two = make_clone("two", "https://host/two.git");
    const fs::path bare = make_clone("bare", std::nullopt);
    // Five folders from three repositories, one of them without an origin, so a lookup that finds
    // no address falls under the limit as well.
    write_config("[skills]\n" + roots_line({one, one / "skills", two, two / "skills" / "pdf", bare}));
    for (int i = 0; i < 10; ++i) snapshot();
    const int runs = git_runs();
    // Shows that the wrapper is really the git being run; otherwise a count of 0 would pass the
    // upper limit.
    EXPECT_GT(runs, 0);
    // Five folders at two runs each make 10 for all ten snapshots together, so later snapshots
    // have to reuse the answers of the first.
    EXPECT_LE(runs, 10);
    EXPECT_EQ(compact(snapshot().at("skills")),
              R"({"off":[],"repos":["https://host/one.git","https://host/one/tree/tools/skills",)"
              R"("https://host/two.git","https://host/two/tree/tools/skills/pdf"]})");
    // One more snapshot gives the full list of addresses without starting git again.
    EXPECT_EQ(git_runs(), runs);
}

}  // namespace
