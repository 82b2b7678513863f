// Quitting while agents work, end to end: the real executable on a private X
// server with a window manager; the page asks to end through the process
// plugin, the test makes tabs busy and reads and answers the quit dialog
// through the test control socket, or with keys through xdotool.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/app_session.hpp"
#include "windows/quitting.hpp"

namespace {

using trelvin::testing::AppOptions;
using trelvin::testing::kPageCallJs;
using trelvin::testing::read_until;
// Compared as values: the engine decides the key order of what a page returns.
using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(QuitTexts, BuiltInTextsFollowTheCount) {
    struct Case {
        std::size_t busy;
        const char* message;
    };
    for (const Case& c : {Case{1, "1 agent is still working. It stops when you quit."},
                          Case{2, "2 agents are still working. They stop when you quit."},
                          Case{3, "3 agents are still working. They stop when you quit."}}) {
        const auto texts = trelvin::desktop::builtin_quit_texts(c.busy);
        EXPECT_EQ(texts.title, "Quit Trelvin?");
        EXPECT_EQ(texts.message, c.message);
        EXPECT_EQ(texts.quit, "Quit");
        EXPECT_EQ(texts.cancel, "Cancel");
    }
}

class Quitting : public trelvin::testing::AppSession {
protected:
    // A menu bar on the bus: closing the main window only hides it.
    Quitting() : AppSession({.window_manager = true, .menu_bar = true}) {}

    void start(AppOptions options = {}) {
        ASSERT_NO_FATAL_FAILURE(start_app(std::move(options)));
        ok({{"op", "listen"}, {"event", "quit-ask"}});
    }

    void busy_tabs(const std::vector<std::string>& statuses) {
        ok({{"op", "tab_statuses"}, {"statuses", statuses}});
    }

    // The page asks to end; it does not wait for the answer, which may
    // never come when the application ends.
    void page_requests_exit(int code) {
        (void)app_->eval(std::string(kPageCallJs) +
                         "call('plugin:process|exit', {code: " + std::to_string(code) + "}); return null;");
    }

    json heard_asks() { return ok({{"op", "heard"}, {"event", "quit-ask"}})["payloads"]; }
    json quit_state() { return ok({{"op", "quit_state"}}); }
    json dialogs() { return ok({{"op", "dialogs"}})["dialogs"]; }

    // Polls, boundedly, until the dialogs showing number `count`.
    json wait_for_dialogs(std::size_t count) {
        json shown =
            read_until([&] { return dialogs(); }, [&](const json& d) { return d.size() == count; }, 1500);
        if (shown.size() != count) ADD_FAILURE() << "dialogs showing: " << shown.dump();
        return shown;
    }

    // Waits until the dialog has the keyboard, then presses `key`.
    void press_in_dialog(const std::string& key) {
        read_until([&] { return dialogs(); },
                   [](const json& shown) { return !shown.empty() && shown[0].value("active", false); }, 1500);
        press(key);
    }

    void wait_question_closed() {
        read_until([&] { return quit_state()["question"]; }, [](const json& q) { return q == 0; }, 1500);
    }
};

TEST_F(Quitting, WithoutBusyTabsTheExitHappensAtOnceWithItsCode) {
    // Before any tabs are in place, and with tabs that are idle, done or failed.
    struct Case {
        std::vector<std::string> tabs;
        int code;
    };
    for (const Case& c : {Case{{}, 3}, Case{{"idle", "done", "failed"}, 7}}) {
        ASSERT_NO_FATAL_FAILURE(start());
        if (!c.tabs.empty()) busy_tabs(c.tabs);
        page_requests_exit(c.code);
        auto status = app_->wait(60s);
        ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
        EXPECT_EQ(status->code(), c.code) << status->to_string();
        app_.reset();
    }
}

TEST_F(Quitting, ThePagesOwnDialogShowsOnceAndItsQuitEnds) {
    ASSERT_NO_FATAL_FAILURE(start());
    busy_tabs({"blocked", "idle", "done"});
    // The front-end's part: asked, it requests the dialog with its own texts.
    eval(R"(
window.__asks = [];
const previous = window.__TRELVIN_EVENTS__;
window.__TRELVIN_EVENTS__ = batch => {
  for (const e of batch) if (e.event === 'quit-ask') {
    window.__asks.push(e.payload);
    call('confirm_quit', {title: 'Beenden?', message: 'Ein Agent arbeitet noch.', quit: 'Beenden',
                          cancel: 'Abbrechen'});
  }
  if (previous) previous(batch);
};
return null;)");
    page_requests_exit(0);

    auto shown = wait_for_dialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["title"], "Beenden?");
    EXPECT_EQ(shown[0]["secondary"], "Ein Agent arbeitet noch.");
    EXPECT_EQ(shown[0]["level"], "warning");
    EXPECT_EQ(shown[0]["buttons"], (json{"Abbrechen", "Beenden"}));
    EXPECT_EQ(eval("return window.__asks;"), (json{1}));
    EXPECT_EQ(heard_asks(), (json{1}));

