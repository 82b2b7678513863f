// The start tool's list as a tab's tool set is built again and again: kept
// while its folders are unchanged, and after each kind of change the next
// build gives what a fresh listing gives. The cache is the process's own,
// reached through register_workflow_tools as the bridge calls it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "tools/registry.hpp"
#include "workflows/listing.hpp"
#include "workflows/tools/start.hpp"
#include "workflows/tools/tools.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::spit;

// Step ids are numbered from s0, so they stay unique within a file. With zero steps only the name
// line is left, which gives a file that exists but has nothing to run.
std::string definition(const std::string& name, int steps) {
    std::string out = "name = \"" + name + "\"\n";
    for (int i = 0; i < steps; ++i)
        out += fmt::format("\n[[step]]\nid = \"s{}\"\ntitle = \"Step {}\"\n", i, i);
    return out;
}

// The description a tab's tool set is given now.
std::string built(const std::optional<fs::path>& repo) {
    // A new registry for each call, as for a newly built tab. Whatever carries over between two
    // calls therefore comes from the process-wide listing and not from the registry. The services
    // can be empty because only the description is read.
    tools::ToolRegistry registry;
    register_workflow_tools(registry, {}, repo);
    return registry.find("start_workflow")->description();
}

// What reading every file again gives.
std::string fresh(const std::optional<fs::path>& repo) {
    return start_workflow_description(available_workflows(list_workflows(repo)));
}

// Watches held on the process's inotify descriptors.
std::size_t inotify_watches() {
    // On Linux the link of an inotify descriptor in /proc/self/fd reads "anon_inode:inotify", and
    // the fdinfo file of the same number has one "inotify wd:" line for each watch. Counting those
    // lines gives the watches without asking the cache.
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor may be gone by the time its link is read. The error code turns that into an
        // empty path, which is skipped, instead of an exception.
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:inotify") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("inotify wd:", 0) == 0) ++count;
    }
    return count;
}

struct Place {
    fs::path root, repo, folder, personal;
};

// The rows fill this by position, so the order of the fields matters. kept_first stands last so
// that most rows can leave it out.
struct Change {
    const char* what;
    // The repository's and the personal folder exist at the first build.
    bool folder_first = true;
    bool personal_first = true;
    std::function<void(const Place&)> change;
    // The first build keeps the repository's folder.
    bool kept_first = true;
};

