// The archive of closed tabs against real files and real git: what
// archive.json reads as, what it is written as, and the operations on it.
#include "archive/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::slurp;
using testing::spit;

// The smallest entry that reads, with `extra` members added after it.
std::string entry_text(const std::string& extra = "", const std::string& path = "/w/one") {
    // Both arguments go in unescaped: extra has to begin with its own comma, and path may hold no
    // quotes or backslashes. Naming a member again in extra puts it in the text twice, which the
    // "title twice" case relies on.
    return R"({"title":"t","group":"g","path":")" + path +
           R"(","repo":"/r","branch":"b","base":"main","closed":5)" + extra + "}";
}

// Builds the value directly, without going through JSON. Folder and title follow from the id:
// entry("a") lies at /w/a and is titled "t a".
ArchiveEntry entry(std::string id, ArchiveKind kind = ArchiveKind::Worktree,
                   std::optional<std::string> name = std::nullopt) {
    ArchiveEntry e;
    e.id = id;
    e.archive_kind = kind;
    e.path = "/w/" + id;
    e.repo = "/r";
    e.branch = "b";
    e.base = "main";
    e.closed = 7;
    e.tab.title = "t " + id;
    e.tab.group = "g";
    e.tab.agent_name = std::move(name);
    return e;
}

// Keeps the order, because several tests check the order of entries as well as which ones are
// there.
std::vector<std::string> ids(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::string> out;
    for (const ArchiveEntry& e : entries) out.push_back(e.id);
    return out;
}

std::vector<fs::path> set_aside_files(const fs::path& folder) {
    std::vector<fs::path> out;
    // With an error code, a folder that does not exist gives an empty range instead of an
    // exception. The test of unreadable entries needs this, as its first round asks before the
    // config folder is made.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with("archive.json.unreadable-")) out.push_back(e.path());
    return out;
}

// Works on archive.json in the config folder of a test home. load_text() writes the given text
// there and loads it, replacing the text of an earlier call, so one test can try many contents.
class ArchiveStore : public testing::HomeTest {
protected:
    fs::path file() const { return paths::config_dir() / kArchiveFile; }
    std::shared_ptr<TabArchive> load_text(const std::string& text) {
        // A folder that already exists is no error, so load_text() can be called repeatedly.
        fs::create_directories(paths::config_dir());
        spit(file(), text);
        return load_archive(file());
    }
};

TEST_F(ArchiveStore, AnEntryTakesItsDefaultsAndItsRecordIsReadAsTheTableSays) {
    // The first entry has only the required members, the second sets many optional ones, and the
    // third has an empty id. Both spellings of kind have to be accepted.
    auto archive =
        load_text("[" + entry_text() + "," +
                  entry_text(R"(,"id":"x","archive_kind":"checkout","found":true,"kind":"trelvin",)"
                             R"("remote":["h","/w"],"spend":{},"touched":3,"store_id":-2)",
                             "/w/two") +
                  "," + entry_text(R"(,"id":"","kind":{"claudecode":null})", "/w/three") + "]");
    const auto entries = archive_entries(*archive);
    ASSERT_EQ(entries.size(), 3u);
    // With no id given, the path takes its place.
    EXPECT_EQ(entries[0].id, "/w/one");
    EXPECT_EQ(entries[0].archive_kind, ArchiveKind::Worktree);
    EXPECT_FALSE(entries[0].found);
    EXPECT_EQ(entries[0].tab.remote, std::nullopt);
    EXPECT_EQ(entries[1].id, "x");
    EXPECT_EQ(entries[1].archive_kind, ArchiveKind::Checkout);
    EXPECT_TRUE(entries[1].found);
    ASSERT_TRUE(entries[1].tab.remote);
    EXPECT_EQ(entries[1].tab.remote->host, "h");
    // A remote written as a list is read as host, then path, and must have exactly those two
    // elements.
    EXPECT_EQ(entries[1].tab.remote->path, "/w");
    // An empty spend object is filled with defaults.
    EXPECT_EQ(entries[1].tab.spend, sessions::Spend{});
    EXPECT_EQ(entries[1].tab.touched, 3u);
    // store_id is signed and may be negative, while a touched of -1 makes the entry unreadable.
    EXPECT_EQ(entries[1].tab.store_id, -2);
    // An empty id counts as a missing one.
    EXPECT_EQ(entries[2].id, "/w/three");
    // Nothing that read was set aside.
    EXPECT_TRUE(set_aside_files(paths::config_dir()).empty());
}

