// The opener: its scope lets only the granted kinds of link through, files
// are revealed by the file manager on the session bus (a small stand-in
// here), and in the running application links and folders reach the
// desktop's default handler (a stand-in .desktop entry that writes down what
// it was given).
#include "platform/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "ipc/capabilities.hpp"
#include "support/app_session.hpp"
#include "support/file_manager.hpp"
#include "support/loop_thread.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace trelvin::desktop;
using trelvin::testing::FakeFileManager;
using trelvin::testing::SessionBus;
using trelvin::testing::slurp;
using trelvin::testing::spit;
using Json = nlohmann::ordered_json;

// Works out the opener's scope from the application's own grant, so the tests follow what is
// really granted. If that fails, the failure is recorded and an empty scope returned, and the
// calling test goes on. The scope is returned as a copy because authority is local.
ScopeValues granted_scope() {
    auto authority = resolve_grant(access_grant(), plugin_permissions());
    EXPECT_TRUE(authority) << authority.error();
    const ScopeValues* scope = authority ? authority->global_scope("opener") : nullptr;
    EXPECT_NE(scope, nullptr);
    return scope != nullptr ? *scope : ScopeValues{};
}

TEST(OpenerScope, TheGrantedScopeLetsMailPhoneAndWebLinksThroughOnly) {
    const ScopeValues scope = granted_scope();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"mailto:someone@example.com", true},
        {"tel:+441234567", true},
        {"http://localhost:1420/", true},
        {"https://example.com/a?b=c#d", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"trelvin://import?x=1", false},
        {"", false},
        {"https:", false},
    };
    // The scheme alone is not enough: "https:" with nothing after it is refused, and so is the
    // application's own import link.
    for (const auto& [url, allowed] : cases) EXPECT_EQ(url_in_scope(scope, url), allowed) << url;
}

TEST(OpenerScope, TheDenyListWinsAndOnlyUrlObjectsCount) {
    ScopeValues scope;
    scope.allow = {Json{{"url", "https://*"}}, Json("https://plain-string/*"), Json{{"path", "http://*"}}};
    scope.deny = {Json{{"url", "https://evil.example/*"}}};
    EXPECT_TRUE(url_in_scope(scope, "https://good.example/x"));
    EXPECT_FALSE(url_in_scope(scope, "https://evil.example/x"));
    EXPECT_FALSE(url_in_scope(scope, "http://good.example/x"));
}

TEST(OpenerScope, ARefusedUrlFailsWithTheOpenersText) {
    // No bus connection is needed here, as each link is refused by the scope.
    Opener opener(granted_scope(), nullptr);
    EXPECT_EQ(opener.open_url("file:///etc/passwd", std::nullopt),
              std::unexpected(std::string("Not allowed to open url file:///etc/passwd")));
    // Giving the second argument a value does not get a link past the scope.
    EXPECT_EQ(opener.open_url("file:///etc/passwd", std::string("sh")),
              std::unexpected(std::string("Not allowed to open url file:///etc/passwd")));
    // Cut at the NUL, the link would be another one than the scope saw.
    const std::string cut("https://example.com/\0x", 22);
    // The string is built with its length, 22: 20 bytes of address, the NUL and the x. The error
    // has to repeat all of them, so the text is not cut at the NUL either.
    EXPECT_EQ(opener.open_url(cut, std::nullopt), std::unexpected("Not allowed to open url " + cut));
}