    // The fallback comes and finds the dialog showing: no second one.
    read_until([&] { return quit_state()["fallbacks"]; }, [](const json& n) { return n != 0; }, 1500);
    ASSERT_EQ(quit_state()["fallbacks"], 1);
    shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["title"], "Beenden?");

    ok({{"op", "dialog_click"}, {"label", "Beenden"}});
    auto status = app_->wait(60s);
    ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
    EXPECT_EQ(status->code(), 0) << status->to_string();
}

TEST_F(Quitting, UnansweredQuestionGetsTheBuiltInDialogAndEscapeKeepsRunning) {
    ASSERT_NO_FATAL_FAILURE(start());
    busy_tabs({"working", "blocked", "idle", "working", "done", "failed"});
    page_requests_exit(0);
    // A second request while the question is pending is held with it.
    page_requests_exit(5);

    auto shown = wait_for_dialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["title"], "Quit Trelvin?");
    EXPECT_EQ(shown[0]["secondary"], "3 agents are still working. They stop when you quit.");
    EXPECT_EQ(shown[0]["level"], "warning");
    EXPECT_EQ(shown[0]["buttons"], (json{"Cancel", "Quit"}));
    EXPECT_EQ(heard_asks(), (json{3}));
    // Asked again while the dialog shows: still one question, one dialog.
    page_requests_exit(0);
    EXPECT_EQ(heard_asks(), (json{3}));

    // Escape closes the dialog without a choice: that is Cancel.
    press_in_dialog("Escape");
    wait_question_closed();
    const json state = quit_state();
    EXPECT_EQ(state["question"], 0);
    EXPECT_EQ(state["confirmed"], false);
    EXPECT_TRUE(dialogs().empty());
    EXPECT_TRUE(app_->running());

    // Return chooses the default button, Cancel, too.
    page_requests_exit(0);
    ASSERT_EQ(wait_for_dialogs(1).size(), 1u);
    EXPECT_EQ(heard_asks(), (json{3, 3}));
    press_in_dialog("Return");
    wait_question_closed();
    EXPECT_TRUE(app_->running());

    // A later request asks again; choosing Quit ends with status 0.
    busy_tabs({"working"});
    page_requests_exit(0);
    shown = wait_for_dialogs(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["secondary"], "1 agent is still working. It stops when you quit.");
    EXPECT_EQ(heard_asks(), (json{3, 3, 1}));
    ok({{"op", "dialog_click"}, {"label", "Quit"}});
    auto status = app_->wait(60s);
    ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
    EXPECT_EQ(status->code(), 0) << status->to_string();
}

TEST_F(Quitting, EqualQuitAndCancelTextsNeverEnd) {
    ASSERT_NO_FATAL_FAILURE(start());
    busy_tabs({"working"});
    eval(R"(
const previous = window.__TRELVIN_EVENTS__;
window.__TRELVIN_EVENTS__ = batch => {
  for (const e of batch) if (e.event === 'quit-ask')
    call('confirm_quit', {title: 'Quit?', message: 'Busy.', quit: 'OK', cancel: 'OK'});
  if (previous) previous(batch);
};
return null;)");
    for (int button : {0, 1}) {
        page_requests_exit(0);
        auto shown = wait_for_dialogs(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["buttons"], (json{"OK", "OK"}));
        ok({{"op", "dialog_click"}, {"index", button}});
        wait_question_closed();
        EXPECT_EQ(quit_state()["confirmed"], false);
        EXPECT_TRUE(app_->running()) << "button " << button;
    }
}

