#pragma once
// The workspace page in the real window, driven through the page itself:
// the fixture of the page tests, with the fake agent as the tabs' agent.
// Each step can leave a picture in the test's folder (TRELVIN_UI_SHOTS
// names another folder to keep them).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "support/page_steps.hpp"
#include "testing/acp_peer.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

class WorkspacePage : public PageSteps {
protected:
    using json = nlohmann::json;

    explicit WorkspacePage(AppNeeds needs = {.window_manager = true}) : PageSteps(needs) {}

    // The fake agent plays `scenario` for every prompt of a "fake" tab, and
    // logs what it hears to `log` when given.
    void configure(const std::string& scenario, const std::filesystem::path& log = {}) {
        namespace fs = std::filesystem;
        fs::create_directories(trelvin::paths::config_dir());
        fs::create_directories(folder_);
        std::ofstream(scenario_) << scenario;
        std::ofstream(trelvin::paths::config_dir() / "config.toml")
            << "[acp.fake]\ncommand = \"" << bin_path("fake_agent").string()
            << "\"\nargs = [\"--scenario\", \"" << scenario_.string() << "\""
            << (log.empty() ? "" : ", \"--log\", \"" + log.string() + "\"") << "]\n";
    }

    // A config.toml entry for the fake agent under `key`, playing `scenario`
    // and logging what it hears to `log`.
    static std::string agent_entry(const std::string& key, const std::filesystem::path& scenario,
                                   const std::filesystem::path& log) {
        return "[acp." + key + "]\ncommand = \"" + bin_path("fake_agent").string() +
               "\"\nargs = [\"--scenario\", \"" + scenario.string() + "\", \"--log\", \"" + log.string() +
               "\"]\n";
    }

    // The prompts' texts an agent logging to `log` was sent, in order.
    static std::vector<std::string> prompts(const std::filesystem::path& log) {
        std::vector<std::string> out;
        for (const auto& m : fake_agent_received(log, "session/prompt")) {
            std::string text;
            for (const auto& block : m["params"].value("prompt", nlohmann::ordered_json::array()))
                if (block.value("type", "") == "text") text += block.value("text", "");
            out.push_back(text);
        }
        return out;
    }

    // The project folder as a git repository with one commit on main.
    void make_repository() {
        ChildOptions options;
        options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
        options.cwd = folder_;
        std::filesystem::create_directories(folder_);
        const auto made = run_script(
            "git init -q -b main && git -c user.name=T -c user.email=t@example.com commit -q --allow-empty "
            "-m start",
            options);
        ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : std::string("no git"));
    }

    // Types into the composer and sends, as the keyboard would.
    void send_prompt(const std::string& text) {
        type_into(".composer textarea", text);
        ASSERT_TRUE(shows(".composer .send:not([disabled])"));
        eval("document.querySelector('.composer .send').click(); return null;");
    }

    // The person scrolls the conversation to `top` (a page expression), the
    // wheel turned first as a hand would.
    void scroll_conversation(const std::string& top) {
        eval(
            "const s = document.querySelector('.conversation');"
            "s.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, bubbles: true})); s.scrollTop = " +
            top + "; s.dispatchEvent(new Event('scroll')); return null;");
    }

    // The first process id a command wrote to `file` (echo $$), waited for
    // (bounded); 0 when none came.
    static pid_t first_pid_in(const std::filesystem::path& file) {
        return read_until(
            [&] {
                long read = 0;
                std::ifstream(file) >> read;
                return static_cast<pid_t>(read);
            },
            [](pid_t pid) { return pid > 0; }, 250);
    }

    // Whether the process has ended, given a bounded moment to.
    static bool process_gone(pid_t pid) {
        return read_until([&] { return ::kill(pid, 0) != 0; }, [](bool gone) { return gone; }, 250);
    }

    std::filesystem::path folder_ = home_.root() / "project";
    std::filesystem::path scenario_ = home_.root() / "scenario.txt";
};

}  // namespace trelvin::testing
