// Closing the main window: the notices file that remembers the menu-bar
// notice, then the real application on a private X server and session bus,
// with or without a menu bar (a StatusNotifier watcher of the test's own)
// and dunst as the notification server.
#include "windows/main_window_close.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "process/child.hpp"
#include "support/app_session.hpp"
#include "support/desktop_peers.hpp"
#include "support/status_watcher.hpp"
#include "testing/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::desktop::menubar_notice_shown;
using trelvin::desktop::remember_menubar_notice;
using trelvin::testing::read_until;
using trelvin::testing::StatusWatcher;
using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(MenubarNotice, OnlyATrueFlagCountsAsShown) {
    trelvin::testing::TempDir dir;
    const fs::path file = dir.path() / "notices.json";
    struct Case {
        const char* name;
        const char* text;  // null: no file
    };
    for (const Case& c :
         {Case{"missing", nullptr}, Case{"empty", ""}, Case{"not json", "{closed"}, Case{"a list", "[true]"},
          Case{"false", R"({"closed_to_menubar": false})"},
          Case{"a text", R"({"closed_to_menubar": "true"})"}, Case{"other", R"({"x": true})"}}) {
        fs::remove(file);
        if (c.text != nullptr) std::ofstream(file) << c.text;
        EXPECT_FALSE(menubar_notice_shown(file)) << c.name;
    }
    // Put in its place, a FIFO is refused without blocking, like a folder.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(menubar_notice_shown(file));
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(menubar_notice_shown(file));
    fs::remove(file);

    // Remembered, it is shown, and what else the file held stays.
    std::ofstream(file) << R"({"x": 1})";
    ASSERT_TRUE(remember_menubar_notice(file));
    EXPECT_TRUE(menubar_notice_shown(file));
    auto text = trelvin::util::read_file(file);
    ASSERT_TRUE(text);
    EXPECT_EQ(json(*trelvin::json::read(*text)), (json{{"x", 1}, {"closed_to_menubar", true}}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

class MainWindowClose : public trelvin::testing::AppSession {
protected:
    MainWindowClose() : AppSession({.session_bus = true}) {}

    void SetUp() override {
        AppSession::SetUp();
        if (!ready()) return;
        auto dunst = trelvin::testing::start_dunst(x_->display(), bus_->address());
        ASSERT_TRUE(dunst) << dunst.error();
        dunst_ = std::move(*dunst);
    }

    void TearDown() override {
        AppSession::TearDown();
        if (dunst_.pid() > 0 && !dunst_.status()) (void)dunst_.kill_group(std::chrono::seconds(5));
    }

    std::vector<std::vector<std::string>> notifications() {
        return trelvin::testing::dunst_notifications(bus_->address());
    }

    bool main_visible() { return ok({{"op", "window_state"}})["visible"].get<bool>(); }

    // Closes the main window as its close button does and waits until the
    // application has done all it does about it: the close is delivered
    // after the control socket has answered.
    void close_main(std::uint32_t handled) {
        ok({{"op", "close"}, {"window", "main"}});
        const json done = read_until(
            [&] {
                return ok({{"op", "main_closes"}})["handled"];
            },
            [&](const json& n) { return n == handled; }, 1500);
        ASSERT_EQ(done, handled) << app_->stderr_text();
    }

    // Chooses the menu-bar item's entry with this label.
    void choose_in_menu(StatusWatcher& w, const std::string& label) {
        auto item = w.wait_for_item("trelvin-main");
        ASSERT_TRUE(item) << app_->stderr_text();
        auto menu = w.menu(*item);
        ASSERT_TRUE(menu) << menu.error();
        for (const auto& entry : menu->children) {
            if (entry.properties.value("label", "") != label) continue;
            auto clicked = w.click(*item, entry.id);
            ASSERT_TRUE(clicked) << clicked.error();
            return;
        }
        FAIL() << "no entry " << label;
    }

    trelvin::process::Child dunst_;
};

TEST_F(MainWindowClose, WithAMenuBarItHidesAndTheFirstCloseEverSaysSo) {
    auto watcher = StatusWatcher::start(bus_->address());
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::vector<std::vector<std::string>> told = {
        {"Trelvin is still running",
         "Trelvin keeps running in the menu-bar item. Choose Quit Trelvin there to quit."}};

    ASSERT_NO_FATAL_FAILURE(close_main(1));
    EXPECT_FALSE(main_visible());
    EXPECT_TRUE(app_->running());
    EXPECT_EQ(notifications(), told);

    // Brought back and closed again: hidden, and nothing more is said.
    ASSERT_NO_FATAL_FAILURE(choose_in_menu(**watcher, "Show Trelvin"));
    EXPECT_TRUE(read_until([&] { return main_visible(); }, [](bool v) { return v; }, 500));
    ASSERT_NO_FATAL_FAILURE(close_main(2));
    EXPECT_FALSE(main_visible());
    EXPECT_TRUE(app_->running());
    EXPECT_EQ(notifications(), told);

    // Nor after a restart.
    ASSERT_NO_FATAL_FAILURE(choose_in_menu(**watcher, "Quit Trelvin"));
    auto status = app_->wait(60s);
    ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
    EXPECT_EQ(status->code(), 0);
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(close_main(1));
    EXPECT_FALSE(main_visible());
    EXPECT_TRUE(app_->running());
    EXPECT_EQ(notifications(), told);
}

TEST_F(MainWindowClose, WithoutAMenuBarClosingQuits) {
    // No watcher at all, and a watcher with no menu bar registered.
    for (bool watcher_without_host : {false, true}) {
        SCOPED_TRACE(watcher_without_host);
        std::unique_ptr<StatusWatcher> watcher;
        if (watcher_without_host) {
            auto started = StatusWatcher::start(bus_->address(), false);
            ASSERT_TRUE(started) << started.error();
            watcher = std::move(*started);
        }
        ASSERT_NO_FATAL_FAILURE(start_app());
        ok({{"op", "close"}, {"window", "main"}});
        auto status = app_->wait(60s);
        ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
        EXPECT_EQ(status->code(), 0) << status->to_string();
        EXPECT_EQ(app_->stderr_text().find("warning"), std::string::npos) << app_->stderr_text();
        EXPECT_TRUE(notifications().empty());
        app_.reset();
    }
    // Nothing was said, so nothing was remembered.
    EXPECT_FALSE(menubar_notice_shown(trelvin::paths::config_dir() / "notices.json"));
}

}  // namespace