TEST_F(ArchiveStore, AnyEntryThatDoesNotReadSetsTheFileAsideAndTheArchiveStartsEmpty) {
    // The cases leave out required members, repeat members, or give a wrong type or range.
    // 9223372036854775808 is 2 to the power of 63, one more than a signed 64-bit integer can hold.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no base", R"({"title":"t","group":"g","path":"/p","repo":"/r","branch":"b","closed":5})"},
        {"no closed", R"({"title":"t","group":"g","path":"/p","repo":"/r","branch":"b","base":"m"})"},
        {"no group", R"({"title":"t","path":"/p","repo":"/r","branch":"b","base":"m","closed":5})"},
        {"another kind word", entry_text(R"(,"archive_kind":"archived")")},
        {"title twice", entry_text(R"(,"title":"again")")},
        {"base twice", entry_text(R"(,"base":"again")")},
        {"touched -1", entry_text(R"(,"touched":-1)")},
        {"touched 1.5", entry_text(R"(,"touched":1.5)")},
        {"remote of three", entry_text(R"(,"remote":["h","/w","x"])")},
        {"remote of one", entry_text(R"(,"remote":["h"])")},
        {"remote host twice", entry_text(R"(,"remote":{"host":"h","host":"i","path":"/w"})")},
        {"spend as a list", entry_text(R"(,"spend":["d",1,0.5,false])")},
        {"spend day twice", entry_text(R"(,"spend":{"day":"a","day":"b"})")},
        {"kind of another word", entry_text(R"(,"kind":"codex")")},
        {"store_id past i64", entry_text(R"(,"store_id":9223372036854775808)")},
        {"an entry that is a list", R"(["t","g"])"},
    };
    for (const auto& [name, bad] : cases) {
        SCOPED_TRACE(name);
        // Removes the copy left by the previous case; otherwise the second round would find two
        // files instead of one.
        for (const fs::path& old : set_aside_files(paths::config_dir())) fs::remove(old);
        // A good entry stands in front of the bad one, so each case also shows that readable
        // entries are not kept on their own.
        const std::string text = "[" + entry_text() + "," + bad + "]";
        ::testing::internal::CaptureStderr();
        auto archive = load_text(text);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(archive_entries(*archive).empty());
        EXPECT_NE(said.find("warning: "), std::string::npos) << said;
        // The file is moved away, not copied, and the last check of the round finds its text
        // unchanged under the new name.
        EXPECT_FALSE(fs::exists(file()));
        const auto aside = set_aside_files(paths::config_dir());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(slurp(aside[0]), text);
    }
}

TEST_F(ArchiveStore, ASetAsideFileOutlivesTheNextClose) {
    ::testing::internal::CaptureStderr();
    // An object is valid JSON but not a list of entries, so the whole file is set aside.
    auto archive = load_text("{}");
    (void)::testing::internal::GetCapturedStderr();
    // Writes a new archive.json. The earlier content has a different name by now and is not
    // overwritten.
    add_to_archive(*archive, entry("a"));
    const auto aside = set_aside_files(paths::config_dir());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), "{}");
    // Reading from disk again shows what was written, not what the open archive holds in memory.
    EXPECT_EQ(ids(load_archive(file())->entries), std::vector<std::string>{"a"});
}

