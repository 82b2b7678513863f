// Where shared items live: a tab's folder, the agent setup folders, links
// on the way to a file, the workspace policy, and exported file names.
#include "sharing/places.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sessions/close_tab.hpp"
#include "support/host_fixture.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sharing = trelvin::app::sharing;
using namespace trelvin::app::sessions;

TEST(ShareSlug, Titles) {
    const std::string hundred(100, 'A');
    // The space turns into a dash at position 64, where the slug is cut. That trailing dash must
    // go as well, which leaves 63 letters.
    const std::string dash_at_64 = std::string(63, 'b') + " c";
    // Runs of other characters, non-ASCII letters included, become one dash, with none at either
    // end. Placeholders are removed first, and a title with nothing left gives shared. One literal
    // is split because the c of code would otherwise be read as part of the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Nightly build", "nightly-build"},
        {"Deploy: staging \xE2\x86\x92 prod!", "deploy-staging-prod"},
        {"\xC3\x9Cn\xC3\xAF"
         "code",
         "n-code"},
        {"{{fill: token}}", "shared"},
        {"{{fill: anything at all}} x", "x"},
        {"?!", "shared"},
        {"", "shared"},
        {hundred, std::string(64, 'a')},
        {dash_at_64, std::string(63, 'b')},
        {"--a--b--", "a-b"},
    };
    for (const auto& [title, slug] : cases) EXPECT_EQ(sharing::share_slug(title), slug) << title;
}

TEST(AgentSetupDirs, ConfigurationFolderFirst) {
    EXPECT_EQ(sharing::agent_setup_dirs("/c", "/w"),
              (std::vector<fs::path>{"/c/agents", "/w/.claude/agents"}));
}

TEST(HasLinkBelow, RealLinks) {
    trelvin::testing::TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directories(real / "sub");
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "plain" / "deep");
    fs::create_directory_symlink(real, root / "linked");
    // The target file is never created, so this link dangles and must still be reported.
    fs::create_symlink(real / "sub" / "file", root / "plain" / "file-link");
    fs::create_directory_symlink(root, dir.path() / "root-link");

    // The last part does not exist yet, as for a file about to be written, and a missing entry is
    // no link.
    EXPECT_FALSE(sharing::has_link_below(root, root / "plain" / "deep" / "new.md"));
    EXPECT_TRUE(sharing::has_link_below(root, root / "linked" / "sub" / "x.md"));
    EXPECT_TRUE(sharing::has_link_below(root, root / "plain" / "file-link"));
    // The root is never tested, and nothing outside it is.
    EXPECT_FALSE(sharing::has_link_below(dir.path() / "root-link", dir.path() / "root-link" / "plain"));
    EXPECT_FALSE(sharing::has_link_below(root / "plain", root / "linked" / "x"));
    // lin is the beginning of the text linked but not a folder above it, so paths have to be
    // compared part by part.
    EXPECT_FALSE(sharing::has_link_below(root / "lin", root / "linked" / "x"));
    EXPECT_FALSE(sharing::has_link_below(root, root));
}

// Reader handed to read_workspace_policy. It passes on errno as an error code, so that a missing
// file can be told from one that cannot be read.
std::expected<std::string, std::error_code> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno, std::system_category()));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadWorkspacePolicy, FileStates) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / ".trelvin" / "policy.toml";

    // No file is a normal state and not an error: the default policy comes back, and the absent
    // text tells it from a file that was read.
    auto missing = sharing::read_workspace_policy(dir.path(), read_bytes);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->policy, trelvin::sql::Policy{});
    EXPECT_FALSE(missing->text);

    fs::create_directories(file.parent_path());
    const std::string text = "[policy]\nrequire_where = true\nmax_rows = 10\n";
    std::ofstream(file) << text;
    auto read = sharing::read_workspace_policy(dir.path(), read_bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->policy.require_where);
    EXPECT_EQ(read->policy.max_rows, 10u);
    EXPECT_EQ(read->text, text);

    // The byte FF cannot occur in UTF-8. The answer is that the file is not text, not that the
    // policy is invalid.
    std::ofstream(file, std::ios::trunc) << "[policy]\nname = \"\xFF\"\n";
    EXPECT_EQ(sharing::read_workspace_policy(dir.path(), read_bytes).error(),
              file.string() + " is not text.");

    std::ofstream(file, std::ios::trunc) << "[policy\n";
    const auto broken = sharing::read_workspace_policy(dir.path(), read_bytes);
    ASSERT_FALSE(broken);
    // Only the start is fixed, since the parser's own message follows the colon.
    EXPECT_TRUE(broken.error().starts_with(file.string() + " is not a valid policy: ")) << broken.error();

    const auto refused = sharing::read_workspace_policy(
        dir.path(), [](const fs::path&) -> std::expected<std::string, std::error_code> {
            return std::unexpected(std::error_code(EACCES, std::system_category()));
        });
    EXPECT_EQ(refused.error(), file.string() + " cannot be read: Permission denied (os error 13)");
}

// Neighbours that do nothing: closing a tab calls for them, but this test looks only at the folder
// afterwards.
class CloseParts_ final : public CloseNeighbours {
public:
    void add_to_archive(ArchiveEntry) override {}
    std::optional<trelvin::json::ordered_json> load_ui_settings() override { return std::nullopt; }
    void free_build_output(fs::path, std::set<fs::path>) override {}
};

class TabFolder : public trelvin::testing::HostTest {};

TEST_F(TabFolder, OnlyALocalFolderOfAnOpenTab) {
    const fs::path folder = home_.home() / "repo";
    auto local = run(add_tab(*manager_, "main", folder, std::nullopt, "t"));
    auto remote = run(add_tab(*manager_, "main", std::nullopt, RemoteSpace{"box", "/srv/x"}, "r"));
    auto bare = run(add_tab(*manager_, "main", std::nullopt, std::nullopt, "b"));
    // Uses the same folder as the first tab, so when its lookup gives nothing later, the closing
    // is the reason and not the folder.
    auto closing = run(add_tab(*manager_, "main", folder, std::nullopt, "c"));
    // Makes the local tab the active one, which the lookup without an id below falls back to.
    ASSERT_TRUE(run(set_active_tab(*manager_, local->id)));

    EXPECT_EQ(run(sharing::tab_folder(*manager_, local->id)), folder.string());
    EXPECT_EQ(run(sharing::tab_folder(*manager_, std::nullopt)), folder.string());
    // A remote tab has a path, but it lies on another host, so it gives no folder, just like a tab
    // without any.
    EXPECT_EQ(run(sharing::tab_folder(*manager_, remote->id)), std::nullopt);
    EXPECT_EQ(run(sharing::tab_folder(*manager_, bare->id)), std::nullopt);

    CloseParts parts{hosted_, &jobs_, nullptr};
    parts.neighbours = std::make_shared<CloseParts_>();
    ASSERT_TRUE(run(close_tab(*manager_, closing->id, false, parts)));
    // A closed tab gives no folder, the same answer as an id that never existed.
    EXPECT_EQ(run(sharing::tab_folder(*manager_, closing->id)), std::nullopt);
    EXPECT_EQ(run(sharing::tab_folder(*manager_, "no-such-tab")), std::nullopt);
}

}  // namespace
