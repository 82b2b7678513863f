// The rows for files outside the workspace, the clipboard, clips, picked
// files and notifications as the windows call them, on the state the
// running application builds: the real xclip on a private X server, a
// wl-copy stand-in first on PATH, dunst on a private bus, the window's
// dialogs answered by a stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "assets/scope.hpp"
#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "platform/dialogs.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "support/app_commands.hpp"
#include "support/desktop_peers.hpp"
#include "support/session_bus.hpp"
#include "support/stand_in_dialogs.hpp"
#include "support/x_server.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::ScopedEnv;
using testing::shown;
using testing::slurp;
using testing::spit;

class LocalFileRows : public testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        app_.state().manage(std::shared_ptr<DialogService>(dialogs_));
        app_.state().manage(scope_);
        // A fatal failure inside a helper only returns from that helper, so this macro is what
        // stops SetUp here as well.
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
        fs::create_directories(folder_);
    }
    // Sends raw bytes with headers, as the front-end sends a clip.
    CommandResult send_raw(const std::string& command, std::string bytes, Headers headers) {
        // Filled in by hand because the body is bytes with headers instead of JSON arguments.
        Invocation c;
        c.command = command;
        c.body.kind = IpcBody::Kind::Bytes;
        c.body.bytes = std::move(bytes);
        c.body.headers = std::move(headers);
        c.window = c.webview = "main";
        // The number ties the responder to the answer awaited below; taking it from sent_ keeps it
        // apart from the other calls of the same test.
        const int call = sent_++;
        c.responder = answers_.responder(call);
        // Only an expectation, so a false result is recorded as a failure and the wait for the
        // answer still follows.
        EXPECT_TRUE(dispatch_command(command_table(), app_, c));
        return answer(call);
    }

    std::shared_ptr<testing::StandInDialogs> dialogs_ = std::make_shared<testing::StandInDialogs>();
    std::shared_ptr<AssetScope> scope_ = std::make_shared<AssetScope>();
};

// Main is refused nothing, quick only media_src, web gets only the chat image and pet gets none of
// the five commands.
TEST_F(LocalFileRows, OnlyThePersonsWindowsReachFilesOutsideTheWorkspace) {
    const std::string notes = (folder_ / "notes.txt").string();
    spit(notes, "hello");
    spit(folder_ / "clip.webm", "v");
    spit(folder_ / "one.png", "x");
    const std::string clip = (folder_ / "clip.webm").string(), png = (folder_ / "one.png").string();
    // The word "refused" stands for the whole refusal sentence and is swapped for it when
    // compared. The write row puts the same "hello" back, so the rows do not depend on their
    // order. In the image row, eA== is base64 for the single byte x. The reveal row uses a
    // relative path on purpose: its error shows that main and quick got past the caller check
    // without opening anything.
    const struct {
        std::string command;
        ordered_json args;
        std::string main, quick, web, pet;
    } cases[] = {
        {"read_local_file", {{"path", notes}}, R"("hello")", R"("hello")", "refused", "refused"},
        {"write_local_file", {{"path", notes}, {"content", "hello"}}, "null", "null", "refused", "refused"},
        {"media_src",
         {{"path", clip}},
         ordered_json(fs::canonical(clip).string()).dump(),
         "refused",
         "refused",
         "refused"},
        {"read_chat_image",
         {{"path", png}},
         R"("data:image/png;base64,eA==")",
         R"("data:image/png;base64,eA==")",
         R"("data:image/png;base64,eA==")",
         "refused"},
        {"reveal_local_file",
         {{"path", "notes.txt"}},
         "error: notes.txt is not a full path.",
         "error: notes.txt is not a full path.",
         "refused",
         "refused"},
    };
    for (const auto& c : cases)
        for (const auto& [label, want] : {std::pair{"main", c.main}, std::pair{"quick", c.quick},
                                          std::pair{"web", c.web}, std::pair{"pet", c.pet}})
            EXPECT_EQ(shown(run(c.command, c.args, label)),
                      want == "refused" ? "error: Only a person can do that." : want)
                << c.command << " from " << label;
    // The admitted video is in the scope the asset protocol serves from.
    EXPECT_EQ(scope_->resolve(clip), fs::canonical(clip));
    // Being an allowed caller is not enough, since the kind of file is checked as well.
    EXPECT_EQ(shown(run("media_src", {{"path", notes}})), "error: " + notes + " is not a video.");
}

