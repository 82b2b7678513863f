// End to end: pages of the real executable call commands through the ipc
// scheme and exchange events with the backend, driven through the test
// control socket on a private X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ipc/call.hpp"
#include "support/app_session.hpp"

namespace {

// Compared as values: the engine decides the key order of what a page returns.
using json = nlohmann::json;

using trelvin::testing::kRecordEventsJs;

// Waits (boundedly) until the page has seen an event of that name; defines
// seen(name).
std::string wait_for_event_js(const std::string& name) {
    // Looks up to 1000 times, 5 ms apart, so it gives up after roughly five seconds and leaves the
    // failure to the caller's own check. kRecordEventsJs must have run before, since it fills
    // __seen. The name goes between single quotes as it is, so it must not contain one.
    return "const seen = name => window.__seen.filter(e => e.event === name);"
           "for (let i = 0; i < 1000 && seen('" +
           name + "').length === 0; i++) await new Promise(r => setTimeout(r, 5));";
}

// Serves one HTML page to every request on 127.0.0.1, as a local
// development server would.
class LoopbackPage {
public:
    // Stops at the first call that fails. If binding or listening fails, port() stays 0, which the
    // test checks before it uses the address.
    explicit LoopbackPage(std::string html) : html_(std::move(html)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The address asks for port 0, so the kernel picks a free one, and getsockname then tells
        // which. Tests running side by side therefore do not collide.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        // Started last, because the thread reads the listener and the pipe without a lock and both
        // must be set by then.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: wake the thread, wait until it has ended, and only then close the
    // descriptors it was polling.
    ~LoopbackPage() {
        // There is no thread to stop if the constructor gave up early.
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        // Descriptors that were never opened are still -1 and are skipped.
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    int port() const { return port_; }

private:
    void serve() {
        for (;;) {
            // Waits for a visitor and for the stop byte together, without a timeout. The pipe is
            // what lets the destructor end a wait that could otherwise last for ever.
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buf[4096];
            // Reads up to the blank line that ends the request's headers, which may take several
            // reads. The content is ignored, as every path gets the same page.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            // Announces the exact length and then closes, so the browser knows where the page ends
            // and opens a new connection for the next request.
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
            (void)!::write(client, answer.data(), answer.size());
            ::close(client);
        }
    }

    std::string html_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

class Ipc : public trelvin::testing::AppSession {
protected:
    Ipc() : AppSession({.start_app = true}) {}

    // The form in which the page's call() reports a failure: ok is false and value holds the error
    // text.
    static json refused(const std::string& text) { return {{"ok", false}, {"value", text}}; }
};

TEST_F(Ipc, ACommandTheWindowHasNoPermissionForIsRefused) {
    EXPECT_EQ(eval("return await call('plugin:window|set_size', {})"),
              refused("Command plugin:window|set_size not allowed by ACL"));
    EXPECT_EQ(eval("return await call('plugin:deep-link|get_current')"),
              refused("Command plugin:deep-link|get_current not allowed by ACL"));
    // Granted: it passes the check and reaches the window plugin, which
    // drags only during a press.
    EXPECT_EQ(eval("return await call('plugin:window|start_dragging')"),
              refused("A window is dragged while a pointer button is held down on it."));
}

TEST_F(Ipc, ACallWithoutTheTopFramesKeyIsRefused) {
    EXPECT_EQ(eval("return await call('spend_caps', {}, {noKey: true})"),
              refused("Command spend_caps not allowed by ACL"));
    // A wrong key gets the same answer as a missing one, so the caller cannot tell the two apart.
    EXPECT_EQ(eval("return await call('spend_caps', {}, {headers: {'Trelvin-Ipc-Key': 'guessed'}})"),
              refused("Command spend_caps not allowed by ACL"));
    // The key is there for the page, but not among the page's own properties.
    EXPECT_EQ(eval("return [typeof window.__TRELVIN_IPC_KEY__, window.__TRELVIN_IPC_KEY__.length, "
                   "Object.keys(window).includes('__TRELVIN_IPC_KEY__')]"),
              json::array({"string", 64, false}));
}

TEST_F(Ipc, AFrameFromALoopbackServerCannotInvokeAnyCommand) {
    // The frame tries two ways. The JSON post has a custom header, so the browser asks for
    // permission with a preflight first. The no-cors post goes out without asking, but its answer
    // stays opaque to the frame. The backend has to refuse both itself.
    LoopbackPage frame(R"(<!doctype html><html><body><script>
(async () => {
  const out = {key: typeof window.__TRELVIN_IPC_KEY__};
  try { out.parentKey = typeof parent.__TRELVIN_IPC_KEY__; } catch (e) { out.parentKey = 'blocked'; }
  const url = 'ipc://localhost/' + encodeURIComponent('plugin:event|emit');
  const body = JSON.stringify({event: 'from-frame', payload: 1});
  const attempts = {
    json: {method: 'POST', headers: {'Content-Type': 'application/json', 'Trelvin-Ipc-Key': 'guessed'}, body},
    simple: {method: 'POST', mode: 'no-cors', body},
  };
  out.tries = {};
  for (const [name, init] of Object.entries(attempts)) {
    try { const r = await fetch(url, init); out.tries[name] = r.type === 'opaque' ? 'opaque' : await r.text(); }
    catch (e) { out.tries[name] = 'failed'; }
  }
  parent.postMessage(out, '*');
})();
</script></body></html>)");
    ASSERT_GT(frame.port(), 0);
    // Both listeners, here in C++ and then in the page, are in place before the frame exists, so
    // an event that slipped through could not be missed.
    ok({{"op", "listen"}, {"event", "from-frame"}});
    eval(kRecordEventsJs);
    // The promise is set up before the frame is added, otherwise its message could arrive with
    // nobody listening.
    const json out = eval(
        "const reported = new Promise(r => addEventListener('message', e => r(e.data), {once: true}));"
        "const f = document.createElement('iframe');"
        "f.src = 'http://127.0.0.1:" +
        std::to_string(frame.port()) +
        "/frame.html'; document.body.append(f);"
        "return await reported;");
    EXPECT_EQ(out["key"], "undefined") << out;
    // Reading a property of a parent from another origin throws, and the script turns that into
    // 'blocked'.
    EXPECT_EQ(out["parentKey"], "blocked") << out;
    // Without this check a missing object would leave the loop below with nothing to compare, and
    // the test would pass for the wrong reason.
    ASSERT_TRUE(out["tries"].is_object()) << out;
    for (const auto& [how, result] : out["tries"].items())
        EXPECT_NE(result, "null") << how << " was answered";

    // Every attempt was handled before the frame reported; none was let through.
    EXPECT_EQ(ok({{"op", "heard"}, {"event", "from-frame"}})["payloads"], json::array());
    // The opaque attempt cannot say whether it worked, so the proof is that neither the backend
    // nor the page saw the event.
    EXPECT_EQ(eval("return window.__seen.filter(e => e.event === 'from-frame').length"), 0);
}

TEST_F(Ipc, CommandsAreFoundByTheirExactNamesAndReadTheirKeys) {
    EXPECT_EQ(eval("return await call('Send_prompt', {})"), refused("Command Send_prompt not found"));
    EXPECT_EQ(eval("return await call('spend_caps ', {})"), refused("Command spend_caps  not found"));
    EXPECT_EQ(
        eval("return await call('pet_fit', {})"),
        refused("invalid args `width` for command `pet_fit`: command pet_fit missing required key width"));
    // Keys are read one after the other, and the first that is missing is reported: with width
    // present, the complaint moves on to height.
    EXPECT_EQ(
        eval("return await call('pet_fit', {width: 300})"),
        refused("invalid args `height` for command `pet_fit`: command pet_fit missing required key height"));
    // A body of bytes has no keys to look up, so the message names the kind of payload instead of
    // calling the key missing.
    EXPECT_EQ(
        eval("return await call('pet_fit', null, {headers: {'Content-Type': 'application/octet-stream'}, "
             "body: new Uint8Array([1, 2, 3])})"),
        refused("invalid args `width` for command `pet_fit`: command pet_fit expected a value for key width "
                "but the IPC call used a bytes payload"));
    EXPECT_EQ(eval("return (await call('cad_addon_status', {})).value.size"), 15569706);
}

TEST_F(Ipc, ABodyOverItsBoundIsRefusedAndTheNextCallStillWorks) {
    // 129 MiB is one over the limit. The page gets the reason as a normal error and not as a
    // broken connection.
    EXPECT_EQ(
        eval("return await call('pet_fit', null, {headers: {'Content-Type': 'application/octet-stream'}, "
             "body: new Uint8Array(129 * 1048576)})"),
        refused("A call's body is limited to 128 MiB."));
    EXPECT_EQ(
        eval("return await call('pet_fit', {width: 300})"),
        refused("invalid args `height` for command `pet_fit`: command pet_fit missing required key height"));
}

// All 40 calls are sent before any is awaited, and each notes its index when its answer arrives.
// The list is therefore in order of arrival, and entry i must hold index i.
TEST_F(Ipc, SynchronousCommandsAnswerInTheOrderTheyWereCalled) {
    // Each answer names its own call: the ill-typed height is quoted back.
    const json order = eval(
        "const settled = [];"
        "const calls = [];"
        "for (let i = 0; i < 40; i++)"
        "  calls.push(call('quick_height', {height: 'h' + i}).then(r => settled.push([i, r.value])));"
        "await Promise.all(calls);"
        "return settled;");
    ASSERT_EQ(order.size(), 40u) << order;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(order[i][0], i) << order;
        // Call 7 sent "h7" and must get an error quoting "h7", so an answer handed to the wrong
        // call would show even if the order looked right.
        EXPECT_EQ(order[i][1], "invalid args `height` for command `quick_height`: invalid type: string \"h" +
                                   std::to_string(i) + "\", expected f64");
    }
}

TEST_F(Ipc, AnEventEmittedInCppReachesThePagesListener) {
    eval(kRecordEventsJs);
    // Sent first and only to another window. Had it reached this page, it would have been recorded
    // before "from-cpp", and the count of one below would fail.
    ok({{"op", "bus_emit"}, {"event", "not-for-main"}, {"payload", 0}, {"to", "office"}});
    ok({{"op", "bus_emit"}, {"event", "from-cpp"}, {"payload", {{"n", 1}, {"text", "ünïcode"}}}});
    const json seen = eval(wait_for_event_js("from-cpp") + "return window.__seen;");
    // The whole record is counted, not only the events of the awaited name, and that is what makes
    // the check on the other window's event work.
    ASSERT_EQ(seen.size(), 1u) << seen;
    EXPECT_EQ(seen[0]["event"], "from-cpp");
    EXPECT_EQ(seen[0]["payload"]["n"], 1);
    EXPECT_EQ(seen[0]["payload"]["text"], "ünïcode");
}

TEST_F(Ipc, AnEventEmittedByThePageReachesCppAndPageListeners) {
    // The backend has to be listening before the page emits, as events are not kept for later
    // listeners.
    ok({{"op", "listen"}, {"event", "from-page"}});
    eval(kRecordEventsJs);
    EXPECT_EQ(eval("return await call('plugin:event|emit', {event: 'from-page', payload: {busy: 2}})"),
              (json{{"ok", true}, {"value", nullptr}}));
    // Asked once and without waiting: the C++ listeners have run by the time the page's call is
    // answered.
    EXPECT_EQ(ok({{"op", "heard"}, {"event", "from-page"}})["payloads"], json::array({{{"busy", 2}}}));
    // Delivery to the page is a separate step that may come after the answer, so this side has to
    // wait for it.
    const json seen = eval(wait_for_event_js("from-page") + "return seen('from-page').map(e => e.payload);");
    EXPECT_EQ(seen, json::array({{{"busy", 2}}}));
}

}  // namespace
