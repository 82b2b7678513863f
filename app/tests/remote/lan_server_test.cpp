// The local web server as a phone reaches it: the real listener on
// 127.0.0.1, the project's HTTP client, real tabs and registries.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "remote/lan_read_routes.hpp"
#include "support/lan_fixture.hpp"

namespace trelvin::testing {
namespace {

namespace asio = boost::asio;
using app::remote::LanRoad;
using json::ordered_json;

std::string header(const LanAnswer& answer, std::string_view name) {
    auto value = answer.headers.get(name);
    return value ? std::string(*value) : "<none>";
}

class LanServer : public LanTest {};

TEST_F(LanServer, TheRoutesAnswerByPathMethodOriginAndToken) {
    start();
    // Holds the whole query string with its question mark, so it can be appended to any path
    // below.
    const std::string t = "?t=" + token();
    // Read after start, because the origin includes the port the server listens on.
    const std::string own = slot_.server->router->own_origin();
    // The default for allow makes each case that names no methods also demand that the answer
    // carries no Allow header.
    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::vector<http::Header> headers;
        long status;
        std::string body;  // "*" for any
        std::string allow = "<none>";
    };
    // Together the cases fix the order of the checks. A wrong method gives 405 even for an
    // unlisted path or without a token. A foreign Origin gives 403 although the token is right. On
    // the action route a missing token gives 401 while the right one gives 404, so the token is
    // checked before the action is looked up. An unknown asset gives 404 without any token.
    const Case cases[] = {
        {"state with the token", "GET", "/api/state" + t, {}, 200, "*"},
        {"state without a token", "GET", "/api/state", {}, 401, "no"},
        {"state with a wrong token", "GET", "/api/state?t=" + std::string(64, '0'), {}, 401, "no"},
        {"the token as a bearer header",
         "GET",
         "/api/state",
         {{"Authorization", "Bearer " + token()}},
         200,
         "*"},
        {"a trailing slash is another path", "GET", "/api/state/" + t, {}, 404, "no"},
        {"an unknown asset", "GET", "/assets/app.js", {}, 404, "no"},
        {"POST to a GET route", "POST", "/api/state" + t, {}, 405, "", "GET, HEAD"},
        {"GET to a POST route", "GET", "/api/send" + t, {}, 405, "", "POST"},
        {"DELETE to an unlisted path", "DELETE", "/nothing", {}, 405, "", "GET, HEAD"},
        {"an action route, not here yet", "POST", "/api/send" + t, {}, 404, "no"},
        {"an action route without the token", "POST", "/api/send", {}, 401, "no"},
        {"a foreign Origin, token and all",
         "GET",
         "/api/state" + t,
         {{"Origin", "http://evil.example"}},
         403,
         "no"},
        {"a foreign Origin on the same host",
         "GET",
         "/api/state" + t,
         {{"Origin", "http://127.0.0.1:" + std::to_string(port_of(url()) + 1)}},
         403,
         "no"},
        {"the server's own Origin", "GET", "/api/state" + t, {{"Origin", own}}, 200, "*"},
    };
    for (const auto& c : cases) {
        auto answer = send(c.method, c.target, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        if (c.body != "*") {
            EXPECT_EQ(answer.body, c.body) << c.what;
        }
        // The 405 answers have an empty body, so their content type is left unchecked.
        if (c.body == "no") {
            EXPECT_EQ(header(answer, "content-type"), "text/plain; charset=utf-8") << c.what;
        }
        if (c.status == 200) {
            EXPECT_EQ(header(answer, "content-type"), "application/json") << c.what;
        }
        EXPECT_EQ(header(answer, "allow"), c.allow) << c.what;
    }
}

TEST_F(LanServer, HeadAnswersAsGetWithoutTheBody) {
    start();
    // The body is read from the response message itself, and HEAD still needs the token: without
    // it the answer is 401, as for GET.
    auto response = route("HEAD", "/api/state?t=" + token());
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response[boost::beast::http::field::content_type], "application/json");
    EXPECT_EQ(response.body(), "");
    EXPECT_EQ(route("HEAD", "/api/state").result_int(), 401u);
}

TEST_F(LanServer, WithNothingOpenTheStateIsEmpty) {
    start();
    auto answer = get("/api/state?t=" + token());
    // Comparing the raw text fixes the key order and the two empty forms: null for manager and
    // jobs, an empty list for the rest.
    EXPECT_EQ(answer.body,
              R"({"sessions":[],"manager":null,"jobs":null,"approvals":[],"questions":[],"tasks":[]})");
}

TEST_F(LanServer, TheStateListsTabsJobsApprovalsQuestionsAndTasks) {
    // The sessions are expected in the order of these two calls, first at index 0 and second at
    // index 1.
    auto first = add(*manager_, "first");
    add(*manager_, "second");
    // The payload calls the list "tasks" and has no planning, so the state below must show it
    // under "jobs" with planning as null.
    mirror_->replace(app::remote::mirror_of(*json::read(R"({"on":true,"tasks":[{"id":1}]})")));
    {
        app::approvals::ApprovalRequest request;
        request.id = "ap_1";
        request.kind = "tool";
        request.connection = "shell";
        request.session = first->id;
        // The sender moves into the held entry while the receiver ends with this block. The
        // approval must be listed all the same, since the state is read from the held map.
        auto [tx, rx] = async::oneshot<std::uint8_t>();
        std::lock_guard lock(approvals_->held_mutex);
        approvals_->held.insert_or_assign("ap_1",
                                          app::approvals::HeldEntry{std::move(request), std::move(tx)});
    }
    {
        // Option A has no description and must appear with null, not with the key left out.
        app::approvals::QuestionRequest question{
            "q_1", "Which one?", {{"A", std::nullopt}, {"B", "the other"}}};
        auto [tx, rx] = async::oneshot<std::optional<std::string>>();
        std::lock_guard lock(questions_->mutex);
        questions_->waiting.emplace("q_1",
                                    app::approvals::WaitingQuestion{std::move(question), std::move(tx)});
    }
    tasks_->add_task(first->id, {"write it"});
    start();
    auto state = json::read(get("/api/state?t=" + token()).body);
    ASSERT_TRUE(state);
    ASSERT_EQ((*state)["sessions"].size(), 2u);
    const auto& tab = (*state)["sessions"][0];
    // The keys are collected in the object's own order, and ordered_json keeps insertion order, so
    // the comparison covers their sequence as well as their names.
    std::vector<std::string> keys;
    for (auto& [key, value] : tab.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "status", "space", "group", "agent_name",
                                              "agent", "waiting_on"}));
    EXPECT_EQ(tab["id"], first->id);
    EXPECT_EQ(tab["title"], "first");
    EXPECT_EQ(tab["status"], "idle");
    EXPECT_EQ(tab["agent"], "claude");
    EXPECT_TRUE(tab["waiting_on"].is_null());
    EXPECT_EQ((*state)["sessions"][1]["title"], "second");
    EXPECT_TRUE((*state)["manager"].is_null());
    EXPECT_EQ(*json::write_compact((*state)["jobs"]), R"({"on":true,"planning":null,"jobs":[{"id":1}]})");
    ASSERT_EQ((*state)["approvals"].size(), 1u);
    // The expected value comes from request_json for the same pending approval, which ties the
    // state to that function's form of a request.
    EXPECT_EQ((*state)["approvals"][0],
              app::approvals::request_json(app::approvals::pending_approvals(*approvals_)[0]));
    EXPECT_EQ(
        *json::write_compact((*state)["questions"]),
        R"([{"id":"q_1","question":"Which one?","options":[{"label":"A","description":null},{"label":"B","description":"the other"}]}])");
    ASSERT_EQ((*state)["tasks"].size(), 1u);
    EXPECT_EQ((*state)["tasks"][0]["subject"], "write it");
    EXPECT_EQ((*state)["tasks"][0]["session"], first->id);
}

