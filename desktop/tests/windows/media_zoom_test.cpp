// End to end in the real window: media_src admits a video for the main
// window, which plays it and reads its bytes by range; the calling window
// zooms within its bounds and goes in and out of full screen under a window
// manager.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/app_session.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using trelvin::testing::read_until;

// Sends `request` as it stands to 127.0.0.1:`port` and gives all the
// answer up to the close (empty when nothing answered within 10 s).
std::string raw_exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // The limit holds for each recv, not for the whole exchange. When it runs out, recv returns -1
    // and the loop below ends with what has arrived so far.
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    // A partial send counts as a failure and leaves the answer empty. MSG_NOSIGNAL turns a
    // connection closed by the other side into an error return instead of a SIGPIPE that would end
    // the test process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // Reads until the server closes the connection (0) or an error or timeout (-1). No length
        // header is looked at, so a connection kept open would cost the full wait.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
    ::close(fd);
    return answer;
}

// The session needs a window manager because the last test puts the window in and out of full
// screen.
class MediaAndZoom : public trelvin::testing::AppSession {
protected:
    MediaAndZoom() : AppSession({.window_manager = true}) {}
    json state() { return ok({{"op", "window_state"}, {"window", "main"}}); }

    // Starts the application and admits a copy of the committed clip.
    void admit_clip() {
        start_app();
        clip_ = home_.root() / "videos" / "clip.webm";
        fs::create_directories(clip_.parent_path());
        fs::copy_file(trelvin::testing::source_path("testing/fixtures/desktop/clip.webm"), clip_);
        // media_src answers with the canonical path, so the expected value must be resolved too,
        // in case the test's home lies behind a symbolic link. The tests then build their URLs
        // from this same path.
        clip_ = fs::canonical(clip_);
        bytes_ = trelvin::testing::slurp(clip_);
        ASSERT_EQ(invoke("media_src", {{"path", clip_.string()}}),
                  (json{{"ok", true}, {"value", clip_.string()}}));
    }

    fs::path clip_;
    std::string bytes_;
};

TEST_F(MediaAndZoom, TheMainWindowAdmitsAVideoAndTheQuickBarDoesNot) {
    start_app();
    const fs::path clip = home_.root() / "videos" / "clip.webm";
    fs::create_directories(clip.parent_path());
    fs::copy_file(trelvin::testing::source_path("testing/fixtures/desktop/clip.webm"), clip);
    EXPECT_EQ(invoke("media_src", {{"path", clip.string()}}),
              (json{{"ok", true}, {"value", fs::canonical(clip).string()}}));
    // A bare file name needs a tab's folder to be resolved against. With none, the call fails and
    // its value is the message to show.
    EXPECT_EQ(invoke("media_src", {{"path", "clip.webm"}}),
              (json{{"ok", false}, {"value", "clip.webm: no tab to find it in."}}));
}

TEST_F(MediaAndZoom, TheAdmittedVideoPlaysToItsEndInTheWindow) {
    admit_clip();
    // The promise settles once, on whichever comes first: the end, a media error or 20 seconds, so
    // a stalled video reports its position instead of hanging the test. The listeners are added
    // before the source is set so that no early error is missed. Muted, the video may start
    // without a user gesture. Dumping the path as JSON makes it a properly quoted script string.
    const json played = eval(R"(
const video = document.createElement('video');
video.muted = true;
document.body.appendChild(video);
const end = new Promise(done => {
  video.addEventListener('ended', () => done('ended'));
  video.addEventListener('error', () => done('error ' + video.error.code));
  setTimeout(() => done('still at ' + video.currentTime), 20000);
});
video.src = window.__TRELVIN_MEDIA_BASE__ + encodeURI()" +
                             json(clip_.string()).dump() + R"();
await video.play();
const how = await end;
return {how, at: video.currentTime, duration: video.duration, width: video.videoWidth};
)");
    EXPECT_EQ(played["how"], "ended") << played;
    // The position must reach the clip's full two seconds, which shows that it played through and
    // did not merely load.
    EXPECT_DOUBLE_EQ(played["at"].get<double>(), 2.0) << played;
    EXPECT_DOUBLE_EQ(played["duration"].get<double>(), 2.0) << played;
    EXPECT_EQ(played["width"], 64) << played;
}

