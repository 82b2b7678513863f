// The notices of a run in the real window on a private X server: a
// config.toml the app cannot use still lets the window show, with the
// place and the reason under the title bar and the file opened by the
// person's own program on request; a dismissed notice stays away after a
// reload of the page. On a full disk (a small tmpfs as the configuration
// folder) the window says history is not being saved, and the turns are
// stored once there is room.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/workspace_page.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "testing/small_disk.hpp"
#include "testing/sqlite_rows.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class Notices : public trelvin::testing::WorkspacePage {
protected:
    // The person's default program for TOML files: it writes down what it
    // was asked to open.
    fs::path install_toml_opener() {
        const fs::path opened = home_.root() / "opened.txt";
        const fs::path program = home_.root() / "open-toml";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
        ::chmod(program.c_str(), 0755);
        fs::create_directories(home_.data() / "applications");
        std::ofstream(home_.data() / "applications" / "open-toml.desktop")
            << "[Desktop Entry]\nType=Application\nName=Open TOML\nExec=" << program.string()
            << " %f\nMimeType=application/toml;\n";
        std::ofstream(home_.config() / "mimeapps.list")
            << "[Default Applications]\napplication/toml=open-toml.desktop\n";
        return opened;
    }
};

TEST_F(Notices, AConfigTomlFaultIsShownWithTheFileToOpenAndStaysDismissed) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    const fs::path config = trelvin::paths::config_dir() / "config.toml";
    std::ofstream(config, std::ios::app) << "[shell]\nenabled = \"yes\"\n";
    const fs::path opened = install_toml_opener();
    ASSERT_NO_FATAL_FAILURE(start_app());

    const std::string notice = ".notices .notice[data-key=config-fault]";
    ASSERT_TRUE(shows(notice));
    const std::string text = text_of(notice + " .notice-text");
    EXPECT_NE(text.find("config.toml could not be used: line "), std::string::npos) << text;
    EXPECT_NE(text.find("default settings"), std::string::npos) << text;
    // The window works on the defaults: the tab is there.
    EXPECT_TRUE(shows(".rail .tab"));
    shot("notice-config-fault");

    click(notice + " .notice-open");
    ASSERT_TRUE(trelvin::testing::eventually([&] { return fs::exists(opened); }))
        << text_of(".notices .notice-failure");
    EXPECT_TRUE(trelvin::testing::eventually([&] {
        return trelvin::testing::slurp(opened) == fs::canonical(config).string();
    })) << trelvin::testing::slurp(opened);

    click(notice + " .notice-dismiss");
    ASSERT_TRUE(holds("document.querySelector('.notices') === null"));
    eval("location.reload(); return null;");
    ASSERT_TRUE(shows(".rail .tab"));
    EXPECT_TRUE(holds("document.querySelector('.notices') === null"));
}

TEST_F(Notices, OnAFullDiskTheWindowSaysHistoryIsNotSavedAndTheTurnsAreStoredOnceThereIsRoom) {
    trelvin::testing::SmallDisk disk(trelvin::paths::config_dir(), 8 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    configure(
        "on session/prompt\n  update "
        "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":\"Done.\"}}\n"
        "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");

    disk.fill();
    ASSERT_NO_FATAL_FAILURE(send_prompt("first"));
    ASSERT_TRUE(holds("document.querySelectorAll('.msg.assistant').length === 1"));
    const std::string notice = ".notices .notice[data-key=history-not-saved]";
    ASSERT_TRUE(shows(notice));
    EXPECT_NE(text_of(notice + " .notice-text").find("Conversation history is not being saved"),
              std::string::npos)
        << text_of(notice + " .notice-text");
    // A database is shown in its folder rather than opened.
    EXPECT_EQ(text_of(notice + " .notice-open"), "Show in folder");
    shot("notice-history-not-saved");

    disk.make_room();
    ASSERT_NO_FATAL_FAILURE(send_prompt("second"));
    ASSERT_TRUE(holds("document.querySelectorAll('.msg.assistant').length === 2"));
    const fs::path db = trelvin::paths::config_dir() / "sessions.db";
    const std::string texts = "SELECT json_extract(payload, '$.content[0].text') FROM messages ORDER BY id";
    ASSERT_TRUE(
        trelvin::testing::eventually([&] { return trelvin::testing::sqlite_rows(db, texts).size() == 4; }));
    EXPECT_EQ(trelvin::testing::sqlite_rows(db, texts),
              (std::vector<std::string>{"first", "Done.", "second", "Done."}));
}

}  // namespace
