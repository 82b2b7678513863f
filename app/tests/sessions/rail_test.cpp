// tabs.json: the stored form of a tab, saving the rail, and reading it back
// strictly, with a damaged file kept aside rather than lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <filesystem>
#include <future>
#include <limits>

#include "paths/paths.hpp"
#include "sessions/rail.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/slurp.hpp"
#include "util/notices.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::sessions;
using boost::asio::awaitable;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// The tests here either put raw text at the path rail_file() names and read it with load_rail(),
// or fill a tab manager and write through save_rail(). Both ways meet in that one file, so a test
// can check the saving side with the reading side.
class Rail : public trelvin::testing::SessionsTest {
protected:
    fs::path file() const { return rail_file(); }
    // The directory may not exist yet when a test writes its first text. Making it again does
    // nothing, so the helper can be called in a loop.
    void write_rail(const std::string& text) {
        fs::create_directories(file().parent_path());
        spit(file(), text);
    }
    // The iterator throws when the directory is missing, so this is called only after something
    // has been written there. The order of the paths is unspecified, which is why the tests look
    // at their number or at a sole entry.
    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(file().parent_path()))
            if (e.path().filename().string().starts_with("tabs.json.unreadable-")) out.push_back(e.path());
        return out;
    }
};

TEST_F(Rail, EveryKeyInOrderPrettyWithNulls) {
    TabSnapshot s;
    s.title = "t";
    s.group = "g";
    // JSON has no number for NaN, so the amount goes out as null while the rest of the spend is
    // kept. The fields not set here pin down the defaults too, such as the kind "claudecode" and a
    // touched of 0.
    s.spend = Spend{"2024-05-01", 3, std::numeric_limits<double>::quiet_NaN(), true};
    EXPECT_EQ(rail_text({}).value(), "[]");
    EXPECT_EQ(rail_text({s}).value(), R"([
  {
    "title": "t",
    "group": "g",
    "space": null,
    "kind": "claudecode",
    "remote": null,
    "auto_branch": null,
    "acp_agent": null,
    "hosted_prefs": {},
    "opened_level": null,
    "auto_approve": false,
    "acp_session": null,
    "store_id": null,
    "active": false,
    "touched": 0,
    "agent_name": null,
    "scratch": null,
    "parent": null,
    "parent_proven": false,
    "spend": {
      "day": "2024-05-01",
      "tokens": 3,
      "usd": null,
      "lifted": true
    }
  }
])");
    // A path that is not UTF-8 cannot be written as JSON text.
    s.space = fs::path("/x/\xff");
    EXPECT_FALSE(rail_text({s}).has_value());
}

TEST_F(Rail, ReadsBackWhatItWrote) {
    TabSnapshot s;
    s.title = "deploy";
    s.group = "ops";
    s.space = fs::path("/srv/ops");
    s.remote = RemoteSpace{"build", "/srv/app"};
    s.auto_branch = "feat";
    s.acp_agent = "codex";
    s.hosted_prefs = {{"model", "m1"}, {"mode", "plan"}};
    s.opened_level = "edits";
    s.auto_approve = true;
    s.acp_session = "as-1";
    s.store_id = -3;
    s.active = true;
    // This is the largest unsigned 64-bit value. A reader that went through a double would round
    // it up to 18446744073709551616, and a signed one could not hold it.
    s.touched = 18446744073709551615u;
    s.agent_name = "rev";
    s.scratch = fs::path("/d/chats/s1-2");
    s.parent = "boss";
    s.parent_proven = true;
    s.spend = Spend{"2024-05-01", 10, 1.25, false};
    // The same tab is stored twice, so the comparison also shows that equal records are neither
    // merged nor dropped.
    write_rail(rail_text({s, s}).value());
    EXPECT_EQ(load_rail(), (std::vector<TabSnapshot>{s, s}));
}

