// The remote guard against a real home folder: its folders, a file, links
// out of it, a home behind a link, and config.toml's skills folders.
#include "remote/remote_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "paths/paths.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::remote {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// The common tail of the refusals that start with the command's name in backquotes.
constexpr std::string_view kRefusedHere = "can only be done at the computer itself.";

// Builds a real folder tree for each test, because the guard's answers depend on what exists on
// disk and where links lead.
class RemoteGuardTest : public trelvin::testing::HomeTest {
protected:
    void SetUp() override {
        home = home_.home();
        outside = home_.root() / "outside";
        fs::create_directories(home / "projects");
        fs::create_directories(home / "data");
        fs::create_directories(home / "skills");
        fs::create_directories(home / "real-skills");
        fs::create_directories(home / "other-skills");
        fs::create_directories(outside);
        std::ofstream(home / "notes.txt") << "x";
        std::ofstream(outside / "app.db") << "";
        // Lies inside home by name but leads out of it, so a check of the path text alone would
        // accept it.
        fs::create_directory_symlink(outside, home / "away");
        // The opposite case: a link whose target is also inside home, used for the skills folders.
        fs::create_directory_symlink(home / "real-skills", home / "skill-link");
        fs::create_symlink(outside / "app.db", home / "away.db");
        // The target is never created. A program that creates its file through this link would
        // make it outside home, so a missing target must not count as harmless.
        fs::create_symlink(outside / "new.db", home / "dangling.db");
        // A sibling whose name begins with the home folder's.
        fs::create_directories(home_.root() / (home.filename().string() + "2"));
    }

    // Replaces any earlier config.toml, so a test can call it again. The text goes in unchecked,
    // which allows broken TOML on purpose.
    void write_config(const std::string& text) {
        fs::create_directories(paths::config_dir());
        std::ofstream(paths::config_dir() / "config.toml") << text;
    }

    fs::path home;
    fs::path outside;
};

TEST(RemoteCommands, TheListHoldsItsNamesOnceEach) {
    const auto& list = remote_commands();
    // Fixed positions notice an entry added, removed or moved ahead of them, and the set
    // comparison below notices a name listed twice.
    EXPECT_EQ(list.front(), "list_agents");
    EXPECT_EQ(list[17], "resolve_approval");
    EXPECT_EQ(list[70], "chat_image");
    EXPECT_EQ(list.back(), "sync_now");
    EXPECT_EQ(std::set<std::string_view>(list.begin(), list.end()).size(), list.size());
}

TEST(RemoteCommands, AnythingOutsideTheListIsForTheComputer) {
    // The last three show that names are matched exactly: a capital letter, a trailing space and
    // an empty name are all refused.
    for (std::string_view cmd :
         {"relay_set", "relay_allow_browser", "phone_pair_start", "remote_start", "sync_set", "style_set",
          "term_open", "install_skills", "add_skills_folder", "mcp_add", "Send_prompt", "send_prompt ", ""}) {
        EXPECT_EQ(check_remote_invoke(cmd, ordered_json::object()), fmt::format("`{}` {}", cmd, kRefusedHere))
            << cmd;
    }
    // nullopt means the command may go ahead.
    EXPECT_EQ(check_remote_invoke("send_prompt", {{"text", "hi"}}), std::nullopt);
}

TEST(RemoteCommands, BlankMeansMissingNullOrUnicodeWhiteSpace) {
    // U+00A0 and U+2003 are white space outside ASCII, so trimming ASCII alone would fail here.
    // Zero and false are values and do not count as blank.
    const ordered_json args = {{"empty", ""},     {"spaces", "  \t\n"}, {"nbsp", "\u00a0\u2003"},
                               {"null", nullptr}, {"text", " x "},      {"zero", 0},
                               {"no", false}};
    for (std::string_view member : {"empty", "spaces", "nbsp", "null", "absent"})
        EXPECT_TRUE(is_blank_or_absent(args, member)) << member;
    for (std::string_view member : {"text", "zero", "no"})
        EXPECT_FALSE(is_blank_or_absent(args, member)) << member;
}