TEST_F(LanServer, ATranscriptIsTheTabsLinesAndAWorkingTabsTrimmedReply) {
    auto tab = add(*manager_, "t");
    auto idle = add(*manager_, "idle");
    tab->transcript.push({app::sessions::TranscriptRole::You, "hello", std::nullopt});
    // The names change on the way out: title becomes "name", output "content" and added "add". No
    // path and no removed lines are set here, so the entry shows "path":null and "del":0.
    app::sessions::TranscriptCall call;
    call.id = "c1";
    call.title = "Run ls";
    call.output = "a b";
    call.status = "completed";
    call.input = ordered_json::object({{"command", "ls"}});
    call.added = 2;
    tab->transcript.push({app::sessions::TranscriptRole::Tool, "Run ls", call});
    // The unfinished reply is not pushed to the transcript. It must still appear as a last agent
    // entry, without the spaces and line feed around it.
    set_working(*tab, "  half an answer \n");
    idle->transcript.push({app::sessions::TranscriptRole::Agent, "done", std::nullopt});
    start();
    // No question mark here, because the token is placed both before and after the s parameter
    // below.
    const std::string t = "t=" + token();
    EXPECT_EQ(
        get("/api/transcript?" + t + "&s=" + tab->id).body,
        R"([{"role":"you","text":"hello"},)"
        R"({"role":"tool","text":"Run ls","tool":{"name":"Run ls","input":{"command":"ls"},"status":"completed","content":"a b","path":null,"add":2,"del":0}},)"
        R"({"role":"agent","text":"half an answer"}])");
    EXPECT_EQ(get("/api/transcript?s=" + idle->id + "&" + t).body, R"([{"role":"agent","text":"done"}])");

    // A reply of white space only trims to nothing, so a working tab adds no empty agent entry.
    // The change is made while the server runs, so the answer has to reflect the tab as it is now.
    set_working(*idle, " \n\t ");
    EXPECT_EQ(get("/api/transcript?s=" + idle->id + "&" + t).body, R"([{"role":"agent","text":"done"}])");

    // With a valid token, a missing, empty or unknown id gives the same 404. The last query adds
    // one character to a real id, so a match on the beginning alone is not enough.
    for (std::string query : {t, t + "&s=", t + "&s=nothing", t + "&s=" + tab->id + "x"}) {
        auto answer = get("/api/transcript?" + query);
        EXPECT_EQ(answer.status, 404) << query;
        EXPECT_EQ(answer.body, "no") << query;
    }
    std::string encoded;
    // Writes each byte as a percent sign and two hex digits, high half first: 'a' is 0x61 and
    // becomes "%61". The unsigned type keeps the shifted value between 0 and 15, a valid index
    // into the digits, for bytes above 127 too.
    for (unsigned char c : tab->id) {
        encoded.push_back('%');
        encoded.push_back("0123456789ABCDEF"[c >> 4]);
        encoded.push_back("0123456789ABCDEF"[c & 15]);
    }
    // The id is compared as sent, without percent-decoding, so an encoded form of a real id finds
    // no tab.
    EXPECT_EQ(get("/api/transcript?" + t + "&s=" + encoded).status, 404);
    // The token is checked before the tab is looked up, so even an existing id gives 401.
    EXPECT_EQ(get("/api/transcript?s=" + tab->id).status, 401);
}

