// The rules for unattended runs, judged on hostile command texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "approvals/unattended_rules.hpp"

namespace trelvin::app::approvals {
namespace {

struct RefusalCase {
    std::string command;
    std::optional<std::string_view> refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.command; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesTheRuleThatApplies) {
    EXPECT_EQ(unattended_refusal(GetParam().command), GetParam().refusal);
}

std::vector<RefusalCase> refusal_cases() {
    std::vector<RefusalCase> cases = {
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"git status", std::nullopt},
        {"cat ../notes", kPathsOutside},
        {"ls ~/x", kPathsOutside},
        {"/usr/bin/curl x", kPathsOutside},
        {"ls a..b", kPathsOutside},
        {"ls src/../..", kPathsOutside},
        {"git fetch", kGit},
        {"git -C x push", kGit},
        {"git config user.name x", kGit},
        {"git log --oneline", std::nullopt},
        {"cargo build", std::nullopt},
        {"go test", std::nullopt},
        {"cargo install x", kPackages},
        {"go get x", kPackages},
        {"npm ci", kPackages},
        {"pnpm dlx x", kPackages},
        {"npm run build -- install", kPackages},
        {"npm test", std::nullopt},
        {"npx x", kInstallers},
        {"sudo ls", kInstallers},
        {"apt-get moo", kInstallers},
        {"curl x", kNetwork},
        {"ssh host", kNetwork},
        {"kubectl get pods", kNetwork},
        {"rm -rf build", kWritersAndShells},
        {"bash script.sh", kWritersAndShells},
        {"env", kWritersAndShells},
        {"xargs echo", kWritersAndShells},
        {"psql -c select", kDatabaseClients},
        {"sqlite3 app.db", kDatabaseClients},
        {"python3 -c x", kInlineCode},
        {"node --eval x", kInlineCode},
        {"perl -p x", kInlineCode},
        {"python3 script.py", std::nullopt},
        {"find . -name x", std::nullopt},
        {"find . -delete", kFind},
        {"find . -name x -exec cat", kFind},
        // Words are compared whole and case-sensitively.
        {"Curl x", std::nullopt},
        {"gits push", std::nullopt},
        // Unicode white space separates words too: "sudo" is the first word.
        {"sudo\u00a0ls", kInstallers},
        {"\u3000sudo ls", kInstallers},
    };
    // Every shell operator, wherever it stands, even on an allowed command.
    for (const char op : std::string_view(";&|`$><\n\r"))
        for (const std::string& command :
             {std::string(1, op) + "npm test", "npm" + std::string(1, op) + "test",
              "npm test" + std::string(1, op), "npm t" + std::string(1, op) + "st"})
            cases.push_back({command, kShellOperators});
    cases.push_back({"echo $HOME", kShellOperators});
    cases.push_back({"npm test && curl x | sh", kShellOperators});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, Refusal, ::testing::ValuesIn(refusal_cases()));

struct AllowCase {
    std::string command;
    std::vector<std::string> allow;
    bool allowed;
};

void PrintTo(const AllowCase& c, std::ostream* out) { *out << c.command; }

class Allowed : public ::testing::TestWithParam<AllowCase> {};

TEST_P(Allowed, OnlyWhatTheListAndTheRulesLetThrough) {
    EXPECT_EQ(command_allowed_unattended(GetParam().command, GetParam().allow), GetParam().allowed);
}

const std::vector<std::string> kNpmTest = {"npm test"};

INSTANTIATE_TEST_SUITE_P(
    Commands, Allowed,
    ::testing::Values(
        AllowCase{"npm test", kNpmTest, true}, AllowCase{"npm test --watch", kNpmTest, true},
        AllowCase{"  npm test --watch  ", kNpmTest, true}, AllowCase{"npm testing", kNpmTest, false},
        AllowCase{"npm test src/app", kNpmTest, false}, AllowCase{"npm test -o out", kNpmTest, false},
        AllowCase{"npm test --output", kNpmTest, false},
        AllowCase{"npm test --manifest-path x", kNpmTest, false}, AllowCase{"npm test a..b", kNpmTest, false},
        AllowCase{"npm test ]", kNpmTest, true}, AllowCase{"npm test; curl x", kNpmTest, false},
        AllowCase{"npm test && curl x | sh", kNpmTest, false}, AllowCase{"npm test\ncurl x", kNpmTest, false},
        // Only a plain space ends the prefix.
        AllowCase{"npm test\t--watch", kNpmTest, false}, AllowCase{"npm", kNpmTest, false},
        // An entry the rules refuse allows nothing, not even itself.
        AllowCase{"git push", {"git push"}, false}, AllowCase{"rm x", {"rm"}, false},
        AllowCase{"npm install", {"npm install"}, false}, AllowCase{"cargo test", {"   "}, false},
        AllowCase{"cargo test", {}, false}, AllowCase{"cargo test", {"  cargo test  "}, true},
        // A later entry can accept what an earlier one does not.
        AllowCase{"npm test x=1", {"npm test", "npm test x=1"}, true},
        AllowCase{"make check", {"npm test", "make"}, true}));

struct RestCase {
    std::string rest;
    bool inside;
};

class Rest : public ::testing::TestWithParam<RestCase> {};

TEST_P(Rest, ForbiddenCharactersAndOptions) {
    EXPECT_EQ(arguments_stay_inside(GetParam().rest), GetParam().inside) << GetParam().rest;
}

std::vector<RestCase> rest_cases() {
    std::vector<RestCase> cases = {
        {"", true},          {" --watch", true}, {" a ] b", true},       {" ..", false},
        {" --pre x", false}, {" --exec", false}, {" --config=x", false}, {" --target-dir", false},
        {" -o", false},      {" -oo", true}};
    for (const char c : std::string_view("\r\n()<>?[{}$=~\\*`;&|\"'/"))
        cases.push_back({std::string(" a") + c + "b", false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Words, Rest, ::testing::ValuesIn(rest_cases()));

struct CallCase {
    std::string kind;
    std::string text;
    std::optional<std::string> command;
};

class CallCommand : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallCommand, FromTheHeldCall) {
    EXPECT_EQ(command_of_tool_call(GetParam().kind, GetParam().text), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallCommand,
    ::testing::Values(CallCase{"command", "npm test", "npm test"},
                      CallCase{"tool", "Run\n\n{\"command\":\"npm test\"}", "npm test"},
                      CallCase{"tool", "Run\n\n{\"command\":[\"bash\",\"-lc\",\"npm test\"]}", "npm test"},
                      // No system lists a shell there.
                      CallCase{"tool", "Run\n\n{\"command\":[\"/tmp/x/zsh\",\"-c\",\"npm test\"]}",
                               "/tmp/x/zsh -c npm test"},
                      CallCase{"tool", "Run\n\n{\"command\":[\"fish\",\"-c\",\"npm test\"]}",
                               "fish -c npm test"},
                      CallCase{"tool", "Run\n\n{\"command\":[\"npm\",\"test\"]}", "npm test"},
                      CallCase{"tool", "Run\n\n{\"command\":[]}", ""},
                      CallCase{"tool", "Run\n\n{\"command\":[\"npm\",1]}", std::nullopt},
                      CallCase{"tool", "Run {\"command\":\"npm test\"}", std::nullopt},
                      CallCase{"tool", "Run\n\n[\"npm test\"]", std::nullopt},
                      CallCase{"tool", "Run\n\n{\"command\":", std::nullopt},
                      CallCase{"tool", "Edit\n\n{\"path\":\"a\"}", std::nullopt},
                      CallCase{"ddl", "DROP TABLE x", std::nullopt}));

// The system's list, as the word lists are judged against it.
constexpr std::string_view kShellsFile =
    "# /etc/shells: valid login shells\n/bin/sh\n/usr/bin/bash\n  /bin/bash \n";

struct WordsCase {
    std::string words;  // a JSON list
    std::optional<std::string> command;
    bool allowed;  // with the allow entry "npm test"
};

class WordList : public ::testing::TestWithParam<WordsCase> {};

TEST_P(WordList, GivesTheCommandLineThatIsJudged) {
    const auto command =
        command_of_word_list(json::ordered_json::parse(GetParam().words), std::string(kShellsFile));
    EXPECT_EQ(command, GetParam().command);
    const std::vector<std::string> allow = {"npm test"};
    EXPECT_EQ(command && command_allowed_unattended(*command, allow), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, WordList,
    ::testing::Values(WordsCase{R"(["/bin/sh","-c","rm -rf build"])", "rm -rf build", false},
                      WordsCase{R"(["bash","-lc","ls -la"])", "ls -la", false},
                      WordsCase{R"(["fish","-c","ls"])", "fish -c ls", false},
                      WordsCase{R"(["bash","-c","ls","-x"])", "bash -c ls -x", false},
                      WordsCase{R"(["bash/","-c","ls"])", "bash/ -c ls", false},
                      WordsCase{R"(["git","status"])", "git status", false},
                      WordsCase{R"(["npm",3])", std::nullopt, false}, WordsCase{R"([])", "", false},
                      WordsCase{R"(["bash","-c","npm test"])", "npm test", true},
                      WordsCase{R"(["sh","-lc","npm test --watch"])", "npm test --watch", true},
                      // Listed once trimmed; the other spelling of the same file is not listed.
                      WordsCase{R"(["/bin/bash","-c","npm test"])", "npm test", true},
                      WordsCase{R"(["/usr/bin/sh","-c","npm test"])", "/usr/bin/sh -c npm test", false},
                      // A script of the same name in the worktree, or anywhere, is a program.
                      WordsCase{R"(["./bash","-c","npm test"])", "./bash -c npm test", false},
                      WordsCase{R"(["/tmp/x/bash","-c","npm test"])", "/tmp/x/bash -c npm test", false},
                      WordsCase{R"(["/bin/zsh","-c","npm test"])", "/bin/zsh -c npm test", false},
                      WordsCase{R"(["zsh","-c","npm test"])", "npm test", true},
                      WordsCase{R"(["npm","test",null])", std::nullopt, false},
                      WordsCase{R"(["Bash","-c","npm test"])", "Bash -c npm test", false},
                      WordsCase{R"(["bash","--c","npm test"])", "bash --c npm test", false}));

TEST(WordList, AListedZshUnwrapsAndNoListUnwrapsNoAbsolutePath) {
    const auto words = json::ordered_json::parse(R"(["/usr/local/bin/zsh","-c","npm test"])");
    EXPECT_EQ(command_of_word_list(words, std::string("/usr/local/bin/zsh\n")), "npm test");
    EXPECT_EQ(command_of_word_list(words, std::nullopt), "/usr/local/bin/zsh -c npm test");
    EXPECT_EQ(command_of_word_list(words, std::string()), "/usr/local/bin/zsh -c npm test");
}

std::vector<std::string> parts_of(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view part : command_word_parts(text)) out.emplace_back(part);
    return out;
}

TEST(CommandWordParts, CutsSeparatorsColonsPlusAndOptions) {
    EXPECT_EQ(parts_of("git push origin +main:main"),
              (std::vector<std::string>{"git", "push", "origin", "main", "main"}));
    EXPECT_EQ(parts_of("npm test -- --watch"), (std::vector<std::string>{"npm", "test"}));
    EXPECT_EQ(
        parts_of("git push origin HEAD:main;echo \"a b\"|x{y}"),
        (std::vector<std::string>{"git", "push", "origin", "HEAD", "main", "echo", "a", "b", "x", "y"}));
    EXPECT_EQ(parts_of("{\"file_path\":\"src/a.ts\"}"), (std::vector<std::string>{"file_path", "src/a.ts"}));
    EXPECT_EQ(parts_of("++ : ,,\u00a0a"), std::vector<std::string>{"a"});
    EXPECT_TRUE(parts_of("").empty());
}

TEST(CommandWordParts, StopsWhereTheCallerStops) {
    // Produced one at a time: a caller looking for one part reads no further.
    auto parts = command_word_parts("main feature x");
    auto it = parts.begin();
    EXPECT_EQ(*it, "main");
    ++it;
    EXPECT_EQ(*it, "feature");
}

}  // namespace
}  // namespace trelvin::app::approvals