TEST_F(RemoteGuardTest, TheArgumentRules) {
    const std::string home_text(kHomeFolderOnly);
    struct Case {
        std::string cmd;
        ordered_json args;
        // The exact text expected, or nullopt where the command is let through.
        std::optional<std::string> refusal;
    };
    // A folder must exist, be a directory and still lie in home once links and ".." are resolved:
    // "projects/../data" passes, while the file, the missing folder, the outward link and the
    // sibling with the longer name do not. The NUL row is 12 characters long ("~/projects", the
    // NUL and "x"); a C path call would stop after the tenth and see an allowed folder. A number
    // in place of a path is not refused, but any permissions value that is not blank is, even
    // false or an empty object.
    const std::vector<Case> cases = {
        {"create_agent", {{"remoteHost", "   "}, {"remotePath", nullptr}}, std::nullopt},
        {"create_agent", {{"remoteHost", "build.example.com"}}, std::string(kNoRemoteTabs)},
        {"create_agent", {{"remotePath", "/srv"}}, std::string(kNoRemoteTabs)},
        // The SSH rule is judged before the folder.
        {"create_agent", {{"remoteHost", "h"}, {"space", "/etc"}}, std::string(kNoRemoteTabs)},
        {"create_agent", {{"space", ""}}, std::nullopt},
        {"create_agent", ordered_json::object(), std::nullopt},
        {"create_agent", {{"space", 7}}, std::nullopt},
        {"create_agent", {{"space", "/etc"}}, home_text},
        {"create_agent", {{"space", "~/projects"}}, std::nullopt},
        {"select_space", {{"path", "~/projects"}}, std::nullopt},
        {"select_space", {{"path", (home / "projects").string()}}, std::nullopt},
        {"select_space", {{"path", "projects/../data"}}, std::nullopt},
        {"select_space", {{"path", "~/notes.txt"}}, home_text},
        {"select_space", {{"path", "~/missing"}}, home_text},
        {"select_space", {{"path", "~/away"}}, home_text},
        {"select_space", {{"path", "~/../" + home.filename().string() + "2"}}, home_text},
        {"select_space", {{"path", std::string("~/projects\0x", 12)}}, home_text},
        {"select_space", {{"path", 5}}, std::nullopt},  // taken as "", the home folder
        {"clone_repo", ordered_json::object(), std::nullopt},
        {"clone_repo", {{"parent", "/tmp"}}, home_text},
        {"set_hosted_config", {{"configId", "model"}, {"value", "x"}}, std::nullopt},
        {"set_hosted_config", {{"configId", "Model"}}, std::string(kOnlyModel)},
        {"set_hosted_config", {{"configId", "mode"}}, std::string(kOnlyModel)},
        {"set_hosted_config", ordered_json::object(), std::string(kOnlyModel)},
        {"prepare_tab", {{"permissions", ""}}, std::nullopt},
        {"prepare_tab", {{"permissions", nullptr}}, std::nullopt},
        {"prepare_tab", {{"permissions", " x"}}, std::string(kPermissionsAtComputer)},
        {"prepare_tab", {{"permissions", false}}, std::string(kPermissionsAtComputer)},
        {"manager_session", {{"permissions", ordered_json::object()}}, std::string(kPermissionsAtComputer)},
        {"list_files", {{"path", "/etc"}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_remote_invoke(c.cmd, c.args), c.refusal) << c.cmd << " " << c.args.dump();
}

TEST_F(RemoteGuardTest, ASpaceWithWhiteSpaceAroundItMustPassTrimmedToo) {
    // Untrimmed it names a folder inside home; the tab would open "/etc".
    fs::create_directories(home / " " / "etc");
    // The untrimmed path is relative and its folder was just made, so that reading alone would
    // pass; the refusal has to come from the trimmed "/etc".
    EXPECT_EQ(check_remote_invoke("create_agent", {{"space", " /etc"}}), std::string(kHomeFolderOnly));
}

TEST_F(RemoteGuardTest, AHomeBehindALinkCoversItsRealFolders) {
    // HOME will name the link while the folders really live elsewhere. Comparing text would refuse
    // the real path in the second check, so both sides have to be resolved first.
    fs::create_directory_symlink(home, home_.root() / "home-link");
    trelvin::testing::ScopedEnv env("HOME", (home_.root() / "home-link").string());
    EXPECT_EQ(check_home_folder("~/projects"), std::nullopt);
    EXPECT_EQ(check_home_folder((home / "projects").string()), std::nullopt);
    // An empty path stands for the home folder itself.
    EXPECT_EQ(check_home_folder(""), std::nullopt);
    EXPECT_EQ(check_home_folder("~/away"), std::string(kHomeFolderOnly));
}

TEST_F(RemoteGuardTest, NoKnownHomeRefusesEveryFolder) {
    // First HOME is unset, then it names a folder that does not exist. In both cases even an
    // existing folder is refused, because there is nothing to measure it against.
    trelvin::testing::ScopedEnv unset("HOME", nullptr);
    EXPECT_EQ(check_home_folder((home / "projects").string()), std::string(kHomeFolderOnly));
    trelvin::testing::ScopedEnv missing("HOME", (home_.root() / "gone").string());
    EXPECT_EQ(check_home_folder((home / "projects").string()), std::string(kHomeFolderOnly));
}

TEST_F(RemoteGuardTest, OnlyConfiguredSkillsFoldersMayBeUpdated) {
    // One root is written with a trailing slash and the other is a link to real-skills. Paths are
    // compared after resolving, so "skills", "skills//" and real-skills itself all match, though
    // none is spelled that way in the file.
    write_config("[skills]\nroots = [\"" + (home / "skills").string() + "/\", \"" +
                 (home / "skill-link").string() + "\"]\n");
    const std::string refused(kSkillsFolderOnly);
    EXPECT_EQ(check_remote_invoke("update_skills_folder", {{"path", (home / "skills").string()}}),
              std::nullopt);
    EXPECT_EQ(check_remote_invoke("update_skills_folder", {{"path", (home / "skills").string() + "//"}}),
              std::nullopt);
    EXPECT_EQ(check_remote_invoke("update_skills_folder", {{"path", (home / "real-skills").string()}}),
              std::nullopt);
    EXPECT_EQ(check_remote_invoke("update_skills_folder", {{"path", (home / "other-skills").string()}}),
              refused);
    // Without a path the command is refused; it does not fall back to home or to the first root.
    EXPECT_EQ(check_remote_invoke("update_skills_folder", ordered_json::object()), refused);
    // The message has to carry the character U+203A.
    EXPECT_EQ(refused.find("\u203a") != std::string::npos, true);

    // The missing bracket makes the file invalid TOML. With no readable list, the folder accepted
    // a moment ago is refused.
    write_config("[skills\nroots = [\"" + (home / "skills").string() + "\"]\n");
    EXPECT_EQ(check_remote_invoke("update_skills_folder", {{"path", (home / "skills").string()}}), refused);
}

TEST_F(RemoteGuardTest, ConfiguredFoldersThatCannotBeFoundAreSkipped) {
    // The missing folder comes first, so the lookup has to step over it to reach the second one.
    const std::vector<std::string> folders = {(home / "missing").string(), (home / "skills").string()};
    EXPECT_TRUE(is_configured_skills_folder((home / "skills").string(), folders));
    // Refused although it equals a list entry letter for letter: a folder that cannot be resolved
    // matches nothing. The empty path is refused here too, unlike in check_home_folder.
    EXPECT_FALSE(is_configured_skills_folder((home / "missing").string(), folders));
    EXPECT_FALSE(is_configured_skills_folder("", folders));
}

TEST_F(RemoteGuardTest, NewConnectionsStayOffSshAndInsideHome) {
    const std::string home_text(kHomeFolderOnly);
    // Leaving out `ssh` puts a JSON null in the form, which means no hop.
    auto form = [](std::string driver, std::string database, ordered_json ssh = nullptr) {
        return ordered_json{{"name", "n"},     {"driver", std::move(driver)},     {"host", nullptr},
                            {"port", nullptr}, {"database", std::move(database)}, {"ssh", std::move(ssh)}};
    };
    const ordered_json hop = {{"host", "bastion"}, {"user", "me"}};
    // The array form in field order, the hop at its eleventh place.
    const ordered_json as_array = {"n",   "postgres", "db",  5432,    "app", nullptr,
                                   false, nullptr,    false, nullptr, hop};
    struct Case {
        std::string cmd;
        ordered_json form;
        std::optional<std::string> refusal;
    };
    // For postgres and mysql `database` is a name on a server, so "/etc/passwd" passes; for sqlite
    // and duckdb it is a file path and must stay in home. The file itself need not exist, as
    // "~/data/app.db" shows, but its folder must, and links are followed both for the folder and
    // for the file. White space around the path does not matter.
    const std::vector<Case> cases = {
        {"add_connection", form("postgres", "app", hop), "`add_connection` " + std::string(kRefusedHere)},
        {"test_connection", as_array, "`test_connection` " + std::string(kRefusedHere)},
        {"add_connection", form("postgres", "app"), std::nullopt},
        {"add_connection", form("mysql", "/etc/passwd"), std::nullopt},
        {"add_connection", form("sqlite", "~/data/app.db"), std::nullopt},
        {"test_connection", form("duckdb", " ~/data/app.duckdb "), std::nullopt},
        {"add_connection", form("sqlite", "/tmp/app.db"), home_text},
        {"add_connection", form("sqlite", "~/away.db"), home_text},
        {"add_connection", form("duckdb", "~/away/app.db"), home_text},
        {"add_connection", form("sqlite", "~/dangling.db"), home_text},
        {"add_connection", form("sqlite", "~/missing/app.db"), home_text},
    };
    // The form travels under "new", the member in which the guard looks for it.
    for (const auto& c : cases)
        EXPECT_EQ(check_remote_invoke(c.cmd, {{"new", c.form}}), c.refusal) << c.cmd << " " << c.form.dump();
}

}  // namespace
}  // namespace trelvin::app::remote
