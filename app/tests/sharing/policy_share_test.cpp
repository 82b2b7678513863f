// Shared database policies: the reader, the export, the rule comparison,
// the preview token and imports that write only after confirmation and
// only to the repository's real .trelvin folder.
#include "sharing/policy_share.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sharing = trelvin::app::sharing;
using trelvin::sql::Policy;
using trelvin::testing::slurp;
using trelvin::testing::spit;

Policy policy(bool require_where, std::optional<std::uint64_t> max_rows, std::vector<std::string> tables) {
    return Policy{require_where, max_rows, std::move(tables)};
}

TEST(ParseSharedPolicy, ReadsOnlyThePolicyTable) {
    EXPECT_EQ(sharing::parse_shared_policy(
                  "format = 1\nother = \"x\"\n[policy]\nmax_rows = 7\nmore = 2\n[else]\na = 1\n"),
              policy(false, 7, {}));
    EXPECT_EQ(
        sharing::parse_shared_policy("[policy]\nrequire_where = true\nprotected_tables = [\"a\", \"b\"]\n"),
        policy(true, std::nullopt, {"a", "b"}));
    EXPECT_EQ(sharing::parse_shared_policy("format = 1\n").error(),
              "Not a shared policy: it has no [policy] table.");
    const std::vector<std::string> bad = {"[policy\n", "[policy]\nmax_rows = -1\n",
                                          "[policy]\nrequire_where = 1\n", "policy = 3\n"};
    for (const auto& text : bad) {
        auto parsed = sharing::parse_shared_policy(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with("Not a shared policy: ")) << parsed.error();
        EXPECT_GT(parsed.error().size(), std::string_view("Not a shared policy: ").size());
    }
    std::string big = "[policy]\nmax_rows = 1\n#";
    big += std::string(65536 - big.size(), 'x');
    EXPECT_TRUE(sharing::parse_shared_policy(big));
    EXPECT_EQ(sharing::parse_shared_policy(big + "x").error(),
              "That file is larger than 64 KB, too big to import.");
}

TEST(SharePolicy, TheFileLayout) {
    auto out = sharing::share_policy(policy(true, 500, {"users"}), "1.2.3", "", {});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(
        out->text,
        "# Shared from Trelvin 1.2.3.\n"
        "# Import it from Settings \xE2\x80\xBA Safety & spend. You see every rule it loosens before it "
        "replaces a repo's policy.\n"
        "format = 1\n\n[policy]\nrequire_where = true\nmax_rows = 500\nprotected_tables = [\"users\"]\n");
    EXPECT_EQ(out->file, "trelvin-policy.toml");
    EXPECT_TRUE(out->changes.empty());

    EXPECT_EQ(sharing::share_policy(Policy{}, "1.2.3", "", {}).error(),
              "This folder's .trelvin/policy.toml has no rules to share.");
    auto limit_only = sharing::share_policy(policy(false, 9, {}), "1.2.3", "", {});
    ASSERT_TRUE(limit_only);
    EXPECT_TRUE(
        limit_only->text.ends_with("[policy]\nrequire_where = false\nmax_rows = 9\nprotected_tables = []\n"));
}

