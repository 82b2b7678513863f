/*
 * Checks how loading the config joins two sources: the settings file and the encrypted connection
 * store. Connections found as plain text in the file are moved into the store, cut from the file
 * and announced on stderr, and the loaded Config carries the stored map. Tests seed the file with
 * write() or the store with save_connection(), load through with_stderr(), then compare the
 * Config, the file's text, the store and the message. Both loaders share the same in-memory secret
 * store, so a record saved earlier in a test is visible to later loads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/connection_store.hpp"
#include "config/load.hpp"
#include "paths/paths.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/test_home.hpp"

namespace trelvin::config {
namespace {

namespace fs = std::filesystem;

// The leading newline puts a blank line between the last setting and the notice. The text is
// compared byte for byte, and its length of 121 bytes is checked as well.
constexpr std::string_view kNotice =
    "\n# Connections are stored encrypted in connections.enc.\n"
    "# Add or edit them in the app, or with `trelvin add-connection`.\n";

ConnectionConfig connection(sql::Driver driver, std::string database,
                            std::optional<std::string> host = std::nullopt) {
    ConnectionConfig c;
    c.driver = driver;
    c.database = std::move(database);
    c.host = std::move(host);
    return c;
}

class Load : public testing::HomeTest {
protected:
    // The member has the same name as the namespace. Lookup of a name before :: skips variables,
    // so secrets::MemoryBackend still finds the namespace here.
    Load() : secrets(std::make_unique<secrets::MemoryBackend>()) {}

    std::string text() const {
        std::ifstream in(config_file(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    void write(std::string_view t) {
        fs::create_directories(paths::config_dir());
        std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << t;
    }
    ConnectionMap stored() {
        auto r = load_connections(secrets);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : ConnectionMap{};
    }
    // The load and what it wrote to stderr.
    std::pair<Result<Config>, std::string> with_stderr(Result<Config> (*load)(secrets::SecretStore&)) {
        ::testing::internal::CaptureStderr();
        // The result is held in a local so that the load has finished before the captured text is
        // fetched. Fetching also ends the capture, which GoogleTest allows only once at a time.
        auto r = load(secrets);
        return {std::move(r), ::testing::internal::GetCapturedStderr()};
    }

    secrets::SecretStore secrets;
};

TEST_F(Load, PlainConnectionsMoveOutAndTheRestOfTheFileStaysByteForByte) {
    // The first line ends in "\r\n" and the others in "\n", so rewriting the file with one uniform
    // line ending would show up as a difference.
    write(
        "# Trelvin settings, by hand\r\n"
        "\n"
        "[api]\n"
        "# pinned for the team\n"
        "model = \"claude-opus\"   # keep\n"
        "\n"
        "# Old connections, from before the store\n"
        "[connections.prod]\n"
        "driver = \"postgres\"\n"
        "host = \"db.test\"  # primary\n"
        "database = \"app\"\n"
        "\n"
        "[connections.prod.ssh]\n"
        "host = \"hop.test\"\n"
        "\n"
        "[shell]\n"
        "# no writes\n"
        "read_only = true\n");
    auto [config, err] = with_stderr(load_config_with_connections);
    ASSERT_TRUE(config) << config.error().message();

    // The connection takes its ssh subtable, its trailing comment and the comment line above its
    // header with it. Comments that belong to [api] and [shell] stay, as does the spacing after
    // keep's value.
    EXPECT_EQ(text(),
              "# Trelvin settings, by hand\r\n"
              "\n"
              "[api]\n"
              "# pinned for the team\n"
              "model = \"claude-opus\"   # keep\n"
              "\n"
              "[shell]\n"
              "# no writes\n"
              "read_only = true\n" +
                  std::string(kNotice));
    EXPECT_EQ(kNotice.size(), 121u);
    EXPECT_EQ(err, "note: moved 1 connection(s) into the encrypted store: prod\n");

    ConnectionConfig prod = connection(sql::Driver::postgres, "app", "db.test");
    prod.ssh = SshConfig{"hop.test", {}, {}};
    EXPECT_EQ(stored(), (ConnectionMap{{"prod", prod}}));
    EXPECT_EQ(config->connections, (ConnectionMap{{"prod", prod}}));
    EXPECT_EQ(config->api.model, "claude-opus");
    EXPECT_TRUE(config->shell.read_only);

    // Moved once: the next load changes nothing.
    const std::string after = text();
    auto [again, quiet] = with_stderr(load_config);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->connections, config->connections);
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(text(), after);
}

TEST_F(Load, StoredRecordsWinAndTheNoteNamesEveryMovedEntryInOrder) {
    // The name a exists in both places with different contents. The stored mysql record is kept
    // and the file's duckdb one is dropped, yet a is still counted and named in the note.
    const ConnectionConfig stored_a = connection(sql::Driver::mysql, "shop", "mysql.test");
    ASSERT_TRUE(save_connection(secrets, "a", stored_a));
    write(
        "connections = { b = { driver = \"sqlite\", database = \"/srv/b.db\" }, "
        "a = { driver = \"duckdb\", database = \"/srv/a.duckdb\" } }\n"
        "[budget]\n"
        "day_tokens = 5\n");
    auto [config, err] = with_stderr(load_config);
    ASSERT_TRUE(config) << config.error().message();
    // The note lists names in sorted order: the file gives b first, the message says a, b.
    EXPECT_EQ(err, "note: moved 2 connection(s) into the encrypted store: a, b\n");
    const ConnectionMap expected = {{"a", stored_a}, {"b", connection(sql::Driver::sqlite, "/srv/b.db")}};
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(config->connections, expected);
    EXPECT_EQ(text(), "[budget]\nday_tokens = 5\n" + std::string(kNotice));
}

TEST_F(Load, ASecondMoveDoesNotRepeatTheNotice) {
    write("[connections.one]\ndriver = \"sqlite\"\ndatabase = \"1.db\"\n");
    ASSERT_TRUE(with_stderr(load_config).first);
    std::string t = text();
    // The new table is placed after the notice left by the first move, so this load has to cut
    // text that follows the notice.
    t += "\n[connections.two]\ndriver = \"sqlite\"\ndatabase = \"2.db\"\n";
    write(t);
    auto [config, err] = with_stderr(load_config);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(err, "note: moved 1 connection(s) into the encrypted store: two\n");
    const std::string now = text();
    // Equal first and last positions mean that the sentence does not occur twice.
    EXPECT_EQ(now.find("Connections are stored encrypted"), now.rfind("Connections are stored encrypted"));
    EXPECT_EQ(now.find("[connections"), std::string::npos) << now;
    EXPECT_EQ(config->connections.size(), 2u);
}

TEST_F(Load, NoConfigFileGivesTheDefaultsWithTheStoredConnections) {
    ASSERT_TRUE(save_connection(secrets, "notes", connection(sql::Driver::sqlite, "/n.db")));
    auto [config, err] = with_stderr(load_config);
    ASSERT_TRUE(config) << config.error().message();
    Config expected = default_config();
    expected.connections = {{"notes", connection(sql::Driver::sqlite, "/n.db")}};
    EXPECT_EQ(*config, expected);
    EXPECT_EQ(err, "");
    // Loading only reads in this case: with no plain connections to move, no config file is
    // created to hold the notice.
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(Load, UnreadableStoreWarnsAndGivesTheFileAlone) {
    ASSERT_TRUE(save_connection(secrets, "kept", connection(sql::Driver::sqlite, "/k.db")));
    // Cutting the store to 10 bytes makes it unreadable while the config file stays valid, which
    // separates the two loaders: the strict one fails, the other warns and goes on.
    fs::resize_file(connections_file(), 10);
    const std::string file = "[connections.plain]\ndriver = \"sqlite\"\ndatabase = \"/p.db\"\n";
    write(file);

    auto strict = load_config_with_connections(secrets);
    ASSERT_FALSE(strict);
    const std::string why = strict.error().message();
    EXPECT_EQ(why, "config error: " + connections_file().string() + " is truncated");

    auto [config, err] = with_stderr(load_config);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(err, "warning: stored connections are unavailable: " + why +
                       "\n         settings still load; connections will be missing.\n");
    // Only the file's own entry is returned; kept is lost from view. The plain entry also stays in
    // the file, because cutting it without a store to receive it would lose the connection.
    EXPECT_EQ(config->connections, (ConnectionMap{{"plain", connection(sql::Driver::sqlite, "/p.db")}}));
    EXPECT_EQ(text(), file);
}

TEST_F(Load, BrokenConfigIsTheFailureWithoutAWarning) {
    write("[api]\nmodel = \"x\"\nbroken = = 1\n");
    auto [config, err] = with_stderr(load_config);
    // The fallback covers a bad store but not a bad config file. The parse error is returned,
    // nothing is printed, and the store is not created.
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), CoreError::Kind::Config);
    EXPECT_NE(config.error().text().find("line 3"), std::string::npos) << config.error().text();
    EXPECT_NE(config.error().text().find("broken = = 1"), std::string::npos) << config.error().text();
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(connections_file()));
}

}  // namespace
}  // namespace trelvin::config