TEST_F(LanServer, ALongTranscriptGoesWholeOverTheNetworkAndItsNewestWithinTheRelayBudget) {
    auto tab = add(*manager_, "long");
    // 400 texts of 4000 characters make about 1.6 million bytes, roughly three times the relay
    // budget. Each begins with its index, which later shows exactly which entries were kept.
    for (int i = 0; i < 400; ++i) {
        std::string text = std::to_string(i) + ":";
        text.resize(4000, 'x');
        tab->transcript.push({app::sessions::TranscriptRole::Agent, text, std::nullopt});
    }
    start();
    const std::string target = "/api/transcript?t=" + token() + "&s=" + tab->id;
    auto whole = json::read(get(target).body);
    ASSERT_TRUE(whole);
    // A plain request has no budget applied, so all entries arrive and the oldest is still first.
    ASSERT_EQ(whole->size(), 400u);
    EXPECT_TRUE((*whole)[0]["text"].get<std::string>().starts_with("0:"));

    // Only the budget is changed; the other members of the road keep their defaults. The target is
    // the same as for the whole answer, so the road alone makes the difference.
    LanRoad relayed;
    relayed.answer_budget = 524'288;
    auto response = route("GET", target, {}, relayed);
    ASSERT_EQ(response.result_int(), 200u);
    EXPECT_LE(response.body().size(), 524'288u);
    auto kept = json::read(response.body());
    ASSERT_TRUE(kept);
    // The first element is the note about what was left out, so one is subtracted to count real
    // entries. An entry takes 4026 bytes and a comma, so 130 fit beside the note in 524,288 bytes:
    // 131 elements are kept and 400 - 130 = 270 left out.
    const std::size_t left_out = 400 - (kept->size() - 1);
    EXPECT_GT(left_out, 0u);
    EXPECT_EQ(*json::write_compact((*kept)[0]),
              R"({"role":"agent","text":")" + std::to_string(left_out) + R"( earlier entries left out."})");
    // The first kept text must carry the index equal to the number left out, 270 here, which
    // proves that the dropped entries are the oldest ones and that no gap follows the note.
    EXPECT_TRUE((*kept)[1]["text"].get<std::string>().starts_with(std::to_string(left_out) + ":"));
    EXPECT_TRUE(kept->back()["text"].get<std::string>().starts_with("399:"));
    // One more entry would not have fitted.
    EXPECT_GT(response.body().size() + 4000, 524'288u);
}

TEST_F(LanServer, StartingTwiceGivesOneServerAndEqualAnswers) {
    auto first = start();
    auto second = start();
    // The answers contain the link with its token, so equality also shows that the second start
    // made no new token.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["running"], true);
    ASSERT_TRUE(first["url"].is_string());
    EXPECT_TRUE(first["qr"].get<std::string>().starts_with("data:image/svg+xml;base64,"));
    // The status of a running server is the same object that start returned, link and image
    // included.
    EXPECT_EQ(run(app::remote::remote_status(slot_)), first);
    const std::string link = first["url"];
    EXPECT_TRUE(link.starts_with("http://") && link.find("/?t=") != std::string::npos) << link;
    EXPECT_EQ(token_of(link).size(), 64u);
}

TEST_F(LanServer, TwoStartsAtOnceGiveOneServer) {
    // Each start gets its own strand, so the two are not serialised against each other. Both are
    // spawned before either future is waited for, which lets them overlap.
    auto one =
        asio::co_spawn(runtime_.make_strand(),
                       app::remote::remote_start(slot_, runtime_.executor(), handles()), asio::use_future);
    auto two =
        asio::co_spawn(runtime_.make_strand(),
                       app::remote::remote_start(slot_, runtime_.executor(), handles()), asio::use_future);
    auto first = one.get();
    auto second = two.get();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ((*first)["url"], url());
}

TEST_F(LanServer, ARestartMakesANewTokenAndTheOldLinkIsRefused) {
    start();
    // Token and port are taken before the stop, while there is still a server to read them from.
    const std::string old_token = token();
    const std::uint16_t port = port_of(url());
    EXPECT_EQ(*json::write_compact(run(app::remote::remote_stop(slot_))),
              R"({"running":false,"url":null,"qr":null})");
    // Stopping a server that is already stopped is no error and gives the same answer.
    EXPECT_EQ(*json::write_compact(run(app::remote::remote_stop(slot_))),
              R"({"running":false,"url":null,"qr":null})");
    // The same port is used again so that the old link reaches the new server and can fail only by
    // its token.
    slot_.port = port;
    // Begins as an error, so the failure message below has a text to show.
    std::expected<ordered_json, std::string> again = std::unexpected("not tried");
    // The port may not be free at once after the stop, so the start is tried until it succeeds.
    EXPECT_TRUE(eventually([&] {
        again = run(app::remote::remote_start(slot_, runtime_.executor(), handles()));
        return again.has_value();
    })) << again.error();
    EXPECT_NE(token(), old_token);
    EXPECT_EQ(port_of(url()), port);
    EXPECT_EQ(get("/api/state?t=" + old_token).status, 401);
    EXPECT_EQ(get("/api/state?t=" + token()).status, 200);
}

TEST_F(LanServer, ATakenPortGivesTheSentenceAndNothingRuns) {
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor listens on it until the test ends,
    // so the server cannot bind it.
    asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    slot_.port = holder.local_endpoint().port();
    auto started = run(app::remote::remote_start(slot_, runtime_.executor(), handles()));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "Could not open port " + std::to_string(slot_.port) + ": Address already in use");
    // A failed start must leave the slot in the stopped state, with no link or image behind.
    EXPECT_EQ(*json::write_compact(run(app::remote::remote_status(slot_))),
              R"({"running":false,"url":null,"qr":null})");
}

TEST_F(LanServer, WithoutANetworkTheLinkNamesLocalhost) {
    // A broadcast destination cannot be connected to without leave: the probe fails.
    EXPECT_EQ(app::remote::lan_address("255.255.255.255"), "localhost");
    // The same failing probe is now given to the server, so its link has to fall back to the name
    // tried above.
    slot_.options.address_probe = "255.255.255.255";
    start();
    const std::string link = url();
    EXPECT_EQ(link, "http://localhost:" + std::to_string(port_of(link)) + "/?t=" + token());
    // Link and origin must use the same host name, since a browser that opened the link sends that
    // name in its Origin header.
    EXPECT_EQ(slot_.server->router->own_origin(), "http://localhost:" + std::to_string(port_of(link)));
    EXPECT_EQ(get("/api/state?t=" + token()).status, 200);
}

// A raw connection, to see when the server closes it.
struct RawConnection {
    // Must stay declared before the socket: members are initialised in declaration order, and the
    // socket is built from this context.
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    explicit RawConnection(std::uint16_t port) {
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval limit{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    // What arrives until the server closes (or five seconds pass).
    std::string read_to_end() {
        std::string out;
        boost::system::error_code ec;
        // A read into a dynamic buffer goes on until an error, normally end of file. The error is
        // ignored because the bytes received before it are already in out.
        asio::read(socket, asio::dynamic_buffer(out), ec);
        return out;
    }
    bool closed_by_server() {
        char byte;
        boost::system::error_code ec;
        socket.read_some(asio::buffer(&byte, 1), ec);
        // A reset counts as closed too, as a server may close with received bytes still unread. If
        // a byte arrives instead, ec is clear and the result is false.
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }
};

TEST_F(LanServer, ConnectionsAreBoundedInCountTimeAndHeaderSize) {
    // Both limits must be set before start. Two connections are allowed, so the third one below is
    // the first to exceed the limit.
    slot_.options.max_connections = 2;
    slot_.options.first_request = std::chrono::milliseconds(300);
    start();
    const auto port = port_of(url());
    {
        // Full of idle connections: the one idle longest makes room.
        RawConnection oldest(port);
        // The pauses give the connections clearly different idle times. Together they take about
        // 40 ms, well within the 300 ms allowed for a first request.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RawConnection newer(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RawConnection newest(port);
        EXPECT_TRUE(oldest.closed_by_server());
        // "Connection: close" makes the server end the connection after its answer; without it
        // read_to_end would keep waiting for more.
        std::string request =
            "GET /api/state?t=" + token() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        asio::write(newest.socket, asio::buffer(request));
        EXPECT_TRUE(newest.read_to_end().starts_with("HTTP/1.1 200"));
    }
    {
        // No request within the first wait: closed.
        RawConnection silent(port);
        EXPECT_TRUE(silent.closed_by_server());
    }
    {
        RawConnection big(port);
        std::string request =
            "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n";
        boost::system::error_code ec;
        // The write may fail when the server answers and closes before taking all 17 KiB. The
        // error is therefore kept for the message only, and the 431 answer decides.
        asio::write(big.socket, asio::buffer(request), ec);
        EXPECT_TRUE(big.read_to_end().starts_with("HTTP/1.1 431")) << ec.message();
    }
    {
        // A body declared past 2 MiB is refused before it is read.
        RawConnection big(port);
        // The declared length is 2,097,153 bytes, one more than 2 MiB. No body byte is sent, so
        // the 413 can come only from the header.
        std::string request =
            "POST /api/send HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string((2 << 20) + 1) +
            "\r\n\r\n";
        asio::write(big.socket, asio::buffer(request));
        const std::string answer = big.read_to_end();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
    }
}

}  // namespace
}  // namespace trelvin::testing
