// The sizes of the copies list, measured on the real servers of scripts/test,
// on SQLite files, and on a server that accepts and never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "sql_workspace/copy_sizes.hpp"
#include "testing/db_servers.hpp"
#include "testing/silent_listener.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::sql_workspace {
namespace {

namespace fs = std::filesystem;

// Builds an entry in the Ready state, with the same folder as worktree and space. A test that
// needs another state or rewritten env lines changes the returned entry.
db::CopyEntry ready(const std::string& id, const std::string& source, sql::Driver driver, std::string name,
                    const fs::path& worktree) {
    db::CopyEntry e;
    e.id = id;
    e.source = source;
    e.driver = driver;
    e.name = std::move(name);
    e.worktree = worktree;
    e.space = worktree;
    // The label expected for the first copy below, lite__tv_agent_1, ends in this name in lower
    // case with its space as an underscore.
    e.agent = "Agent 1";
    e.state = db::CopyState::Ready;
    return e;
}

// Runs the estimate to its end on the calling thread, so tests can compare plain values. The known
// set holds the worktrees that still exist, and the passwords are keyed by connection name and
// served from memory.
std::vector<CopyView> sizes(async::Runtime& rt, std::vector<db::CopyEntry> entries,
                            config::ConnectionMap connections, std::set<std::string> known,
                            std::map<std::string, std::string> passwords, SizeLimits limits) {
    return rt.block_on(estimate_copy_sizes(rt, std::move(entries), std::move(connections), std::move(known),
                                           std::make_shared<db::testing::MapSecrets>(passwords), limits));
}

TEST(CopySizes, FilesAreMeasuredAndWhatCannotBeIsLeftWithout) {
    trelvin::testing::TestHome home;
    async::Runtime rt;
    const fs::path tab = home.root() / "tab";
    const fs::path file = tab / "lite.db";
    fs::create_directories(tab);
    // The temporary stream closes at the end of this statement, so all 1234 bytes are written
    // before anything measures them. The content is not a SQLite database, so a size of 1234 can
    // only be the length of the file.
    std::ofstream(file) << std::string(1234, 'x');
    config::ConnectionConfig lite, duck;
    lite.driver = sql::Driver::sqlite;
    lite.database = (home.root() / "source.db").string();
    duck.driver = sql::Driver::duckdb;
    duck.database = (home.root() / "d.duckdb").string();
    // Points at the same existing file as c1, so if it has no size, the reason is its state and
    // not the file.
    auto making = ready("c3", "lite", sql::Driver::sqlite, file.string(), tab);
    making.state = db::CopyState::Making;
    // Only c1 can be measured. The file of c2 was never created and its worktree is not among the
    // known ones; c5 names a connection that is not configured, although its file exists.
    std::vector<db::CopyEntry> entries = {
        ready("c1", "lite", sql::Driver::sqlite, file.string(), tab),
        ready("c2", "lite", sql::Driver::sqlite, (tab / "deleted.db").string(), home.root() / "gone"),
        making,
        ready("c4", "duck", sql::Driver::duckdb, duck.database, tab),
        ready("c5", "removed", sql::Driver::sqlite, file.string(), tab),
    };
    auto got = sizes(rt, entries, {{"lite", lite}, {"duck", duck}}, {tab.string()}, {}, {});
    // The loop below indexes the result by the position of each entry, so a shorter answer has to
    // stop the test first.
    ASSERT_EQ(got.size(), entries.size());
    std::vector<std::optional<std::uint64_t>> measured;
    std::vector<bool> orphans;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(got[i].entry, entries[i]) << "in the order of the entries";
        measured.push_back(got[i].size);
        orphans.push_back(got[i].orphan);
    }
    EXPECT_EQ(measured, (std::vector<std::optional<std::uint64_t>>{1234, std::nullopt, std::nullopt,
                                                                   std::nullopt, std::nullopt}));
    // A copy is an orphan when its worktree is not known. Losing its connection does not make it
    // one: c5 stays false.
    EXPECT_EQ(orphans, (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(got[0].label, "lite__tv_agent_1");
    const auto json = copy_view_json(got[1]);
    std::vector<std::string> keys;
    // Collected in the order they are written, so the comparison fixes the order of the keys as
    // well as their names.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "name", "driver", "worktree", "space", "agent",
                                              "state", "made", "error", "blockers", "tracked", "env", "label",
                                              "orphan", "size"}));
    // An unknown size is sent as null with its key kept, which sets it apart from a size of zero.
    EXPECT_TRUE(json["size"].is_null());
    EXPECT_TRUE(json["error"].is_null());
}

