#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sql/policy.hpp"
#include "testing/test_home.hpp"

namespace trelvin::sql {
namespace {

namespace fs = std::filesystem;

class PolicyFile : public testing::HomeTest {
protected:
    fs::path folder() const { return home_.root() / "ws"; }
    fs::path file() const { return folder() / ".trelvin" / "policy.toml"; }
    void write(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
};

TEST_F(PolicyFile, MissingFileIsTheDefaultPolicy) {
    fs::create_directories(folder());
    EXPECT_EQ(load_policy(folder()), Policy{});
}

TEST_F(PolicyFile, ReadsThePolicyTable) {
    write(
        "[other]\nx = 1\n\n[policy]\nrequire_where = true\nmax_rows = 500\nprotected_tables = [\"users\", "
        "\"payments\"]\nunknown = \"ignored\"\n");
    EXPECT_EQ(load_policy(folder()), (Policy{true, 500, {"users", "payments"}}));
}

TEST_F(PolicyFile, EachKeyIsOptional) {
    write("[policy]\nmax_rows = 0\n");
    EXPECT_EQ(load_policy(folder()), (Policy{false, 0, {}}));
    write("");
    EXPECT_EQ(load_policy(folder()), Policy{});
    write("[servers]\nname = \"x\"\n");
    EXPECT_EQ(load_policy(folder()), Policy{});
    write("policy = { protected_tables = [] }\n");
    EXPECT_EQ(load_policy(folder()), Policy{});
}

TEST_F(PolicyFile, ReadFailuresNameThePath) {
    fs::create_directories(file());  // a folder where the file should be
    EXPECT_EQ(load_policy(folder()).error(),
              file().string() + " cannot be read: Is a directory (os error 21)");
    fs::remove(file());
    write("[policy]\nprotected_tables = [\"\xff\"]\n");
    EXPECT_EQ(load_policy(folder()).error(),
              file().string() + " cannot be read: stream did not contain valid UTF-8");
    if (geteuid() != 0) {  // root reads anything
        write("[policy]\n");
        ::chmod(file().c_str(), 0);
        EXPECT_EQ(load_policy(folder()).error(),
                  file().string() + " cannot be read: Permission denied (os error 13)");
    }
}

struct InvalidCase {
    std::string text;
    std::string error;
};

TEST(ParsePolicy, RefusesWrongTypesWithLineAndColumn) {
    const std::vector<InvalidCase> cases = {
        {"[policy]\nmax_rows = -1\n",
         "p.toml is not a valid policy: invalid value for `policy.max_rows`: expected a non-negative "
         "integer, found "
         "-1 at line 2 column 12"},
        {"[policy]\nmax_rows = 1.5\n",
         "p.toml is not a valid policy: invalid type for `policy.max_rows`: expected a non-negative integer, "
         "found "
         "floating-point number at line 2 column 12"},
        {"[policy]\nrequire_where = \"yes\"\n",
         "p.toml is not a valid policy: invalid type for `policy.require_where`: expected a boolean, found "
         "string at "
         "line 2 column 17"},
        {"[policy]\nprotected_tables = [\"a\", 2]\n",
         "p.toml is not a valid policy: invalid type for `policy.protected_tables[1]`: expected a string, "
         "found "
         "integer at line 2 column 26"},
        {"[policy]\nprotected_tables = \"users\"\n",
         "p.toml is not a valid policy: invalid type for `policy.protected_tables`: expected an array of "
         "strings, "
         "found string at line 2 column 20"},
        {"policy = 3\n",
         "p.toml is not a valid policy: invalid type for `policy`: expected a table, found integer at line 1 "
         "column "
         "10"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_policy(c.text, "p.toml").error(), c.error) << c.text;

    // Syntax errors and repeated keys come from the TOML reader itself.
    for (const char* text :
         {"[policy]\nmax_rows = 1\nmax_rows = 2\n", "[policy\n", "[policy]\nrequire_where = \n"}) {
        auto r = parse_policy(text, "p.toml");
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().starts_with("p.toml is not a valid policy: ")) << r.error();
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
}

TEST(MergePolicies, TakesTheStricterOfBoth) {
    Policy a{false, 100, {"Users"}};
    Policy b{true, 50, {"users", "orders"}};
    EXPECT_EQ(merge_policies(a, b), (Policy{true, 50, {"Users", "orders"}}));
    EXPECT_EQ(merge_policies(Policy{false, 100, {}}, Policy{}), (Policy{false, 100, {}}));
    EXPECT_EQ(merge_policies(Policy{}, Policy{false, 7, {}}).max_rows, 7u);
    // First's own duplicates stay; second's are folded.
    EXPECT_EQ(merge_policies(Policy{false, {}, {"a", "A"}}, Policy{}).protected_tables,
              (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(merge_policies(Policy{}, Policy{false, {}, {"t", "T", "u"}}).protected_tables,
              (std::vector<std::string>{"t", "u"}));
    // Only ASCII letters fold.
    EXPECT_EQ(merge_policies(Policy{false, {}, {"Ü"}}, Policy{false, {}, {"ü"}}).protected_tables,
              (std::vector<std::string>{"Ü", "ü"}));
}

TEST(PolicyToToml, WritesWhatParsePolicyReads) {
    Policy p{true, 500, {"users", "we\"ird\\name"}};
    const std::string text = policy_to_toml(p);
    EXPECT_EQ(text,
              "[policy]\nrequire_where = true\nmax_rows = 500\nprotected_tables = [\"users\", "
              "\"we\\\"ird\\\\name\"]\n");
    EXPECT_EQ(parse_policy(text, "x"), p);
    EXPECT_EQ(policy_to_toml(Policy{}), "[policy]\nrequire_where = false\nprotected_tables = []\n");
}

}  // namespace
}  // namespace trelvin::sql