TEST(OpenerReveal, TheFileManagerOnTheBusShowsTheItem) {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    FakeFileManager manager((*bus)->address());
    GDBusConnection* connection = trelvin::testing::connect_to_bus((*bus)->address());
    ASSERT_NE(connection, nullptr);
    Opener opener(granted_scope(), connection);
    // The test lets go of its reference while the opener still has calls to make, so it relies on
    // the opener holding one of its own.
    g_object_unref(connection);

    trelvin::testing::TempDir dir;
    // The space and the ä make the encoding visible: the URI has %20 for the space and %C3%A4 for
    // the two UTF-8 bytes of ä.
    const auto file = dir.path() / "a b ä.txt";
    spit(file, "x");
    auto revealed = opener.reveal_item_in_dir(file);
    ASSERT_TRUE(revealed) << revealed.error();
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first,
              std::vector<std::string>{"file://" + dir.path().string() + "/a%20b%20%C3%A4.txt"});
    EXPECT_EQ(calls[0].second, "");

    EXPECT_EQ(opener.reveal_item_in_dir("a b ä.txt"),
              std::unexpected(std::string("the path to reveal is not absolute: a b ä.txt")));
    EXPECT_EQ(opener.reveal_item_in_dir(dir.path() / "missing"),
              std::unexpected("the path to reveal does not exist: " + (dir.path() / "missing").string()));
    // Still the one call from before: the relative path and the missing file were refused without
    // asking the file manager.
    EXPECT_EQ(manager.calls().size(), 1u);
}

// The application with a default handler for web links and folders that
// appends each argument it gets to a file.
class OpenerWindow : public trelvin::testing::AppSession {
protected:
    void SetUp() override {
        AppSession::SetUp();
        // A return inside the base SetUp leaves just that function, so a session that did not get
        // ready has to be checked for again here.
        if (!ready()) return;
        const auto handler = home_.root() / "handler.sh";
        // Each run appends one line, so earlier links stay readable. The doubled backslash leaves
        // \n for the shell's printf to turn into the line end.
        spit(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
        ::chmod(handler.c_str(), 0755);
        std::filesystem::create_directories(home_.data() / "applications");
        // The entry says what the handler can open, and mimeapps.list below makes it the default
        // for both types. Both are written before start_app, so they are in place when the
        // application first looks for a handler.
        spit(home_.data() / "applications" / "trelvin-test-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/https;inode/directory;\nNoDisplay=true\n");
        spit(home_.config() / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=trelvin-test-handler.desktop\n"
             "inode/directory=trelvin-test-handler.desktop\n");
        start_app();
    }

    // The lines the handler wrote, once there are `count`.
    std::vector<std::string> opened(std::size_t count) {
        std::vector<std::string> lines;
        trelvin::testing::eventually([&] {
            // The file is read from its start on each round, so lines left from the round before
            // would be counted twice.
            lines.clear();
            std::string text = slurp(opened_);
            // A line counts once its newline is there. A half-written last line is left for the
            // next round.
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                lines.push_back(text.substr(at, end - at));
            return lines.size() >= count;
        });
        return lines;
    }

    // home_ belongs to the base class and is therefore built before this initializer uses it.
    std::filesystem::path opened_ = home_.root() / "opened.txt";
};

TEST_F(OpenerWindow, LinksInScopeReachTheDefaultHandlerAndOthersAreRefused) {
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://example.com/a?b=c"}}),
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.com/a?b=c"});

    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              (nlohmann::json{{"ok", false}, {"value", "Not allowed to open url file:///etc/passwd"}}));
    // The list still holds just the link from the first call.
    EXPECT_EQ(opened(1).size(), 1u);
}

TEST_F(OpenerWindow, WithoutAFileManagerRevealingOpensTheFolder) {
    const auto folder = home_.root() / "reveal me";
    std::filesystem::create_directories(folder);
    spit(folder / "item.txt", "x");
    // What reaches the handler is the folder around the item, not the item itself, as the
    // comparison below shows.
    EXPECT_EQ(invoke("plugin:opener|reveal_item_in_dir", {{"path", (folder / "item.txt").string()}}),
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    const auto lines = opened(1);
    // Stops here if the wait ran out, since lines[0] would not exist.
    ASSERT_EQ(lines.size(), 1u);
    // The handler may be given the folder's path or its URI.
    GFile* file = g_file_new_for_commandline_arg(lines[0].c_str());
    // Null when the file has no local path, hence the check below. The string belongs to the
    // caller and is freed with g_free.
    char* path = g_file_get_path(file);
    EXPECT_EQ(std::string(path != nullptr ? path : ""), folder.string()) << lines[0];
    g_free(path);
    g_object_unref(file);
}

}  // namespace