// The page is shown which lines were rewritten, never the passwords they hold.
TEST(CopySizes, TheEnvLinesSentToThePageHaveTheirPasswordsMasked) {
    CopyView v;
    v.entry = ready("c1", "pg", sql::Driver::postgres, "app__tv_agent_1", "/w/t");
    // One line holds the password between user and host, inside a quoted value; the other holds it
    // as a query parameter. Masking has to leave the closing quote and the following &x=1 in
    // place.
    v.entry.env = {{"/w/t/.env", "DATABASE_URL=\"postgres://bob:Sekr3t@db:5432/app\"",
                    "DATABASE_URL=\"postgres://bob:Sekr3t@db:5432/app__tv_agent_1\""},
                   {"/w/t/.env", "DB_URL=mysql://db/app?password=Sekr3t&x=1",
                    "DB_URL=mysql://db/app__tv_agent_1?password=Sekr3t&x=1"}};
    const auto json = copy_view_json(v);
    ASSERT_EQ(json["env"].size(), 2u);
    EXPECT_EQ(json["env"][0]["original"], "DATABASE_URL=\"postgres://bob:***@db:5432/app\"");
    EXPECT_EQ(json["env"][0]["written"], "DATABASE_URL=\"postgres://bob:***@db:5432/app__tv_agent_1\"");
    EXPECT_EQ(json["env"][1]["written"], "DB_URL=mysql://db/app__tv_agent_1?password=***&x=1");
    EXPECT_EQ(json["env"][0]["file"], "/w/t/.env");
    // Searches the whole text, which also covers the original of the second line, not compared
    // above.
    EXPECT_EQ(json.dump().find("Sekr3t"), std::string::npos);
}

TEST(CopySizes, ServersAnswerTheirSizesAndOneThatNeverAnswersIsLeftOutInTime) {
    TRELVIN_REQUIRE_SERVER(pg, db::testing::pg_server, "PostgreSQL");
    TRELVIN_REQUIRE_SERVER(maria, db::testing::mysql_server, "MariaDB");
    trelvin::testing::TestHome home;
    async::Runtime rt;
    db::testing::ScratchDatabase pg_copy(*pg), maria_copy(*maria);
    pg_copy.exec("CREATE TABLE t AS SELECT generate_series(1, 1000) AS n");
    trelvin::testing::SilentListener silent;
    auto pg_source = db::testing::server_config(*pg, "app");
    auto maria_source = db::testing::server_config(*maria, "app");
    // Same settings as the real PostgreSQL source, but host and port lead to the listener that
    // accepts and stays silent.
    auto hung = pg_source;
    hung.host = "127.0.0.1";
    hung.port = silent.port();
    const fs::path tab = home.root() / "tab";
    // The hung entry comes first, so a wait on it must not cost the two after it their sizes.
    std::vector<db::CopyEntry> entries = {
        ready("h", "hung", sql::Driver::postgres, "copy_of_app", tab),
        ready("p", "pg", sql::Driver::postgres, pg_copy.name(), tab),
        ready("m", "maria", sql::Driver::mysql, maria_copy.name(), tab),
    };
    SizeLimits limits;
    // This limit is what ends the wait on the silent server, which would never end it by
    // answering.
    limits.within = std::chrono::milliseconds(2500);
    auto got = sizes(rt, entries, {{"hung", hung}, {"pg", pg_source}, {"maria", maria_source}}, {},
                     {{"pg", pg->password}, {"maria", maria->password}, {"hung", pg->password}}, limits);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].size);
    // Shows that the size is absent after a real attempt to connect, not because the entry was
    // passed over.
    EXPECT_GE(silent.accepted(), 1u) << "the silent server was asked";
    const auto want = pg_copy.admin_rows("SELECT pg_database_size('" + pg_copy.name() + "')::bigint");
    ASSERT_EQ(want.rows.size(), 1u);
    ASSERT_TRUE(got[1].size);
    // The server may write or drop its cache file of catalog entries in the
    // database's folder (some 150 KB) between the two readings.
    const auto wanted = std::stoll(want.rows[0][0]);
    // The size is unsigned, so it is made signed before the subtraction; otherwise a reading
    // smaller than the other would wrap to a huge number.
    EXPECT_LE(std::llabs(static_cast<long long>(*got[1].size) - wanted), 512LL * 1024)
        << *got[1].size << " against " << wanted;
    // Zero is a measured answer here, distinct from the absent size of the hung copy.
    EXPECT_EQ(got[2].size, std::optional<std::uint64_t>(0)) << "a copy with no tables";
}

}  // namespace
}  // namespace trelvin::app::sql_workspace
