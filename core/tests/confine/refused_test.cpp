// Where the kernel or the machine refuses confinement (here: no launcher to
// run), the person is told once and programs start as without it. Alone in
// its program: the refusal is probed once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "confine/start.hpp"
#include "testing/test_home.hpp"
#include "util/notices.hpp"

namespace trelvin::confine {
namespace {
namespace fs = std::filesystem;

TEST(ConfinementRefused, TheWindowIsToldOnceAndProgramsStartAsBefore) {
    testing::TestHome home;
    ::setenv("TRELVIN_CONFINE_LAUNCHER", (home.root() / "no-such-launcher").c_str(), 1);
    util::clear_person_notices();
    EXPECT_FALSE(support().all());
    const fs::path folder = home.root() / "work";
    fs::create_directories(folder / ".git");
    std::ofstream(folder / ".git/config") << "[core]\n";
    for (int i = 0; i < 2; ++i) {
        process::Command cmd;
        cmd.program = "sh";
        cmd.args = {"-c", "echo x >> .git/config"};
        cmd.env = process::Environment::current();
        cmd.cwd = folder;
        Confinement how;
        how.folder = folder;
        how.judge = [](const ExecRequest&) -> std::optional<std::string> { return "sh *"; };
        auto started = spawn_confined(cmd, how);
        ASSERT_TRUE(started);
        auto status = started->child.wait_for(std::chrono::seconds(30));
        ASSERT_TRUE(status && *status && (*status)->success());
    }
    // The old behaviour: nothing held it back.
    EXPECT_EQ(fs::file_size(folder / ".git/config"), std::string("[core]\nx\nx\n").size());
    const auto notices = util::person_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].text.starts_with("Agents run without confinement here: ")) << notices[0].text;
    ::unsetenv("TRELVIN_CONFINE_LAUNCHER");
}

}  // namespace
}  // namespace trelvin::confine