TEST_F(ArchiveStore, WhatIsReadIsWrittenBackInTheStoredFormOnly) {
    // Three things must change on the way through: "trelvin" becomes "claudecode", the unknown
    // member "odd" disappears, and the empty spend is written out in full.
    auto archive = load_text("[" + entry_text(R"(,"kind":"trelvin","odd":1,"spend":{})") + "]");
    // A change rewrites the whole file.
    add_to_archive(*archive, entry("b"));
    auto saved = json::read(slurp(file()));
    ASSERT_TRUE(saved) << slurp(file());
    ASSERT_EQ(saved->size(), 2u);
    const ordered_json& first = (*saved)[0];
    EXPECT_EQ(first["kind"], "claudecode");
    EXPECT_FALSE(first.contains("odd"));
    EXPECT_EQ(first["spend"].dump(), R"({"day":"","tokens":0,"usd":0.0,"lifted":false})");
    // ordered_json keeps members in the order they were read, so this loop sees the order in the
    // file.
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    const std::vector<std::string> order = {
        "id",          "archive_kind",  "title",     "group",        "space",        "kind",
        "remote",      "auto_branch",   "acp_agent", "hosted_prefs", "opened_level", "auto_approve",
        "acp_session", "store_id",      "active",    "touched",      "agent_name",   "scratch",
        "parent",      "parent_proven", "spend",     "path",         "repo",         "branch",
        "base",        "closed",        "found"};
    // These are 27 keys. The window's rows have one more, in_use, which is worked out from the
    // open tabs and not stored.
    EXPECT_EQ(keys, order);
    // An empty optional is written as null rather than left out, so an entry has the same keys
    // whatever it holds.
    EXPECT_EQ(first["remote"], nullptr);
    EXPECT_EQ(first["agent_name"], nullptr);
}