TEST_F(Quitting, QuestionBringsTheMainWindowBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    busy_tabs({"working"});
    const auto main_visible = [&] { return ok({{"op", "window_state"}})["visible"].get<bool>(); };
    // The main window only hides; the close arrives after the answer.
    ok({{"op", "close"}, {"window", "main"}});
    ASSERT_FALSE(read_until(
        main_visible, [](bool v) { return !v; }, 500))
        << app_->stderr_text();
    page_requests_exit(0);
    ASSERT_EQ(wait_for_dialogs(1).size(), 1u);
    EXPECT_TRUE(read_until(
        main_visible, [](bool v) { return v; }, 500))
        << app_->stderr_text();
}

// One request on a fresh connection to the control socket, for an
// application that replaced itself and so closed the first connection.
json control_request(const std::string& socket_path, const json& request) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(20ms);
            continue;
        }
        const std::string line = request.dump() + "\n";
        std::string answer;
        if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char buf[4096];
            ssize_t n = 0;
            while (answer.find('\n') == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0)
                answer.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        json parsed = json::parse(answer, nullptr, false);
        if (parsed.is_object()) return parsed;
        std::this_thread::sleep_for(20ms);
    }
    return json{{"ok", false}, {"error", "no answer on the control socket"}};
}

TEST_F(Quitting, RestartWithBusyTabsStartsAgainWithTheSameArguments) {
    AppOptions options;
    options.args = {"trelvin://import?x=1"};
    ASSERT_NO_FATAL_FAILURE(start(options));
    busy_tabs({"working", "working"});
    // The page takes the start link as it loads and says it names no flow.
    constexpr const char* toast = "return document.querySelector('.toast[role=alert]')?.textContent ?? null;";
    constexpr const char* named = "A link asked to import \u201cx\u201d";
    json shown;
    for (int i = 0; i < 200 && !shown.is_string(); ++i) {
        shown = eval(toast);
        if (!shown.is_string()) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(shown.is_string()) << shown.dump();
    EXPECT_NE(shown.get<std::string>().find(named), std::string::npos) << shown;
    constexpr const char* take = "return (await call('take_opened_links')).value;";
    EXPECT_EQ(eval(take), json::array());

    (void)app_->eval(std::string(kPageCallJs) + "call('plugin:process|restart'); return null;");
    // The first run's connection closes when the program replaces it.
    const auto answers = [&] { return app_->request({{"op", "ping"}}).has_value(); };
    read_until(
        answers, [](bool answered) { return !answered; }, 3000);
    // The same process runs the program anew: its start links are back.
    const std::string socket = app_->control_socket().string();
    const std::string wait_loaded =
        "if (document.readyState !== 'complete')"
        "  await new Promise(r => addEventListener('load', r, {once: true}));"
        "return null;";
    json loaded = json::object();
    for (int i = 0; i < 100 && !loaded.value("ok", false); ++i) {
        loaded = control_request(socket, {{"op", "wait_loaded"}, {"window", "main"}});
        if (loaded.value("ok", false))
            loaded = control_request(socket, {{"op", "eval"}, {"window", "main"}, {"body", wait_loaded}});
    }
    ASSERT_TRUE(loaded.value("ok", false)) << loaded.dump() << "\n" << app_->stderr_text();
    json again = json::object();
    for (int i = 0; i < 200 && !again["value"].is_string(); ++i) {
        again = control_request(socket, {{"op", "eval"}, {"window", "main"}, {"body", std::string(toast)}});
        if (!again["value"].is_string()) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(again["value"].is_string()) << again.dump();
    EXPECT_NE(again["value"].get<std::string>().find(named), std::string::npos) << again.dump();
    EXPECT_TRUE(app_->running());
}

}  // namespace
