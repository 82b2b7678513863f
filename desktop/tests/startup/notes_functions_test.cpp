// The real executable registers the notes' SQL functions before anything
// opens a database: a SQLite database the person connects to has embed and
// cosine, embed never fetches the model, and a vault's index is made on
// request.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "notes/notes_db.hpp"
#include "paths/paths.hpp"
#include "support/app_session.hpp"
#include "testing/http_server.hpp"
#include "testing/slurp.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class NotesFunctions : public trelvin::testing::AppSession {};

TEST_F(NotesFunctions, AreOnTheConnectionsOfTheRunningApp) {
    const fs::path lite = home_.root() / "person.db";
    sqlite3* db = nullptr;
    // Opening with the default flags creates the file when it is missing, so the config below
    // names a database that exists.
    ASSERT_EQ(sqlite3_open(lite.c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
    fs::create_directories(trelvin::paths::config_dir());
    trelvin::testing::spit(trelvin::paths::config_dir() / "config.toml",
                           "[connections.lite]\ndriver = \"sqlite\"\ndatabase = \"" + lite.string() + "\"\n");
    // Every request gets a 404 and is recorded, so an attempt to fetch the model would show up in
    // hub.requests().
    trelvin::testing::HttpServer hub;
    hub.set_handler([](const trelvin::testing::RecordedRequest&) {
        return trelvin::testing::ScriptedResponse::text(404, "");
    });
    trelvin::testing::AppOptions options;
    options.env = {{"TRELVIN_MODEL_HUB", hub.base_url()}};
    ASSERT_NO_FATAL_FAILURE(start_app(std::move(options)));

    // The two blobs differ and still score 1, so cosine does more than compare bytes. A NULL
    // argument to embed gives NULL without an error.
    const json scored = invoke(
        "run_sql",
        {{"connection", "lite"}, {"sql", "SELECT cosine(x'0000803f', x'00000040') AS c, embed(NULL) AS e"}});
    ASSERT_EQ(scored["ok"], true) << scored.dump() << "\n" << app_->stderr_text();
    EXPECT_EQ(scored["value"]["rows"], json::parse(R"([["1","NULL"]])")) << scored.dump();
    // Lists the NULL columns of each row by index: c is 0 and e is 1, hence [[1]]. The rows alone
    // show only the text "NULL".
    EXPECT_EQ(scored["value"]["nulls"], json::parse("[[1]]")) << scored.dump();

    const json embedded = invoke("run_sql", {{"connection", "lite"}, {"sql", "SELECT embed('a') AS e"}});
    EXPECT_EQ(embedded["ok"], false) << embedded.dump();
    EXPECT_NE(embedded.dump().find("config error: loading the embedding model: "), std::string::npos)
        << embedded.dump();
    // Checked after both embed calls, so neither the NULL nor the failing 'a' asked the hub for
    // anything.
    EXPECT_TRUE(hub.requests().empty());

    const std::string vault = (home_.root() / "vault").string();
    const json made = invoke("notes_db_path", {{"vault", vault}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    // The expected path is worked out in the test's own process, so both processes must resolve
    // the same folders.
    EXPECT_EQ(made["value"], trelvin::notes::notes_db_file(vault).string());
    EXPECT_TRUE(fs::is_regular_file(trelvin::notes::notes_db_file(vault)));
}

}  // namespace