TEST_F(ArchiveStore, TheFirstCloseMakesThePrivateFileAndAnIdIsKeptOnceAtTheEnd) {
    // Not even the config folder exists yet. Loading must still give an empty archive, and the
    // first add has to create the folder too.
    ASSERT_FALSE(fs::exists(paths::config_dir()));
    auto archive = load_archive(file());
    EXPECT_TRUE(archive_entries(*archive).empty());
    add_to_archive(*archive, entry("a"));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0600 lets only the owner read
    // and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string one = slurp(file());
    // The file is indented by two spaces and, as the next check shows, ends right after the
    // bracket without a newline.
    EXPECT_TRUE(one.starts_with("[\n  {\n    \"id\": \"a\",\n    \"archive_kind\": \"worktree\",\n")) << one;
    EXPECT_TRUE(one.ends_with("\n    \"found\": false\n  }\n]")) << one;

    add_to_archive(*archive, entry("b"));
    ArchiveEntry again = entry("a");
    again.branch = "newer";
    // The id "a" is already there. The old entry goes and the new one is added at the end, so the
    // order a, b becomes b, a.
    add_to_archive(*archive, again);
    EXPECT_EQ(ids(archive_entries(*archive)), (std::vector<std::string>{"b", "a"}));
    // Copies the entries out, since the archive loaded here is gone once the statement ends.
    const auto reread = load_archive(file())->entries;
    EXPECT_EQ(ids(reread), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(reread[1].branch, "newer");
    EXPECT_EQ(archived_entry(*archive, "a")->branch, "newer");
    EXPECT_EQ(archived_entry(*archive, "c"), std::nullopt);
}

TEST_F(ArchiveStore, TakingAnUnknownIdWritesNothingAndTheLastTakeLeavesAnEmptyList) {
    auto archive = load_archive(file());
    add_to_archive(*archive, entry("a"));
    add_to_archive(*archive, entry("b"));
    add_to_archive(*archive, entry("c"));
    // Moves the file's time far into the past. Without this, a rewrite within the same second
    // could leave the seconds value unchanged and pass unnoticed.
    const ::utimbuf old{1'000'000, 1'000'000};
    ASSERT_EQ(::utime(file().c_str(), &old), 0);
    // An unknown id gives an empty answer, and the unchanged file time below shows that nothing
    // was written.
    EXPECT_EQ(take_from_archive(*archive, "x"), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1'000'000);

    auto taken = take_from_archive(*archive, "b");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->tab.title, "t b");
    // Taking the middle entry leaves the order of the others alone.
    EXPECT_EQ(ids(load_archive(file())->entries), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(take_from_archive(*archive, "a"));
    EXPECT_TRUE(take_from_archive(*archive, "c"));
    // The file stays in place with an empty list in it; it is not deleted.
    EXPECT_EQ(slurp(file()), "[]");
}

TEST_F(ArchiveStore, OnlyWorktreeEntriesKeepTheirAgentNamesTakenInLowerCase) {
    auto archive = load_archive(file());
    add_to_archive(*archive, entry("a", ArchiveKind::Worktree, "Agent-7"));
    add_to_archive(*archive, entry("b", ArchiveKind::Checkout, "Agent-8"));
    add_to_archive(*archive, entry("c", ArchiveKind::Worktree, std::nullopt));
    add_to_archive(*archive, entry("d", ArchiveKind::Worktree, "\u00c9cho-X"));
    // Agent-8 is missing because its entry is a Checkout, and the entry without a name adds
    // nothing. Only ASCII letters are lowered: the X becomes x, while the É stays as it is.
    EXPECT_EQ(archived_agent_names(*archive), (std::set<std::string>{"agent-7", "\u00c9cho-x"}));
}

TEST_F(ArchiveStore, AnEntryWhoseFolderIsNotUtf8LeavesTheFileAsItWas) {
    auto archive = load_archive(file());
    add_to_archive(*archive, entry("a"));
    const std::string before = slurp(file());
    ArchiveEntry bad = entry("b");
    // JSON text has to be UTF-8 and 0xff never is, so the list cannot be written with this entry
    // in it.
    bad.tab.space = fs::path("/w/\xff");
    add_to_archive(*archive, bad);
    EXPECT_EQ(slurp(file()), before);
    // The archive in memory does take the entry, so after such a failure it holds two entries
    // while the file holds one.
    EXPECT_EQ(archive_entries(*archive).size(), 2u);
}

TEST_F(ArchiveStore, TheCloseChoiceIsOneOfTwoExactWords) {
    // A different case, another word, a value that is not a string, a list at the top and text cut
    // short all count as no choice made, not as an error.
    const std::vector<std::pair<std::string, std::optional<CloseChoice>>> cases = {
        {R"({"closeChoice":"close"})", CloseChoice::Close},
        {R"({"closeChoice":"archive","other":1})", CloseChoice::Archive},
        {R"({"closeChoice":"Archive"})", std::nullopt},
        {R"({"closeChoice":"ask"})", std::nullopt},
        {R"({"closeChoice":true})", std::nullopt},
        {R"({"theme":"dark"})", std::nullopt},
        {R"(["closeChoice","archive"])", std::nullopt},
        {R"({"closeChoice":"archive")", std::nullopt},
    };
    // At this point there is no settings file at all.
    EXPECT_EQ(close_choice(), std::nullopt);
    fs::create_directories(paths::config_dir());
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        // The same file is replaced in each round, so the expected answers hold only if
        // close_choice() reads it anew on every call.
        spit(paths::config_dir() / "settings.json", text);
        EXPECT_EQ(close_choice(), want);
    }
}

TEST_F(ArchiveStore, TheMainCheckoutOfALinkedWorktreeIsTheRepositoryNotTheWorktree) {
    async::Runtime runtime{1, 1};
    testing::GitSandbox git;
    const fs::path repo = git.init("r");
    const fs::path linked = git.root() / "linked";
    // The worktree lies beside the repository, not inside it, so walking up the parent folders
    // would not lead to the repository.
    git.git(repo, {"worktree", "add", "-b", "feat", linked.string()});
    const fs::path plain = git.root() / "plain";
    // An ordinary folder outside the repository, for which no main checkout can be named.
    fs::create_directories(plain);
    // Both sides are made canonical, because the sandbox may be reached through a symbolic link
    // and then be spelled in two ways. An empty answer becomes /none, and canonical() throws for a
    // path that does not exist, which fails the test.
    EXPECT_EQ(fs::canonical(testing::finish(runtime, main_checkout_folder(linked)).value_or("/none")),
              fs::canonical(repo));
    EXPECT_EQ(testing::finish(runtime, main_checkout_folder(plain)), std::nullopt);
}

}  // namespace
}  // namespace trelvin::app::archive