TEST_F(Rail, ReadingRulesOfTheStoredTabs) {
    struct Case {
        std::string text;
        bool reads;
    };
    // Unknown keys are passed over, key order and white space are free, and a spend may be partial
    // with a whole or null amount. Refused are a missing group, a repeated key, a kind in the
    // wrong case, a negative or fractional count, a null spend, a remote without both its texts, a
    // path that is a number, text after the list, and a top level that is not a list.
    const std::vector<Case> cases = {
        {R"([{"title":"a","group":"g"}])", true},
        {R"([{"title":"a","group":"g","kind":"trelvin","future":{"x":[1]}}])", true},
        {R"( [ {"group":"g","title":"a","spend":{"usd":null}} ] )", true},
        {R"([{"title":"a","group":"g","spend":{"usd":3}}])", true},
        {R"([{"title":"a"}])", false},
        {R"([{"title":"a","group":"g","title":"b"}])", false},
        {R"([{"title":"a","group":"g","kind":"Claudecode"}])", false},
        {R"([{"title":"a","group":"g","touched":-1}])", false},
        {R"([{"title":"a","group":"g","spend":null}])", false},
        {R"([{"title":"a","group":"g","spend":{"tokens":1.5}}])", false},
        {R"([{"title":"a","group":"g","remote":{}}])", false},
        {R"([{"title":"a","group":"g","remote":{"host":"h"}}])", false},
        {R"([{"title":"a","group":"g","space":3}])", false},
        {R"([{"title":"a","group":"g"}] x)", false},
        {R"({"title":"a","group":"g"})", false},
    };
    for (const Case& c : cases) {
        write_rail(c.text);
        ::testing::internal::CaptureStderr();
        const std::vector<TabSnapshot> tabs = load_rail();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(tabs.size(), c.reads ? 1u : 0u) << c.text;
        // A refused record is left out and the file kept, with a copy of it
        // beside; a file that is no list of records is set aside whole.
        const bool whole = !c.reads && !c.text.ends_with("}]");
        // The ending of the text tells the two refusals apart. `[{"title":"a"}]` ends in `}]`, so
        // only its record is refused and the file stays, while the bare object and the list
        // followed by x do not, so the file itself is moved away.
        EXPECT_EQ(fs::exists(file()), !whole) << c.text;
        EXPECT_EQ(err.starts_with("warning: " + file().string() + " could not be read ("), whole) << err;
        EXPECT_EQ(err.starts_with("warning: " + file().string() + ": 1 of its 1 records could not be read"),
                  !c.reads && !whole)
            << err;
        // Each case starts without a rail file. After a whole refusal it is gone already, and
        // removing a missing file is no error.
        fs::remove(file());
    }
    // Nine cases with a refused record and two refused whole make eleven. The kept files pile up
    // over the loop, so each needs a name of its own or a later one would replace an earlier one.
    EXPECT_EQ(set_aside().size(), 11u);
}

TEST_F(Rail, ABadTabIsLeftOutAndTheOthersKept) {
    write_rail(R"([{"title":"a","group":"g"},{"title":"b"},{"title":"c","group":"g","touched":-1},
                   {"title":"d","group":"g"}])");
    ::testing::internal::CaptureStderr();
    const std::vector<TabSnapshot> tabs = load_rail();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].title, "a");
    EXPECT_EQ(tabs[1].title, "d");
    // One line, naming the first record left out; the file as it was is kept.
    EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
    // Records are counted from one, so the tab "b" without a group is record 2. The third, with
    // its negative touched, adds to the count of two but its reason is not given.
    EXPECT_NE(
        err.find("2 of its 4 records could not be read and were left out (record 2: missing field `group`"),
        std::string::npos)
        << err;
    ASSERT_EQ(set_aside().size(), 1u);
    EXPECT_EQ(trelvin::testing::slurp(set_aside()[0]), trelvin::testing::slurp(file()));
    const auto notices = util::person_notices();
    // The notice carries the path of the rail file, not that of the copy beside it.
    EXPECT_TRUE(
        std::ranges::any_of(notices, [&](const util::Notice& n) { return n.path == file().string(); }));
}