// Opening for both reading and writing neither truncates the file nor makes a new one, so the
// inode stays the same and other hard links see the edit. The two words must have equal length:
// with a shorter one, the end of the old text would remain in the file.
void edit_in_place(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = trelvin::testing::slurp(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(0);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

TEST(WorkflowListCache, EachChangeAfterABuildIsSeenByTheNextBuild) {
    const std::vector<Change> changes = {
        {"a new file", true, true,
         [](const Place& p) { spit(p.folder / "c.toml", definition("Charlie", 3)); }},
        {"a file edited in place to the same size", true, true,
         [](const Place& p) {
             // "Alpha" and "Omega" both have five letters, so the size cannot give the edit away.
             const auto size = fs::file_size(p.folder / "a.toml");
             edit_in_place(p.folder / "a.toml", "Alpha", "Omega");
             EXPECT_EQ(fs::file_size(p.folder / "a.toml"), size);
         }},
        {"a file written anew", true, true,
         [](const Place& p) { spit(p.folder / "b.toml", definition("Bravo", 4)); }},
        {"a file removed", true, true, [](const Place& p) { fs::remove(p.folder / "b.toml"); }},
        {"a file removed, uncovering the personal one of its id", true, true,
         [](const Place& p) { fs::remove(p.folder / "a.toml"); }},
        {"a file renamed in", true, true,
         [](const Place& p) {
             // The file is completed outside the workflows folder and then moved in, so the folder
             // sees a rename and no write.
             spit(p.repo / "d.toml", definition("Delta", 1));
             fs::rename(p.repo / "d.toml", p.folder / "d.toml");
         }},
        {"a file renamed within the folder", true, true,
         [](const Place& p) { fs::rename(p.folder / "b.toml", p.folder / "z.toml"); }},
        {"a file replaced by a link", true, true,
         [](const Place& p) {
             spit(p.repo / "elsewhere.toml", definition("Elsewhere", 1));
             fs::remove(p.folder / "b.toml");
             fs::create_symlink(p.repo / "elsewhere.toml", p.folder / "b.toml");
         }},
        {"the folder removed", true, true, [](const Place& p) { fs::remove_all(p.folder); }},
        {"the folder removed and made again", true, true,
         [](const Place& p) {
             // The path ends up the same but the directory is a new one. An inotify watch follows
             // the old directory, so a listing that trusted its old watch would miss the new file.
             fs::remove_all(p.folder);
             fs::create_directories(p.folder);
             spit(p.folder / "a.toml", definition("Again", 1));
         }},
        {"the .trelvin folder renamed away", true, true,
         [](const Place& p) { fs::rename(p.repo / ".trelvin", p.repo / "old-trelvin"); }},
        {"the .trelvin folder replaced by a link to the same files", true, true,
         [](const Place& p) {
             // The files themselves do not change, yet the loop below still demands a different
             // text: a linked .trelvin folder is not listed as a real one is.
             fs::rename(p.repo / ".trelvin", p.root / "moved-trelvin");
             fs::create_directory_symlink(p.root / "moved-trelvin", p.repo / ".trelvin");
         }},
        {"the repository renamed", true, true,
         [](const Place& p) { fs::rename(p.repo, p.root / "renamed-repo"); }},
        {"a folder missing at first, then created", false, true,
         [](const Place& p) {
             // A folder that is missing at the first build is not kept, hence the false that
             // closes this row.
             fs::create_directories(p.folder);
             spit(p.folder / "n.toml", definition("November", 2));
         },
         false},
        {"a personal file added", true, true,
         [](const Place& p) { spit(p.personal / "q.toml", definition("Quebec", 1)); }},
        {"the personal folder missing at first, then created", true, false,
         [](const Place& p) {
             fs::create_directories(p.personal);
             spit(p.personal / "r.toml", definition("Romeo", 2));
         }},
        {"a file with another hard link, edited through it", true, true,
         [](const Place& p) { edit_in_place(p.root / "linked.toml", "Linked", "Lonely"); }, false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // A new home for every row, so no row finds folders or files left by the one before.
        trelvin::testing::TestHome home;
        Place p;
        p.root = home.root();
        p.repo = p.root / "repo";
        p.folder = p.repo / ".trelvin" / "workflows";
        p.personal = paths::config_dir() / "workflows";
        fs::create_directories(p.repo);
        if (c.folder_first) {
            fs::create_directories(p.folder);
            // The id "a" exists here and in the personal folder, and the repository's file hides
            // the other. Removing it must bring "Hidden" into the list, which the uncovering row
            // relies on.
            spit(p.folder / "a.toml", definition("Alpha", 2));
            spit(p.folder / "b.toml", definition("Bravo", 1));
            spit(p.folder / "empty.toml", definition("No steps", 0));
        }
        if (c.personal_first) {
            fs::create_directories(p.personal);
            spit(p.personal / "a.toml", definition("Hidden", 1));
            spit(p.personal / "p.toml", definition("Papa", 1));
        }
        // The row is recognised by the words in its description. If they are changed, the link is
        // not made and the row's edit finds no file to work on.
        if (std::string(c.what).find("hard link") != std::string::npos) {
            spit(p.root / "linked.toml", definition("Linked", 1));
            // A watch on a directory does not report writes made through a name outside it. The
            // cache therefore must not keep a folder that holds such a file, and this row expects
            // kept_first to be false.
            fs::create_hard_link(p.root / "linked.toml", p.folder / "l.toml");
        }

        const std::string first = built(p.repo);
        EXPECT_EQ(first, fresh(p.repo));
        // Nothing changed in between, so a repeated build must give the same text, whether or not
        // it came from the cache.
        EXPECT_EQ(first, built(p.repo));
        EXPECT_EQ(start_workflow_listing().holds(p.folder), c.kept_first);
        EXPECT_EQ(start_workflow_listing().holds(p.personal), c.personal_first);

        // There is no wait between the change and the build: the very next build has to notice it
        // by itself.
        c.change(p);
        const std::string next = built(p.repo);
        // Guards the row itself. If a change left the text as it was, a stale list would pass the
        // comparison with the fresh one.
        EXPECT_NE(next, first);
        EXPECT_EQ(next, fresh(p.repo));
        EXPECT_EQ(built(p.repo), next);
    }
}

TEST(WorkflowListCache, ATabWithoutAFolderListsThePersonalOnesAndSeesThemChange) {
    trelvin::testing::TestHome home;
    const fs::path personal = paths::config_dir() / "workflows";
    // The personal folder does not exist yet at this build, so its later creation has to be
    // noticed too.
    EXPECT_EQ(built(std::nullopt), fresh(std::nullopt));
    fs::create_directories(personal);
    spit(personal / "p.toml", definition("Papa", 1));
    const std::string first = built(std::nullopt);
    EXPECT_NE(first.find("`p` — Papa (1 steps)"), std::string::npos) << first;
    EXPECT_TRUE(start_workflow_listing().holds(personal));
    spit(personal / "p.toml", definition("Papa", 2));
    EXPECT_EQ(built(std::nullopt), fresh(std::nullopt));
    EXPECT_NE(built(std::nullopt), first);
}

TEST(WorkflowListCache, KeepsAtMostItsBoundOfFoldersDroppingTheLeastRecentAndItsWatches) {
    trelvin::testing::TestHome home;
    // The cache outlives each test, so it may still hold folders of earlier ones. The first loop
    // below builds enough repositories to push those out before anything is counted.
    auto& cache = start_workflow_listing();
    const fs::path personal = paths::config_dir() / "workflows";
    fs::create_directories(personal);
    spit(personal / "p.toml", definition("Papa", 1));
    std::vector<fs::path> repos;
    // Twice the bound, so that the last loop has to drop folders over and over.
    for (std::size_t i = 0; i < 2 * kListedFolders; ++i) {
        repos.push_back(home.root() / fmt::format("repo-{}", i));
        fs::create_directories(repos.back() / ".trelvin" / "workflows");
        spit(repos.back() / ".trelvin" / "workflows" / "w.toml", definition(fmt::format("W{}", i), 1));
    }
    auto folder = [&](std::size_t i) { return repos[i] / ".trelvin" / "workflows"; };
    // The personal folder and 63 repositories: the 64th repository's build
    // drops the first one.
    for (std::size_t i = 0; i < kListedFolders; ++i) EXPECT_EQ(built(repos[i]), fresh(repos[i]));
    EXPECT_EQ(cache.cached_folders(), kListedFolders);
    // Each build uses the personal folder and one repository's. The personal one is therefore
    // always recent and stays, while the first repository is the one unused for longest.
    EXPECT_FALSE(cache.holds(folder(0)));
    EXPECT_TRUE(cache.holds(folder(1)));
    EXPECT_TRUE(cache.holds(folder(kListedFolders - 1)));
    EXPECT_TRUE(cache.holds(personal));

    // Building the dropped repository again brings it back at the cost of the next oldest, number
    // 1. The order goes by last use.
    EXPECT_EQ(built(repos[0]), fresh(repos[0]));
    EXPECT_TRUE(cache.holds(folder(0)));
    EXPECT_FALSE(cache.holds(folder(1)));

    for (std::size_t i = 0; i < repos.size(); ++i) EXPECT_EQ(built(repos[i]), fresh(repos[i]));
    EXPECT_EQ(cache.cached_folders(), kListedFolders);
    // A folder's watches go with it: at most its path's four folders each.
    EXPECT_LE(inotify_watches(), 4 * kListedFolders);
}

TEST(WorkflowListCache, ARepositoryReachedThroughALinkSeesTheLinkReplaced) {
    trelvin::testing::TestHome home;
    auto& cache = start_workflow_listing();
    // Created so that the personal folder takes one of the cache's places, which the count in the
    // loop below depends on.
    fs::create_directories(paths::config_dir() / "workflows");
    // A repository reached through a link inside another one: only the outer
    // one's folder sees the link replaced, and the outer repository is the
    // one dropped when the inner one is kept.
    const fs::path outer = home.root() / "outer";
    const fs::path inner = outer / "inner";
    for (const auto& [repo, name] :
         {std::pair{outer, "Outer"}, {home.root() / "first", "First"}, {home.root() / "second", "Second"}}) {
        fs::create_directories(repo / ".trelvin" / "workflows");
        spit(repo / ".trelvin" / "workflows" / "w.toml", definition(name, 1));
    }
    fs::create_directory_symlink(home.root() / "first", inner);
    // Built before all the others, so it is the least recently used once the cache is full.
    EXPECT_EQ(built(outer), fresh(outer));
    // The personal folder, the outer repository and others up to the bound.
    for (std::size_t i = 0; i + 2 < kListedFolders; ++i) {
        const fs::path other = home.root() / fmt::format("other-{}", i);
        fs::create_directories(other / ".trelvin" / "workflows");
        spit(other / ".trelvin" / "workflows" / "w.toml", definition("Other", 1));
        EXPECT_EQ(built(other), fresh(other));
    }
    EXPECT_TRUE(cache.holds(outer / ".trelvin" / "workflows"));
    const std::string first = built(inner);
    EXPECT_NE(first.find("First"), std::string::npos);
    EXPECT_FALSE(cache.holds(outer / ".trelvin" / "workflows"));
    EXPECT_TRUE(cache.holds(inner / ".trelvin" / "workflows"));

    // Removes the link and not the repository it points to. The entry that changes lies in the
    // outer folder, whose own listing was just dropped. Had its watch gone with it although the
    // inner path still needs it, the next build would go on answering "First".
    fs::remove(inner);
    fs::create_directory_symlink(home.root() / "second", inner);
    EXPECT_EQ(built(inner), fresh(inner));
    EXPECT_NE(built(inner), first);
}

TEST(WorkflowListCache, BuildsFromSeveralThreadsWhileFilesChangeEndOnTheFreshList) {
    trelvin::testing::TestHome home;
    const fs::path repo = home.root() / "repo";
    const fs::path folder = repo / ".trelvin" / "workflows";
    fs::create_directories(folder);
    spit(folder / "a.toml", definition("Alpha", 1));
    // Fills the cache before the threads start, so they race on a folder that is already held.
    EXPECT_EQ(built(repo), fresh(repo));
    EXPECT_TRUE(start_workflow_listing().holds(folder));
    // Both values are shared between threads, so they are atomic. The builders only count
    // failures, and the test's own thread checks the total after the join.
    std::atomic<bool> stop = false;
    std::vector<std::thread> builders;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t)
        builders.emplace_back([&] {
            // Each builder ends after 300 builds or once the writing is over. While files change
            // the exact list cannot be predicted, so only the fixed "Available: " is looked for.
            for (int i = 0; i < 300 && !stop; ++i)
                if (built(repo).find("Available: ") == std::string::npos) ++wrong;
        });
    for (int i = 0; i < 40; ++i) spit(folder / fmt::format("f{}.toml", i), definition("F", 1 + i % 3));
    stop = true;
    // Joined before the comparison, so nothing builds or writes any more, and before the captured
    // locals go out of scope.
    for (auto& b : builders) b.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(built(repo), fresh(repo));
    // The changes must not have left the folder permanently out of the cache: once things are
    // quiet it is kept again.
    EXPECT_TRUE(start_workflow_listing().holds(folder));
}

}  // namespace
}  // namespace trelvin::app::workflows
