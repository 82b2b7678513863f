// End to end: the real executable on a private X server, driven through its
// test control socket.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "assets/pack.hpp"
#include "assets/table.hpp"
#include "support/app_session.hpp"

namespace {

using trelvin::testing::AppOptions;
using json = nlohmann::ordered_json;

// With a menu bar on the application's bus, which closing the main window
// hides into.
class Window : public trelvin::testing::AppSession {
protected:
    Window() : AppSession({.menu_bar = true}) {}

    // The X server learns of a map or unmap when the toolkit flushes its
    // requests, a moment after the application answered.
    std::string xwininfo_once_it_shows(const std::string& name, const std::string& text) {
        // Hands back whatever xwininfo printed, which need not contain `text`, so callers search
        // the result again. Each round runs the tool afresh, because one early answer would show
        // the state before the map or unmap.
        return trelvin::testing::read_until(
            [&] { return x_tool("xwininfo -name " + name + " -stats -size"); },
            [&](const std::string& info) { return info.find(text) != std::string::npos; }, 250);
    }
};

TEST_F(Window, MainWindowHasTheTitleSizeAndMinimumOfItsDefinition) {
    start_app();
    const json windows = ok({{"op", "windows"}})["windows"];
    // Stops the test on any other count, because indexing a const json array past its end is
    // undefined.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["label"], "main");
    EXPECT_EQ(windows[0]["title"], "Trelvin");
    EXPECT_EQ(windows[0]["visible"], true);

    // Waits only for the map state. The width, height and minimum size come from the same output,
    // since -stats and -size are asked for together.
    const std::string info = xwininfo_once_it_shows("Trelvin", "Map State: IsViewable");
    // The line break in the search text ends the number, so a width of 12000 would not pass for
    // 1200.
    EXPECT_NE(info.find("Width: 1200\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 800\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    EXPECT_NE(info.find("Program supplied minimum size: 820 by 520"), std::string::npos) << info;
}

TEST_F(Window, ClosingTheMainWindowHidesItAndTheAppKeepsRunning) {
    start_app();
    ok({{"op", "close"}, {"window", "main"}});
    // The close is delivered a moment after the control socket answered.
    const json windows = trelvin::testing::read_until(
        [&] {
            // Asks again on each round, so the predicate below judges a fresh list and not the one
            // taken right after the close.
            return ok({{"op", "windows"}})["windows"];
        },
        [](const json& w) { return w.size() == 1 && w[0]["visible"] == false; }, 500);
    // The window must still be listed. Closing hides it and does not destroy it, so the count
    // stays at one while `visible` turns false.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["visible"], false);
    // xwininfo looks the window up by name, so finding it unmapped also shows that the X window
    // itself still exists.
    EXPECT_NE(xwininfo_once_it_shows("Trelvin", "Map State: IsUnMapped").find("Map State: IsUnMapped"),
              std::string::npos);
    EXPECT_TRUE(app_->running());
    // The page is still there and answers.
    EXPECT_EQ(eval("return document.title"), "Trelvin");
}

TEST_F(Window, ShowsTheEmbeddedFrontEnd) {
    start_app();
    // The page comes from the application's own scheme, so no web server has to run for this test.
    EXPECT_EQ(eval("return location.href"), "app://localhost/index.html");
    EXPECT_EQ(eval("return document.title"), "Trelvin");
    EXPECT_EQ(eval("return document.documentElement.lang"), "en");
    EXPECT_EQ(eval("return document.querySelector('#app h1').textContent"), "Trelvin");
    EXPECT_EQ(eval("return document.querySelector('.workspace') !== null"), true);

    // Written below the test's own home directory, so that sessions do not overwrite each other's
    // picture.
    const auto png = home_.root() / "page.png";
    const json shot = ok({{"op", "snapshot"}, {"window", "main"}, {"path", png.string()}});
    EXPECT_EQ(shot["width"], 1200);
    EXPECT_EQ(shot["height"], 800);
    std::ifstream f(png, std::ios::binary);
    // The empty braces are the end-of-stream iterator, so the whole file is read. A file that
    // could not be opened gives an empty string, which the size check below catches.
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    // Guards the substr calls, which throw when they start past the end. A PNG has 8 signature
    // bytes, then a 4-byte chunk length and the 4-byte type at offset 12. Width and height take
    // the next 8 bytes and end at 24.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
}

TEST_F(Window, PagesComeWithAPolicyHashingEveryScript) {
    start_app();
    // Counted from the embedded assets and not written down as a number, so the test holds when a
    // front-end build adds or drops scripts.
    std::size_t scripts = 0;
    for (const auto& e : trelvin::desktop::embedded_assets().list())
        scripts += trelvin::desktop::is_script_key(e.key) ? 1 : 0;
    // The body every page route must return, byte for byte. The assertion keeps the dereference in
    // the loop valid.
    const auto page = trelvin::desktop::embedded_assets().get_asset("/index.html");
    ASSERT_TRUE(page);

    // The root, a missing asset and an unknown route all answer with the index page and status
    // 200. A missing script therefore shows up as HTML and not as a 404.
    for (const char* path : {"/", "/assets/not-a-real-asset.js", "/some/deep/route"}) {
        const json r = eval(std::string("const r = await fetch('") + path +
                            "'); return {status: r.status, type: r.headers.get('content-type'), "
                            "csp: r.headers.get('content-security-policy'), body: await r.text()}");
        EXPECT_EQ(r["status"], 200) << path;
        EXPECT_EQ(r["type"], "text/html; charset=utf-8") << path;
        EXPECT_EQ(r["body"], *page) << path;
        // A missing header arrives as null, and get<std::string>() would throw on it. The empty
        // string makes the expectations below fail with the path in their message instead.
        const std::string csp = r["csp"].is_string() ? r["csp"].get<std::string>() : "";
        std::size_t hashes = 0;
        // Moving on by one character from each match counts every hash source once.
        for (auto at = csp.find("'sha256-"); at != std::string::npos; at = csp.find("'sha256-", at + 1))
            ++hashes;
        // Compares counts, not the hash values. That the hashes fit the scripts shows in the page
        // running at all, which the next test checks.
        EXPECT_EQ(hashes, scripts) << path << ": " << csp;
        EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'")) << csp;
    }
    // Takes the script's address from the page, since it can change from build to build. The
    // policy belongs to the page answers, so this one must come without the header.
    const json script = eval(
        "const src = document.querySelector('script[type=module]').getAttribute('src');"
        "const r = await fetch(src); return {status: r.status, csp: "
        "r.headers.get('content-security-policy')}");
    EXPECT_EQ(script["status"], 200);
    EXPECT_TRUE(script["csp"].is_null());
}

TEST_F(Window, AnInlineScriptWithoutAHashIsBlocked) {
    start_app();
    // The listener is in place before the script is appended, or the event could be missed. The
    // loop waits for at most 200 rounds of 5 ms, about a second, and then returns null for
    // `violated`.
    const json r = eval(
        "let violated = null;"
        "document.addEventListener('securitypolicyviolation', e => { violated = e.violatedDirective; });"
        "const s = document.createElement('script');"
        "s.textContent = 'window.__inlineRan = true';"
        "document.head.append(s);"
        "for (let i = 0; i < 200 && violated === null; i++) await new Promise(r => setTimeout(r, 5));"
        "return {ran: window.__inlineRan === true, violated};");
    EXPECT_EQ(r["ran"], false);
    // Only the start is compared, because engines may report the narrower script-src-elem.
    EXPECT_TRUE(r["violated"].is_string() && r["violated"].get<std::string>().starts_with("script-src")) << r;
    // The page's own scripts, which are hashed, did run.
    EXPECT_EQ(eval("return document.querySelector('#app').childElementCount > 0"), true);
}

TEST_F(Window, TheMainFrameStaysOnTheApplicationsOrigin) {
    start_app();
    // Ask for a remote page, then give a refused navigation time to have been decided.
    eval("location.href = 'https://example.invalid/'; return null");
    // The wait runs inside the page itself. Had the navigation gone through, this script would
    // have been lost along with its document.
    EXPECT_EQ(eval("await new Promise(r => setTimeout(r, 200)); return location.href"),
              "app://localhost/index.html");
    // Even the application's own address may not open a second window from script; open() gives
    // null and the window count stays at one.
    EXPECT_EQ(eval("return window.open('app://localhost/index.html') === null"), true);
    EXPECT_EQ(ok({{"op", "windows"}})["windows"].size(), 1u);
}

TEST_F(Window, EventsOfOneTurnArriveAsOneBatchInOrder) {
    start_app();
    // Replaces the page's own receiver, so each call is recorded as one entry and a split batch
    // would show as two.
    eval("window.__batches = []; window.__TRELVIN_EVENTS__ = b => window.__batches.push(b); return null");
    // The second text holds a closing script tag, U+2028 and quotes, which would break a payload
    // pasted unescaped into script source. The third event has no payload and must arrive with
    // null.
    ok({{"op", "emit"},
        {"window", "main"},
        {"events", json::array({{{"event", "first"}, {"payload", 1}},
                                {{"event", "second"}, {"payload", {{"text", "</script>\u2028\"quoted\""}}}},
                                {{"event", "third"}}})}});
    const json batches = eval(
        "for (let i = 0; i < 500 && window.__batches.length === 0; i++) await new Promise(r => setTimeout(r, "
        "5));"
        "return window.__batches");
    // The outer array has a single element, which is the one batch holding all three events.
    const json expected =
        json::array({json::array({{{"event", "first"}, {"payload", 1}},
                                  {{"event", "second"}, {"payload", {{"text", "</script>\u2028\"quoted\""}}}},
                                  {{"event", "third"}, {"payload", nullptr}}})});
    // Key order inside an event is the engine's business; compare as values.
    EXPECT_EQ(nlohmann::json::parse(batches.dump()), nlohmann::json::parse(expected.dump()))
        << app_->stderr_text();
}

// Events sent while the page is still busy with a batch wait for it and
// then all arrive, in order.
TEST_F(Window, EventsSentWhileThePageIsBusyAllArriveInOrder) {
    start_app();
    // The first batch blocks the page's thread for 200 ms in a loop. Awaiting a timer would let
    // other scripts in, and the later events would never meet a busy page.
    eval(
        "window.__got = []; window.__TRELVIN_EVENTS__ = b => {"
        "  if (window.__got.length === 0) { const end = performance.now() + 200; while (performance.now() < "
        "end); }"
        "  for (const e of b) window.__got.push(e.event); };"
        "return null");
    // Three separate requests, unlike the single request above, so the second and third can reach
    // the application while the first is still being handled.
    for (const char* name : {"first", "second", "third"})
        ok({{"op", "emit"}, {"window", "main"}, {"events", json::array({{{"event", name}}})}});
    // Counts events and not batches, because the test leaves open how the waiting ones are
    // grouped.
    const json got = eval(
        "for (let i = 0; i < 500 && window.__got.length < 3; i++) await new Promise(r => setTimeout(r, 5));"
        "return window.__got");
    EXPECT_EQ(got, json::array({"first", "second", "third"})) << app_->stderr_text();
}

TEST_F(Window, ExitEndsTheProcessWithItsStatus) {
    start_app();
    ok({{"op", "exit"}, {"code", 0}});
    // The result is empty when the process has not ended in time, so it is asserted before it is
    // read.
    auto status = app_->wait(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
}

TEST_F(Window, StartsWithTheSoftOpenFileLimitRaised) {
    AppOptions options;
    // Sets a soft limit of 1024 and a hard limit of 4096 for the application, so the expected text
    // does not depend on the machine. The machine's own hard limit must allow 4096.
    options.wrapper = {"/usr/bin/prlimit", "--nofile=1024:4096"};
    start_app(std::move(options));
    EXPECT_NE(app_->stderr_text().find("open-file limit: 1024 -> 4096\n"), std::string::npos)
        << app_->stderr_text();
    EXPECT_EQ(ok({{"op", "windows"}})["windows"].size(), 1u);
}

TEST_F(Window, AnEmptyWaylandDisplayStillStartsOnX) {
    AppOptions options;
    // Set but empty is a different case from unset: a check for mere presence would choose Wayland
    // here.
    options.env = {{"WAYLAND_DISPLAY", ""}};
    start_app(std::move(options));
    EXPECT_EQ(ok({{"op", "windows"}})["windows"].size(), 1u);
}

}  // namespace