// A valid url, an empty one, null and no url at all must give the same sentence, so a missing url
// is not an argument error here.
TEST_F(LocalFileRows, ThePreviewBrowserIsNotInThisBuild) {
    const std::string sentence = "error: The preview browser is only in development builds of Trelvin.";
    for (const ordered_json& args : {ordered_json{{"url", "https://example.com"}}, ordered_json{{"url", ""}},
                                     ordered_json{{"url", nullptr}}, ordered_json::object()})
        EXPECT_EQ(shown(run("browser_show", args)), sentence) << args.dump();
    // A number is the wrong type for url and must get a different answer from the sentence.
    EXPECT_NE(shown(run("browser_show", {{"url", 3}})), sentence);
    // Closing answers null with nothing open, and does so again when repeated.
    EXPECT_EQ(shown(run("browser_close", ordered_json::object())), "null");
    EXPECT_EQ(shown(run("browser_close", ordered_json::object())), "null");
}

// Before anything is saved the answer is null, not an error. The body is stored byte for byte,
// with its space and final newline, while reading gives back parsed JSON, which prints without
// them.
TEST_F(LocalFileRows, KeyBindingsAreSavedAndReadInTheConfigurationFolder) {
    EXPECT_EQ(shown(run("keybindings", ordered_json::object())), "null");
    EXPECT_EQ(shown(run("save_keybindings", {{"body", "{\"a\": \"b\"}\n"}})), "null");
    EXPECT_EQ(slurp(paths::config_dir() / "keybindings.json"), "{\"a\": \"b\"}\n");
    EXPECT_EQ(shown(run("keybindings", ordered_json::object())), R"({"a":"b"})");
}

TEST_F(LocalFileRows, ClipsArriveAsRawBytesWithTheirNameInAHeader) {
    // The download folder is taken from this file, with $HOME expanded and the space in the name
    // kept. The test does not create the folder, so the export has to.
    spit(home_.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Saved clips\"\n");
    const fs::path saved = fs::path(std::getenv("HOME")) / "Saved clips";
    // The literal holds no zero byte, so its conversion to std::string keeps all four bytes; a
    // clip with a zero byte in it would need an explicit length.
    EXPECT_EQ(shown(send_raw("export_clip", "\x1a\x45\xdf\xa3", {{"X-Name", "clip.webm"}})),
              ordered_json((saved / "clip.webm").string()).dump());
    EXPECT_EQ(slurp(saved / "clip.webm"), "\x1a\x45\xdf\xa3");
    EXPECT_EQ(shown(send_raw("export_clip", "x", {{"x-name", "clip.webm"}, {"x-to", "clipboard"}})),
              "error: Copying a video needs macOS; save it instead.");
    // The same command called with JSON arguments has no raw body, and is turned down before a
    // name matters.
    EXPECT_EQ(shown(run("export_clip", {{"x", 1}})), "error: expected the clip's bytes");
    // The name clip.webm is already taken, so a second save would need another name; neither
    // failed call may leave one behind.
    EXPECT_FALSE(fs::exists(saved / "clip (2).webm"));
}

TEST_F(LocalFileRows, PickedFilesComeBackAsNamesAndBase64) {
    spit(folder_ / "a.txt", "hi");
    // An answer holding no paths is a dialog closed without a choice, which gives an empty list.
    // It differs from next having no value at all, tried at the end, which is an error.
    dialogs_->next = FileAnswer{};
    EXPECT_EQ(shown(run("pick_files", ordered_json::object())), "[]");
    EXPECT_TRUE(dialogs_->last.multiple);
    EXPECT_FALSE(dialogs_->last.directory);
    // The second path was never created. It is left out of the result without an error, and a.txt
    // still arrives, with "hi" as aGk=.
    dialogs_->next = FileAnswer{(folder_ / "a.txt").string(), (folder_ / "gone").string()};
    EXPECT_EQ(shown(run("pick_files", ordered_json::object())), R"([{"name":"a.txt","data":"aGk="}])");
    dialogs_->next.reset();
    EXPECT_EQ(shown(run("pick_files", ordered_json::object())), "error: the file dialog closed unexpectedly");
}