TEST_F(MediaAndZoom, ThePageFetchesRangesOfTheAdmittedVideoFromTheAssetScheme) {
    admit_clip();
    const auto size = std::to_string(bytes_.size());
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::size_t start, length;
    };
    // The four forms are a closed range, an open end, a suffix and a start past the end. With 5592
    // bytes, "5000-" gives bytes 5000 to 5591, which is 592 of them, and "-4" starts at 5592 - 4 =
    // 5588. These ends are written out, so another clip needs new numbers here.
    for (const Case& c : std::vector<Case>{{"bytes=10-19", 206, "bytes 10-19/" + size, 10, 10},
                                           {"bytes=5000-", 206, "bytes 5000-5591/" + size, 5000, 592},
                                           {"bytes=-4", 206, "bytes 5588-5591/" + size, 5588, 4},
                                           {"bytes=9999-", 416, "bytes */" + size, 0, 0}}) {
        const json got = eval(R"(
const r = await fetch('asset://localhost' + encodeURI()" +
                              json(clip_.string()).dump() + R"(),
                      {headers: {Range: )" +
                              json(c.range).dump() + R"(}});
const body = new Uint8Array(await r.arrayBuffer());
return {status: r.status, range: r.headers.get('Content-Range'), body: Array.from(body)};
)");
        EXPECT_EQ(got["status"], c.status) << c.range << got;
        EXPECT_EQ(got["range"], c.content_range) << c.range;
        // For 416 the list stays empty, so the body must be empty as well. Reading the bytes as
        // unsigned char matches the page's Uint8Array, where values above 127 stay positive.
        std::vector<int> want;
        if (c.status == 206)
            for (unsigned char byte : bytes_.substr(c.start, c.length)) want.push_back(byte);
        EXPECT_EQ(got["body"], json(want)) << c.range;
    }
}

// The media player's loopback port answers the asset scheme's way, and only
// requests that carry the page's key and name the loopback host.
TEST_F(MediaAndZoom, TheMediaPortServesOnlyAdmittedFilesToRequestsWithTheKey) {
    admit_clip();
    fs::create_directories(home_.root() / "docs");
    // The same bytes under a path that was never passed to media_src, so a refusal can only be
    // about the path, not the content.
    const fs::path other = home_.root() / "docs" / "clip.webm";
    fs::copy_file(clip_, other);
    const std::string base = eval("return window.__TRELVIN_MEDIA_BASE__;").get<std::string>();
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    const std::string host = base.substr(7, base.find('/', 7) - 7);
    const int port = std::stoi(host.substr(host.find(':') + 1));
    const std::string key_path = base.substr(7 + host.size());
    // Each extra header must bring its own line end, since the blank line that closes the request
    // follows at once. An empty host name means the real one.
    const auto get = [&](const std::string& target, const std::string& extra = "",
                         const std::string& method = "GET", const std::string& host_name = "") {
        return raw_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: " +
                                      (host_name.empty() ? host : host_name) + "\r\n" + extra + "\r\n");
    };
    const std::string from_100 = get(key_path + clip_.string(), "Range: bytes=100-\r\n");
    EXPECT_TRUE(from_100.starts_with("HTTP/1.1 206 Partial Content\r\n")) << from_100.substr(0, 200);
    EXPECT_NE(from_100.find("Content-Range: bytes 100-5591/5592\r\n"), std::string::npos);
    EXPECT_NE(from_100.find("Content-Type: video/webm\r\n"), std::string::npos);
    // Everything after the first blank line is compared, so the body must be the plain bytes from
    // offset 100 to the end, with no chunk framing.
    EXPECT_EQ(from_100.substr(from_100.find("\r\n\r\n") + 4), bytes_.substr(100));

    const std::string wrong_key = "/" + std::string(64, '0');
    // All the exchanges run while the list is built, before the first check. Each row but the last
    // changes one thing in a request that would otherwise succeed: a foreign Host is refused with
    // 403 even though key and file are right, and 9000 bytes of padding exceed the header limit.
    // The last has no HTTP version in its request line.
    for (const auto& [answer, want] : std::vector<std::pair<std::string, std::string>>{
             {get(key_path + other.string()), "HTTP/1.1 403 "},
             {get(wrong_key + clip_.string()), "HTTP/1.1 404 "},
             {get(key_path + "%00" + clip_.string()), "HTTP/1.1 404 "},
             {get(key_path + clip_.string(), "", "GET", "rebound.example:" + std::to_string(port)),
              "HTTP/1.1 403 "},
             {get(key_path + clip_.string(), "", "POST"), "HTTP/1.1 405 "},
             {get(key_path + clip_.string(), "X-Pad: " + std::string(9000, 'a') + "\r\n"), "HTTP/1.1 431 "},
             {raw_exchange(port, "GET /\r\n\r\n"), "HTTP/1.1 400 "}})
        EXPECT_TRUE(answer.starts_with(want)) << want << " | " << answer.substr(0, 120);
}

TEST_F(MediaAndZoom, ZoomIsClampedAndFullScreenTogglesOnTheCallingWindow) {
    start_app();
    // Zoom is held between 0.5 and 2.0: 0.25 is raised, 3.0 is lowered, and values inside pass
    // unchanged. An out-of-range factor still answers ok, so the window's state is read to see
    // what was applied.
    for (const auto& [factor, want] :
         {std::pair{0.25, 0.5}, std::pair{3.0, 2.0}, std::pair{1.25, 1.25}, std::pair{1.0, 1.0}}) {
        EXPECT_EQ(invoke("set_zoom", {{"factor", factor}}), (json{{"ok", true}, {"value", nullptr}}));
        EXPECT_DOUBLE_EQ(state()["zoom"].get<double>(), want) << factor;
    }
    // The answer gives the state asked for, but the window manager carries out the change later,
    // so the window's own state is polled until it agrees. The same holds on the way back.
    EXPECT_EQ(invoke("toggle_fullscreen"), (json{{"ok", true}, {"value", true}}));
    const json full =
        read_until([&] { return state(); }, [](const json& s) { return s["fullscreen"] == true; }, 250);
    EXPECT_EQ(full["fullscreen"], true);
    EXPECT_EQ(invoke("toggle_fullscreen"), (json{{"ok", true}, {"value", false}}));
    const json back =
        read_until([&] { return state(); }, [](const json& s) { return s["fullscreen"] == false; }, 250);
    EXPECT_EQ(back["fullscreen"], false);
}

}  // namespace