TEST_F(Rail, SpendAndRemoteValues) {
    write_rail(R"([{"title":"a","group":"g","spend":{},"remote":null,"space":null},
                   {"title":"b","group":"g","spend":{"usd":3,"day":"2024-01-02","lifted":true}}])");
    auto tabs = load_rail();
    ASSERT_EQ(tabs.size(), 2u);
    // An empty spend object reads as a default Spend, so each of its keys may be missing on its
    // own.
    EXPECT_EQ(tabs[0].spend, Spend{});
    EXPECT_EQ(tabs[0].remote, std::nullopt);
    EXPECT_EQ(tabs[1].spend, (Spend{"2024-01-02", 0, 3.0, true}));
}

TEST_F(Rail, AMissingFileIsAnEmptyRailWithoutAWord) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(load_rail().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Rail, SaveLeavesOutIncognitoAndReviewerTabsAndNamesParents) {
    auto manager = make_manager();
    auto boss = add(*manager, "boss");
    auto child = add(*manager, "child");
    auto secret = add(*manager, "secret");
    auto reviewer = add(*manager, "reviewer");
    auto orphan = add(*manager, "orphan");
    // What write() yields lasts until the end of its statement, so one tab's state is held at a
    // time.
    run([&]() -> awaitable<void> {
        (co_await child->state.write())->parent = boss->id;
        (co_await secret->state.write())->incognito = true;
        (co_await reviewer->state.write())->reviews = boss->id;
        (co_await orphan->state.write())->parent = secret->id;
    }());
    // The active tab is chosen before the save, since the mark is part of what gets stored.
    EXPECT_TRUE(run(set_active_tab(*manager, child->id)));
    run(save_rail(*manager));

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto saved = load_rail();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].title, "boss");
    EXPECT_FALSE(saved[0].active);
    EXPECT_EQ(saved[1].title, "child");
    EXPECT_TRUE(saved[1].active);
    // In memory a parent is a tab id, but the file holds the parent's agent name.
    EXPECT_EQ(saved[1].parent, "agent-1");
    EXPECT_EQ(saved[1].agent_name, "agent-2");
    EXPECT_EQ(saved[2].title, "orphan");
    // The parent of this tab is the incognito one, which is not saved. The tab itself is kept and
    // only the link is dropped, so no record points at a tab the file lacks.
    EXPECT_EQ(saved[2].parent, std::nullopt);
}

TEST_F(Rail, AnEmptyRailIsWrittenAsAnEmptyList) {
    auto manager = make_manager();
    run(save_rail(*manager));
    EXPECT_EQ(slurp(file()), "[]");
}

TEST_F(Rail, OverlappingSavesEndWithTheLatestState) {
    auto manager = make_manager();
    auto tab = add(*manager);
    constexpr int kSaves = 40;
    std::vector<std::future<void>> saves;
    for (int i = 0; i < kSaves; ++i) {
        // Each save gets its own strand, so the strands do not order the saves among themselves.
        // The index is captured by value because the loop moves on before the coroutine may run;
        // the rest can be references, as the test waits for every save.
        saves.push_back(boost::asio::co_spawn(
            runtime_.make_strand(),
            [&, i]() -> awaitable<void> {
                (co_await tab->state.write())->title = "title " + std::to_string(i);
                co_await save_rail(*manager);
            },
            boost::asio::use_future));
    }
    // Waiting on every future also rethrows what a save threw, and no save is running afterwards.
    for (auto& s : saves) s.get();
    // The saves may set their titles in any order, so the last one need not be "title 39". The
    // expected title is therefore read from the live tab.
    const std::string title =
        run([&]() -> awaitable<std::string> { co_return (co_await tab->state.read())->title; }());
    auto saved = load_rail();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].title, title);
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(file().parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tabs.json.tmp")) << e.path();
}

}  // namespace