TEST(SharePolicy, TableNamesAreScrubbed) {
    auto out = sharing::share_policy(policy(false, std::nullopt, {"acme_prod", "\"odd\"\\name"}), "1.2.3", "",
                                     {{"acme_prod", "database"}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(sharing::parse_shared_policy(out->text),
              policy(false, std::nullopt, {"{{fill: database}}", "\"odd\"\\name"}));
    ASSERT_EQ(out->changes.size(), 1u);
    EXPECT_EQ(out->changes[0].field, "protected_tables");
    EXPECT_FALSE(out->changes[0].step);
}

TEST(PolicyChanges, Rules) {
    using trelvin::json::ordered_json;
    struct Case {
        Policy current, imported;
        std::vector<sharing::PolicyChange> changes;
    };
    const std::vector<Case> cases = {
        {policy(true, {}, {}), policy(false, {}, {}), {{"require_where", {}, true, false, true}}},
        {policy(false, {}, {}), policy(true, {}, {}), {{"require_where", {}, false, true, false}}},
        {policy(false, 100, {}), policy(false, 500, {}), {{"max_rows", {}, 100, 500, true}}},
        {policy(false, 100, {}), policy(false, 50, {}), {{"max_rows", {}, 100, 50, false}}},
        {policy(false, 100, {}), policy(false, {}, {}), {{"max_rows", {}, 100, nullptr, true}}},
        {policy(false, {}, {}), policy(false, 100, {}), {{"max_rows", {}, nullptr, 100, false}}},
        {policy(false, 100, {}), policy(false, 100, {}), {}},
        {policy(false, {}, {"Users"}), policy(false, {}, {"users"}), {}},
        {policy(false, {}, {"users"}),
         policy(false, {}, {}),
         {{"protected_tables", "users", true, false, true}}},
        {policy(false, {}, {"a", "b"}),
         policy(false, {}, {"c", "B", "c"}),
         {{"protected_tables", "a", true, false, true},
          {"protected_tables", "c", false, true, false},
          {"protected_tables", "c", false, true, false}}},
        {policy(true, 10, {"x"}),
         policy(false, 20, {"y"}),
         {{"require_where", {}, true, false, true},
          {"max_rows", {}, 10, 20, true},
          {"protected_tables", "x", true, false, true},
          {"protected_tables", "y", false, true, false}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(sharing::policy_changes(cases[i].current, cases[i].imported), cases[i].changes)
            << "case " << i;
}

TEST(PolicyJson, Forms) {
    EXPECT_EQ(sharing::policy_to_value(policy(true, 5, {"a"})).dump(),
              R"({"require_where":true,"max_rows":5,"protected_tables":["a"]})");
    EXPECT_EQ(sharing::policy_to_value(Policy{}).dump(), R"({"require_where":false,"protected_tables":[]})");
    EXPECT_EQ(sharing::policy_change_to_value({"max_rows", {}, 100, nullptr, true}).dump(),
              R"({"rule":"max_rows","table":null,"was":100,"now":null,"loosens":true})");
    EXPECT_EQ(sharing::policy_change_to_value({"protected_tables", "t", false, true, false}).dump(),
              R"({"rule":"protected_tables","table":"t","was":false,"now":true,"loosens":false})");
}

TEST(PolicyToken, EveryPartCounts) {
    const std::string token = sharing::policy_token("/r", std::string("[policy]\n"), "shared");
    ASSERT_EQ(token.size(), 64u);
    EXPECT_TRUE(token.find_first_not_of("0123456789abcdef") == std::string::npos);
    EXPECT_EQ(token, sharing::policy_token("/r", std::string("[policy]\n"), "shared"));
    const std::vector<std::string> others = {
        sharing::policy_token("/s", std::string("[policy]\n"), "shared"),
        sharing::policy_token("/r", std::string("[policy]\n "), "shared"),
        sharing::policy_token("/r", std::string("[policy]\n"), "shared "),
        sharing::policy_token("/r", std::nullopt, "shared"),
        sharing::policy_token("/r", std::string(), "shared"),
        // Lengths keep the parts apart.
        sharing::policy_token("/r[", std::string("policy]\n"), "shared"),
    };
    for (const auto& other : others) EXPECT_NE(other, token);
    EXPECT_NE(others[3], others[4]);
}

class ImportPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        old_umask_ = ::umask(022);
        repo_ = dir_.path() / "repo";
        fs::create_directories(repo_);
        target_ = repo_ / ".trelvin" / "policy.toml";
    }
    void TearDown() override { ::umask(old_umask_); }

    static std::string shared(const Policy& p) { return sharing::share_policy(p, "0.9.0", "", {})->text; }

    std::string token_for(const std::string& text) {
        auto preview = sharing::preview_policy(repo_, text, sharing::read_file_bytes);
        EXPECT_TRUE(preview) << preview.error();
        return preview ? preview->token : std::string();
    }

    std::expected<void, std::string> import(const std::string& text, bool confirmed) {
        return sharing::import_policy(repo_, text, token_for(text), confirmed, "1.2.3");
    }

    void write_current(const std::string& text) {
        fs::create_directories(target_.parent_path());
        spit(target_, text);
    }

    trelvin::testing::TempDir dir_;
    fs::path repo_, target_;
    mode_t old_umask_ = 0;
};

TEST_F(ImportPolicy, LooseningNeedsConfirmation) {
    const std::string current = "[policy]\nrequire_where = true\nmax_rows = 100\n";
    write_current(current);
    const std::string looser = shared(policy(false, 100, {}));
    auto preview = sharing::preview_policy(repo_, looser, sharing::read_file_bytes);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->current, policy(true, 100, {}));
    EXPECT_EQ(preview->changes.size(), 1u);

    EXPECT_EQ(import(looser, false).error(),
              "This policy allows more than the repo's current one. Confirm each loosened rule first.");
    EXPECT_EQ(slurp(target_), current);
    ASSERT_TRUE(import(looser, true));
    EXPECT_EQ(slurp(target_),
              "# Imported in Trelvin 1.2.3 from a shared file.\n[policy]\nrequire_where = false\n"
              "max_rows = 100\nprotected_tables = []\n");
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(trelvin::sql::load_policy(repo_), policy(false, 100, {}));
    // Only the file itself is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()), 1);

    // Tightening needs no confirmation.
    EXPECT_TRUE(import(shared(policy(true, 50, {"users"})), false));
    EXPECT_EQ(trelvin::sql::load_policy(repo_), policy(true, 50, {"users"}));
}

TEST_F(ImportPolicy, RepositoryWithoutTrelvinGetsFolderAndFile) {
    ::umask(027);
    ASSERT_TRUE(import(shared(policy(false, 10, {})), false));
    EXPECT_TRUE(slurp(target_).starts_with("# Imported in Trelvin 1.2.3 from a shared file.\n[policy]\n"));
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(target_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(ImportPolicy, StaleOrMissingTokenRefuses) {
    const std::string changed =
        "The repo's policy or the file changed since the preview. Check the new preview.";
    write_current("[policy]\nmax_rows = 100\n");
    const std::string text = shared(policy(true, 100, {}));
    const std::string token = token_for(text);
    EXPECT_EQ(sharing::import_policy(repo_, text, "", true, "1.2.3").error(), changed);
    write_current("[policy]\nmax_rows = 100\n# edited\n");
    EXPECT_EQ(sharing::import_policy(repo_, text, token, true, "1.2.3").error(), changed);
    EXPECT_EQ(sharing::import_policy(repo_, text + "\n", token_for(text), true, "1.2.3").error(), changed);
    EXPECT_EQ(slurp(target_), "[policy]\nmax_rows = 100\n# edited\n");
    EXPECT_TRUE(sharing::import_policy(repo_, text, token_for(text), false, "1.2.3"));
}

TEST_F(ImportPolicy, PlaceholderTableBlocks) {
    const std::string text = shared(policy(true, {}, {"{{fill: database}}"}));
    EXPECT_EQ(import(text, true).error(), "Fill in every {{fill: \xE2\x80\xA6}} in protected_tables first.");
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(ImportPolicy, HardLinkedPolicyIsKept) {
    const std::string current = "[policy]\nmax_rows = 100\n";
    write_current(current);
    ASSERT_EQ(::link(target_.c_str(), (dir_.path() / "elsewhere.toml").c_str()), 0);
    EXPECT_EQ(import(shared(policy(true, 10, {})), false).error(),
              "This repo's policy.toml is hard-linked elsewhere; Trelvin will not replace it.");
    EXPECT_EQ(slurp(target_), current);
    EXPECT_EQ(slurp(dir_.path() / "elsewhere.toml"), current);
}

TEST_F(ImportPolicy, LinksAreRefused) {
    const std::string before =
        ".trelvin or its policy.toml is a link here; Trelvin writes only to the real folder.";
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, repo_ / ".trelvin");
    EXPECT_EQ(import(shared(policy(true, 10, {})), false).error(), before);
    EXPECT_TRUE(fs::is_empty(outside));

    fs::remove(repo_ / ".trelvin");
    fs::create_directories(repo_ / ".trelvin");
    spit(outside / "real.toml", "[policy]\n");
    fs::create_symlink(outside / "real.toml", target_);
    EXPECT_EQ(import(shared(policy(true, 10, {})), false).error(), before);
    EXPECT_EQ(slurp(outside / "real.toml"), "[policy]\n");
}

TEST(ReadFileBytes, ErrorsAreTheSystems) {
    trelvin::testing::TempDir dir;
    EXPECT_EQ(sharing::read_file_bytes(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(sharing::read_file_bytes(dir.path()).error(), std::errc::is_a_directory);
    spit(dir.path() / "f", std::string("a\0b", 3));
    EXPECT_EQ(sharing::read_file_bytes(dir.path() / "f"), std::string("a\0b", 3));
}

}  // namespace
