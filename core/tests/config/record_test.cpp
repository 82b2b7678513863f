/*
 * Checks how TOML text becomes a Config: which values are read, which defaults fill the gaps, and
 * how faults are reported. Most tests pass text to parse_config(), often through parsed(), and
 * compare whole sections with expected aggregates, so the order of the fields in each initializer
 * matters. The parameterized ConfigFaults suite pairs one faulty text with the place and cause its
 * error must give. The ConfigFile tests at the end use load_config_file() on a real file in a test
 * home. TRELVIN_BASE_URL supplies the default service address, so tests that compare it set or
 * clear the variable first.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/config.hpp"
#include "paths/paths.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::config {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::slurp;

fs::path fixture(const char* name) {
    return trelvin::testing::source_path("core/tests/fixtures") / "config" / name;
}

// For texts that should parse. A failure is recorded without stopping the test, and the default
// Config returned then makes the caller's comparisons run on a real object.
Config parsed(std::string_view text) {
    auto c = parse_config(text);
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    return c ? *c : Config{};
}

TEST(ConfigRecord, FullSampleReadsEveryValue) {
    // Cleared so that a value in the developer's environment cannot take part in the result.
    ScopedEnv base("TRELVIN_BASE_URL", std::nullopt);
    Config c = parsed(slurp(fixture("full.toml")));

    EXPECT_EQ(c.api, (ApiConfig{"https://models.example.test", "claude-opus-5"}));
    ConnectionConfig prod{sql::Driver::postgres,
                          "db.example.test",
                          5432,
                          "app",
                          "ada",
                          true,
                          SshConfig{"bastion.example.test", 2222, "jump"},
                          SslMode::VerifyCa};
    ConnectionConfig notes{sql::Driver::sqlite, {}, {}, "/home/ada/notes.db", {}, false, {}, {}};
    EXPECT_EQ(c.connections, (ConnectionMap{{"Notes", notes}, {"prod", prod}}));
    // The three leading flags are each the opposite of their defaults (true, false, true), so a
    // key that was skipped would be noticed.
    EXPECT_EQ(c.shell, (ShellConfig{false, true, false, "make check", {"git", "ls"}, {"rm"}}));
    // The two blanks are kept: strings are not trimmed on reading.
    EXPECT_EQ(c.github, (GithubConfig{"  ", "my-app"}));
    EXPECT_EQ(c.agents, (AgentsConfig{{"reviewer", "planner"}, {"planner"}}));
    EXPECT_EQ(c.budget, (BudgetConfig{200000, 1000000, 16}));
    // Lists come through unchanged: the trailing slash, the relative path and the repeated pdf all
    // remain. Removing duplicates is no part of parsing.
    EXPECT_EQ(c.skills, (SkillsConfig{{"/home/ada/skills/", "relative/skills"}, {"pdf", "pdf"}}));
    EXPECT_EQ(c.style, (StyleConfig{true, false}));
    EXPECT_EQ(c.policy, (sql::Policy{true, 500, {"users"}}));
    EXPECT_EQ(c.acp,
              (AcpAgents{
                  {"claude", {"npx", {"-y", "@example/claude code"}, "Claude", {{"A", "1"}, {"B", "2"}}}},
                  {"zeta", {"zeta-agent", {}, {}, {}}},
              }));
    EXPECT_EQ(c.tools, (std::vector<std::string>{"Read", "bash", "web_search"}));
    EXPECT_EQ(c.mcp, (McpConfig{false,
                                {{"fs", {"mcp-fs", {"--root", "/home/ada"}, {}, true}},
                                 {"web", {"", {}, "http://127.0.0.1:7000/mcp", false}}}}));
}

TEST(ConfigRecord, EmptyDocumentGivesEveryDefault) {
    ScopedEnv base("TRELVIN_BASE_URL", std::nullopt);
    Config c = parsed("");
    EXPECT_EQ(c, default_config());
    // With the variable cleared, the base address falls back to the built-in constant.
    EXPECT_EQ(c.api, (ApiConfig{std::string(paths::kDefaultServiceBaseUrl), "claude-sonnet-5"}));
    EXPECT_TRUE(c.connections.empty());
    EXPECT_EQ(c.shell, (ShellConfig{true, false, true, std::nullopt, {}, {}}));
    EXPECT_EQ(c.github, (GithubConfig{}));
    EXPECT_EQ(c.agents, (AgentsConfig{}));
    EXPECT_EQ(c.budget, (BudgetConfig{0, 0, 0}));
    EXPECT_EQ(c.skills, (SkillsConfig{}));
    EXPECT_EQ(c.style, (StyleConfig{false, false}));
    EXPECT_EQ(c.policy, sql::Policy{});
    EXPECT_TRUE(c.acp.empty());
    // A missing tools key reads as no list at all, which is kept apart from an empty list.
    EXPECT_EQ(c.tools, std::nullopt);
    EXPECT_EQ(c.mcp, (McpConfig{true, {}}));
}

// A config that sets a few keys in each section: the rest keeps its default.
TEST(ConfigRecord, PartialSectionsKeepTheirOtherDefaults) {
    ScopedEnv base("TRELVIN_BASE_URL", "http://127.0.0.1:9000");
    Config c = parsed(
        "# mostly defaults\n"
        "[api]\nmodel = \"m\"\n"
        "[budget]\nday_tokens = 5\n"
        "[shell]\nread_only = true\n"
        "[style]\nlean = true\n"
        "[mcp]\nshare_tools = false\n"
        "[acp.x]\ncommand = \"x\"\n"
        "[mcp.servers.empty]\n"
        "[skills]\n"
        "[policy]\n");
    // Only model is given, so base_url comes from the environment variable set above.
    EXPECT_EQ(c.api, (ApiConfig{"http://127.0.0.1:9000", "m"}));
    // The fields that are not mentioned stay 0; day_tokens is the third one, after message_tokens
    // and one more.
    EXPECT_EQ(c.budget, (BudgetConfig{0, 0, 5}));
    EXPECT_EQ(c.shell, (ShellConfig{true, true, true, std::nullopt, {}, {}}));
    EXPECT_EQ(c.style, (StyleConfig{false, true}));
    EXPECT_EQ(c.acp.at("x"), (AcpAgentConfig{"x", {}, std::nullopt, {}}));
    // A header with no keys under it still makes an entry. All its fields are defaults, including
    // enabled, which is true.
    EXPECT_EQ(c.mcp, (McpConfig{false, {{"empty", McpServerConfig{"", {}, std::nullopt, true}}}}));
    EXPECT_EQ(c.skills, SkillsConfig{});
    EXPECT_EQ(c.policy, sql::Policy{});
    EXPECT_EQ(c.tools, std::nullopt);
}

TEST(ConfigRecord, ValuesAreTakenAsWritten) {
    ScopedEnv base("TRELVIN_BASE_URL", "http://127.0.0.1:9000");
    EXPECT_EQ(parsed("[api]\nbase_url = \"\"\n").api.base_url, "");
    // An empty array gives a list with no entries. The comparison would fail for an absent
    // optional, so this differs from leaving tools out.
    EXPECT_EQ(parsed("tools = []\n").tools, std::vector<std::string>{});
    // An inline table reads the same as a [api] section, and the missing base_url is still filled
    // from the environment.
    EXPECT_EQ(parsed("api = { model = \"inline\" }\n").api, (ApiConfig{"http://127.0.0.1:9000", "inline"}));
    // Dotted keys make tables too.
    EXPECT_EQ(parsed("style.terse = true\n").style, (StyleConfig{true, false}));
}

TEST(ConfigRecord, RecordsWrittenAsArraysAreReadByPosition) {
    ScopedEnv base("TRELVIN_BASE_URL", "u0");
    // The first element is base_url and the second is model. The "u" in the file wins over "u0"
    // from the environment.
    EXPECT_EQ(parsed("api = [\"u\", \"m\"]\n").api, (ApiConfig{"u", "m"}));
    // A short array leaves the remaining fields at their defaults, so an empty one gives the
    // environment's address and the default model.
    EXPECT_EQ(parsed("api = []\n").api, (ApiConfig{"u0", "claude-sonnet-5"}));
    // Budget has three fields. Elements past the third are ignored whatever their type, so 4 and
    // "extra" cause no error.
    EXPECT_EQ(parsed("budget = [1, 2, 3, 4, \"extra\"]\n").budget, (BudgetConfig{1, 2, 3}));
    // The omitted name and env take their defaults, but command has none: an empty array for an
    // agent is among the faults in the table further down.
    EXPECT_EQ(parsed("[acp]\nx = [\"cmd\", [\"a b\"]]\n").acp.at("x"),
              (AcpAgentConfig{"cmd", {"a b"}, {}, {}}));
    EXPECT_EQ(parsed("mcp = [false]\n").mcp, (McpConfig{false, {}}));
}

TEST(ConfigRecord, PersonNamedTablesAreOrderedByTheKeysBytes) {
    Config c = parsed(
        "[acp.b]\ncommand = \"1\"\n[acp.a]\ncommand = \"2\"\n[acp.B]\ncommand = \"3\"\n"
        "[acp.\"\xC3\xA9\"]\ncommand = \"4\"\n[acp.\"\"]\ncommand = \"5\"\n");
    std::vector<std::string> keys;
    for (const auto& [k, v] : c.acp) keys.push_back(k);
    // The order is by byte value, not by alphabet or position in the file: B is 0x42, a is 0x61, b
    // is 0x62, and the accented letter starts with 0xC3, above all ASCII. The empty key is valid
    // and sorts first.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "b", "\xC3\xA9"}));
}

TEST(ConfigRecord, UnknownKeysAreSkippedAtEveryLevelWhateverTheyHold) {
    // Values under unknown keys are not checked for type, so a date, nested tables or a number as
    // password pass. The key env = 5 is ignored for an mcp server, which has no such field, while
    // a wrong env in an acp entry is a fault.
    Config c = parsed(
        "unknown = { deep = [1, { x = 2 }] }\n"
        "[[also_unknown]]\nv = 1979-05-27\n"
        "[api]\nextra = 1\n"
        "[mcp]\nother = []\n[mcp.servers.s]\nenv = 5\n"
        "[connections.c]\ndriver = \"duckdb\"\ndatabase = \"d\"\npassword = 1\n[connections.c.ssh]\nhost = "
        "\"h\"\n"
        "key = 3\n");
    EXPECT_EQ(c.mcp.servers.at("s"), McpServerConfig{});
    EXPECT_EQ(c.connections.at("c").ssh, (SshConfig{"h", {}, {}}));
}

TEST(ConfigRecord, BomAndCrlfFilesRead) {
    // The three bytes of the UTF-8 byte order mark come before the comment. They must be skipped,
    // and "\r\n" accepted as a line end, for the section to be found.
    Config c = parsed("\xEF\xBB\xBF# settings\r\n[style]\r\nterse = true\r\n");
    EXPECT_TRUE(c.style.terse);
}

// One faulty text with the place and cause that its error must report. Line and column count from
// 1.
struct Fault {
    const char* text;
    std::size_t line;
    std::size_t column;
    const char* cause;
};

class ConfigFaults : public ::testing::TestWithParam<Fault> {};

// The message starts with the place and ends with the reader's text.
TEST_P(ConfigFaults, FailTheWholeReadWithThePlaceAndTheReadersText) {
    const Fault& f = GetParam();
    auto c = parse_config(f.text);
    ASSERT_FALSE(c) << f.text;
    EXPECT_EQ(c.error().kind(), CoreError::Kind::Config);
    const std::string& m = c.error().text();
    EXPECT_TRUE(m.starts_with(fmt::format("TOML parse error at line {}, column {}\n", f.line, f.column)))
        << m;
    // The cause is compared as the whole last line of the message. The lines between the place and
    // the cause are left to the caret test.
    EXPECT_TRUE(m.ends_with(fmt::format("\n{}\n", f.cause))) << m;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigFaults,
    ::testing::Values(
        Fault{"api = 5\n", 1, 7, "invalid type: integer `5`, expected struct ApiConfig"},
        Fault{"github = 1.5\n", 1, 10, "invalid type: floating point `1.5`, expected struct GithubConfig"},
        Fault{"agents = true\n", 1, 10, "invalid type: boolean `true`, expected struct AgentsConfig"},
        Fault{"budget = \"x\"\n", 1, 10, "invalid type: string \"x\", expected struct BudgetConfig"},
        Fault{"shell = 1\n", 1, 9, "invalid type: integer `1`, expected struct ShellConfig"},
        Fault{"skills = 1\n", 1, 10, "invalid type: integer `1`, expected struct SkillsConfig"},
        Fault{"style = 1\n", 1, 9, "invalid type: integer `1`, expected struct StyleConfig"},
        Fault{"mcp = true\n", 1, 7, "invalid type: boolean `true`, expected struct McpConfig"},
        Fault{"[api]\nmodel = 5\n", 2, 9, "invalid type: integer `5`, expected a string"},
        Fault{"[budget]\nmessage_tokens = -1\n", 2, 18, "invalid value: integer `-1`, expected u64"},
        Fault{"[budget]\nday_tokens = 1.5\n", 2, 14, "invalid type: floating point `1.5`, expected u64"},
        Fault{"[budget]\nday_tokens = \"100\"\n", 2, 14, "invalid type: string \"100\", expected u64"},
        Fault{"[budget]\nday_tokens = 1979-05-27\n", 2, 14, "invalid type: date `1979-05-27`, expected u64"},
        Fault{"[github]\nclient_id = 5\n", 2, 13, "invalid type: integer `5`, expected a string"},
        Fault{"tools = \"read\"\n", 1, 9, "invalid type: string \"read\", expected a sequence"},
        Fault{"[agents]\nallow = [\"a\", 1]\n", 2, 15, "invalid type: integer `1`, expected a string"},
        Fault{"[shell]\nenabled = \"yes\"\n", 2, 11, "invalid type: string \"yes\", expected a boolean"},
        Fault{"[shell]\ndeny = \"rm\"\n", 2, 8, "invalid type: string \"rm\", expected a sequence"},
        Fault{"[skills]\nroots = [1]\n", 2, 10, "invalid type: integer `1`, expected path string"},
        Fault{"[style]\nterse = \"true\"\n", 2, 9, "invalid type: string \"true\", expected a boolean"},
        Fault{"acp = 1\n", 1, 7, "invalid type: integer `1`, expected a map"},
        Fault{"[acp.x]\nargs = []\n", 1, 1, "missing field `command`"},
        Fault{"[acp]\nx = []\n", 2, 5, "invalid length 0, expected struct AcpAgentConfig with 4 elements"},
        Fault{"[acp]\nx = \"npx\"\n", 2, 5, "invalid type: string \"npx\", expected struct AcpAgentConfig"},
        Fault{"[acp.x]\ncommand = \"a\"\nargs = \"b\"\n", 3, 8,
              "invalid type: string \"b\", expected a sequence"},
        Fault{"[acp.x]\ncommand = \"a\"\n[acp.x.env]\nK = 1\n", 4, 5,
              "invalid type: integer `1`, expected a string"},
        Fault{"[acp.x]\ncommand = \"a\"\nenv = [\"K=1\"]\n", 3, 7, "invalid type: sequence, expected a map"},
        Fault{"[mcp]\nservers = 1\n", 2, 11, "invalid type: integer `1`, expected a map"},
        Fault{"[mcp.servers]\ns = 1\n", 2, 5, "invalid type: integer `1`, expected struct McpServerConfig"},
        Fault{"[mcp.servers.s]\nenabled = \"true\"\n", 2, 11,
              "invalid type: string \"true\", expected a boolean"},
        Fault{"connections = []\n", 1, 15, "invalid type: sequence, expected a map"},
        Fault{"[connections.a]\ndriver = \"sqlite\"\n", 1, 1, "missing field `database`"},
        Fault{"[connections.a]\ndatabase = \"x\"\ndriver = \"postgresql\"\n", 3, 10,
              "unknown variant `postgresql`, expected one of `postgres`, `mysql`, `sqlite`, `duckdb`"},
        Fault{"[connections.a]\ndriver = 5\ndatabase = \"x\"\n", 2, 10,
              "invalid type: integer `5`, expected string or map"},
        Fault{"[connections.a]\ndriver = \"mysql\"\ndatabase = \"x\"\nport = 70000\n", 4, 8,
              "invalid value: integer `70000`, expected u16"},
        Fault{"[connections.a]\ndriver = \"mysql\"\ndatabase = \"x\"\nssl = \"verify_ca\"\n", 4, 7,
              "unknown variant `verify_ca`, expected one of `disable`, `prefer`, `require`, `verify`, "
              "`verify-ca`"},
        Fault{"[connections.a]\ndriver = \"mysql\"\ndatabase = \"x\"\n[connections.a.ssh]\nuser = \"u\"\n", 4,
              1, "missing field `host`"},
        Fault{"[connections]\na = [\"sqlite\"]\n", 2, 5,
              "invalid length 1, expected struct ConnectionConfig with 8 elements"},
        Fault{"[policy]\nmax_rows = -1\n", 2, 12,
              "invalid value for `policy.max_rows`: expected a non-negative integer, found -1"},
        Fault{"[policy]\nrequire_where = \"yes\"\n", 2, 17,
              "invalid type for `policy.require_where`: expected a boolean, found string"}));

TEST(ConfigRecord, TheFirstFaultInTheFileIsTheOneReported) {
    // toml++ keeps keys in byte order; the report follows the text.
    auto c = parse_config("[style]\nterse = 1\n[api]\nmodel = 2\n");
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().text().starts_with("TOML parse error at line 2, column 9\n")) << c.error().text();
}

TEST(ConfigRecord, FaultShowsTheOffendingLineWithACaret) {
    auto c = parse_config("# budget\n[budget]\nday_tokens = -5\n");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(),
              "config error: TOML parse error at line 3, column 14\n"
              "  |\n"
              "3 | day_tokens = -5\n"
              "  |              ^\n"
              "invalid value: integer `-5`, expected u64\n");
}

TEST(ConfigRecord, SyntaxErrorNamesItsLine) {
    auto c = parse_config("a = 1\r\nb = 2\r\nc = = 3\r\n");
    ASSERT_FALSE(c);
    const std::string& m = c.error().text();
    // The column is left open, because the exact spot of a syntax error is chosen by the TOML
    // reader.
    EXPECT_TRUE(m.starts_with("TOML parse error at line 3, column ")) << m;
    // The quoted line ends directly after the 3: the "\r" of the file must not leak into the
    // message.
    EXPECT_NE(m.find("\n3 | c = = 3\n"), std::string::npos) << m;
}

TEST(ConfigRecord, KeyGivenTwiceIsRefusedByTheTomlReader) {
    auto c = parse_config("[api]\nmodel = \"a\"\nmodel = \"b\"\n");
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().text().starts_with("TOML parse error at line 3, column ")) << c.error().text();
}

class ConfigFile : public testing::HomeTest {};

TEST_F(ConfigFile, MissingFileGivesTheDefaults) {
    ScopedEnv base("TRELVIN_BASE_URL", "http://127.0.0.1:1");
    auto c = load_config_file();
    ASSERT_TRUE(c) << c.error().message();
    // A missing file is no error. It gives the same result as an empty document, and reading
    // creates neither the file nor its folder.
    EXPECT_EQ(*c, default_config());
    EXPECT_EQ(c->api.base_url, "http://127.0.0.1:1");
    EXPECT_FALSE(fs::exists(paths::config_dir()));
}

TEST_F(ConfigFile, ReadsTheFileAsItIsNow) {
    fs::create_directories(paths::config_dir());
    std::ofstream(config_file(), std::ios::binary) << "[style]\nterse = true\n";
    EXPECT_TRUE(load_config_file()->style.terse);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next load. That load must see the new text, so a result cached from the
    // first read would fail here.
    std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << "[style]\nterse = false\n";
    EXPECT_FALSE(load_config_file()->style.terse);
}

TEST_F(ConfigFile, BytesThatAreNotUtf8AreAnIoError) {
    fs::create_directories(paths::config_dir());
    // The byte 0xFF can never occur in UTF-8. The failure has kind Io, unlike the Config kind of
    // parse faults, so callers can tell unreadable bytes from bad settings.
    std::ofstream(config_file(), std::ios::binary) << "model = \"\xFF\"\n";
    auto c = load_config_file();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), CoreError::Kind::Io);
}

}  // namespace
}  // namespace trelvin::config