TEST_F(LocalFileRows, TextReachesTheClipboardAsUtf8WhateverTheLocale) {
    auto x = testing::XServer::start();
    ASSERT_TRUE(x) << x.error();
    ScopedEnv display("DISPLAY", (*x)->display());
    // Unset, not empty: an empty WAYLAND_DISPLAY still selects wl-copy, as the next test shows.
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    // LC_ALL outranks LC_CTYPE, so a child that inherited this C locale would not treat the text
    // as UTF-8.
    ScopedEnv locale("LC_ALL", "C");
    // Holds characters of two, three and four UTF-8 bytes next to plain ASCII.
    const std::string text = "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x93\x8b";
    ASSERT_EQ(shown(run("copy_text", {{"text", text}})), "null");
    testing::ChildOptions options;
    // The reading side needs a UTF-8 locale too; LC_ALL is taken out because it would override
    // LC_CTYPE.
    options.env = {{"DISPLAY", (*x)->display()}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", "UTF-8"}};
    // An X selection is served by the program that owns it, so this read works only if the copying
    // xclip lives on after copy_text has answered.
    auto back = testing::run_child("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, options);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->out, text);

    // From here on PATH names a folder that does not exist, so starting xclip fails with error 2,
    // no such file.
    ScopedEnv path("PATH", (home_.root() / "nothing").string());
    EXPECT_EQ(shown(run("copy_text", {{"text", "x"}})),
              "error: xclip: No such file or directory (os error 2)");
}

TEST_F(LocalFileRows, AnEmptyWaylandDisplayRunsWlCopy) {
    const fs::path bin = home_.root() / "bin", log = home_.root() / "wl.log";
    fs::create_directories(bin);
    // Logs the arguments and locale on the first line and appends the standard input after it. The
    // shell form ${LC_ALL-unset} prints "unset" only when the variable is absent, so an empty
    // value would show up as a difference.
    spit(bin / "wl-copy",
         "#!/bin/sh\nprintf 'args=%s|LC_ALL=%s|LC_CTYPE=%s\\n' \"$*\" \"${LC_ALL-unset}\" \"$LC_CTYPE\" > '" +
             log.string() + "'\ncat >> '" + log.string() + "'\n");
    ::chmod((bin / "wl-copy").c_str(), 0755);
    spit(bin / "false-copy", "#!/bin/sh\nexit 3\n");
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    ScopedEnv locale("LC_ALL", "C");
    EXPECT_EQ(shown(run("copy_text", {{"text", "caf\xc3\xa9"}})), "null");
    // No arguments, LC_ALL removed although this process has it set to C, and the text passed on
    // without an added newline.
    EXPECT_EQ(slurp(log), "args=|LC_ALL=unset|LC_CTYPE=UTF-8\ncaf\xc3\xa9");

    // The executable bit set earlier has to survive this rewrite, as chmod is not repeated. The
    // script reads all its input before leaving, so the error reports the exit status and not a
    // broken pipe.
    spit(bin / "wl-copy", "#!/bin/sh\ncat > /dev/null\nexit 3\n");
    EXPECT_EQ(shown(run("copy_text", {{"text", "x"}})), "error: wl-copy exited exit status: 3");
}

TEST_F(LocalFileRows, NotificationsReachTheServerOrSayWhyNot) {
    auto x = testing::XServer::start();
    ASSERT_TRUE(x) << x.error();
    auto bus = testing::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    GDBusConnection* connection = testing::connect_to_bus((*bus)->address());
    ASSERT_NE(connection, nullptr);
    // The notifier subscribed on this loop's thread, so GLib frees its
    // subscription there once the app's state lets the notifier go, after
    // this test: the loop runs on until the process ends.
    static testing::LoopThread loop;
    std::shared_ptr<Notifier> notifier;
    // Built on the loop's thread, because GLib delivers and frees a subscription in the context it
    // was made in.
    loop.run([&] { notifier = std::make_shared<Notifier>(connection); });
    app_.state().manage(notifier);

    // No notification server is on the private bus yet, so this call has to fail. Only the start
    // of the message is compared, since the rest depends on the bus.
    const std::string failed = shown(run("notify", {{"title", "Sync"}, {"body", "waiting"}}));
    EXPECT_EQ(failed.rfind("error: the notification could not be shown: ", 0), 0u) << failed;

    // Started after the failed call, so the same notifier must work once a server appears. An
    // empty body is accepted too.
    auto dunst = testing::start_dunst((*x)->display(), (*bus)->address());
    ASSERT_TRUE(dunst) << dunst.error();
    EXPECT_EQ(shown(run("notify", {{"title", "Sync"}, {"body", ""}})), "null");
    // Other subsystems reach the same operation through the state.
    auto shown_too = runtime_.block_on(state_->services->notices->notify("Pair", "A phone asks"));
    EXPECT_TRUE(shown_too) << shown_too.error();
    // The failed "waiting" notice must not be in this list: it is not kept and sent later.
    const auto seen = testing::dunst_notifications((*bus)->address());
    // dunst lists the newest first.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"Pair", "A phone asks"}, {"Sync", ""}}));
    // Lets go of the test's own reference on the loop's thread; the application's state still
    // holds another.
    loop.run([&] { notifier.reset(); });
    g_object_unref(connection);
}

// A default application for PDF files, JSON files and folders that writes
// down what it was given; no file manager runs, so revealing opens the
// folder.
TEST_F(LocalFileRows, FilesOpenInTheirDefaultApplicationAndRiskyOnesAreRevealed) {
    const fs::path opened = home_.root() / "opened.txt", handler = home_.root() / "handler.sh";
    // Appends its first argument as one line, so the log lists what was opened, in order.
    spit(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    ::chmod(handler.c_str(), 0755);
    fs::create_directories(home_.data() / "applications");
    // In a desktop entry %f stands for a single file path, which becomes the handler's first
    // argument. The list written next makes this entry the default for all three types.
    spit(home_.data() / "applications" / "trelvin-test-open.desktop",
         "[Desktop Entry]\nType=Application\nName=Test open\nExec=" + handler.string() +
             " %f\nMimeType=application/pdf;application/json;inode/directory;\nNoDisplay=true\n");
    spit(home_.config() / "mimeapps.list",
         "[Default Applications]\napplication/pdf=trelvin-test-open.desktop\n"
         "application/json=trelvin-test-open.desktop\ninode/directory=trelvin-test-open.desktop\n");
    app_.state().manage(std::make_shared<Opener>(ScopeValues{}, nullptr));
    new_fake_tab(folder_);
    spit(folder_ / "report.pdf", "%PDF-1.4");
    // The upper-case extension checks that a script is recognised whatever its case.
    spit(folder_ / "run.SH", "echo");
    // The handler is another process and may write after the command has answered, so the log is
    // polled until it holds count lines. The list is rebuilt at each try, and only text ended by a
    // newline counts: "a\nb" gives just "a", so a half-written path is not taken. If the wait runs
    // out, whatever was read is returned.
    auto lines = [&](std::size_t count) {
        std::vector<std::string> out;
        testing::eventually([&] {
            out.clear();
            const std::string text = slurp(opened);
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                out.push_back(text.substr(at, end - at));
            return out.size() >= count;
        });
        return out;
    };
    EXPECT_EQ(shown(run("open_local_file", {{"path", "report.pdf"}})), "null");
    // The count covers the whole test, so each later call asks for one line more.
    EXPECT_EQ(lines(1), std::vector<std::string>{fs::canonical(folder_ / "report.pdf").string()});
    EXPECT_EQ(shown(run("open_local_file", {{"path", (folder_ / "run.SH").string()}})), "null");
    // The second line is the folder, not run.SH: the script was shown in its place instead of
    // opened.
    EXPECT_EQ(lines(2).back(), fs::canonical(folder_).string());
    // No key bindings exist yet, so the given defaults are written to the file first, and the file
    // then opens as JSON.
    EXPECT_EQ(shown(run("open_keybindings", {{"defaults", "{}"}})), "null");
    EXPECT_EQ(lines(3).back(), (paths::config_dir() / "keybindings.json").string());
    EXPECT_EQ(slurp(paths::config_dir() / "keybindings.json"), "{}");
}

}  // namespace
}  // namespace trelvin::desktop
