// How a page's request becomes a call, and a result becomes its answer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ipc/transport.hpp"
#include "json/written.hpp"

namespace trelvin::desktop {
namespace {

// Has the length of a real key, 64 characters. The case with one character less therefore tests
// the length, and the case with 64 x's tests the content.
const std::string key(64, 'k');

// A request that passes every check; each test spoils one part of it. The order of the headers
// matters: the tests reach the content type as headers[0] and the key as headers.back().
IpcHttpRequest from_app_page(std::string command_path) {
    return {.method = "POST",
            .uri = "ipc://localhost/" + command_path,
            .headers = {{"Content-Type", "application/json"},
                        {"Origin", "app://localhost"},
                        {"Referer", "app://localhost/index.html"},
                        {"Trelvin-Ipc-Key", key}},
            .body = R"({"a":1})",
            .page_uri = "app://localhost/index.html"};
}

// A call is local only if the key is right, the Origin is the application's and the window's top
// page is the application's too. Each case breaks at least one of these.
TEST(IpcTransport, OnlyTheApplicationsTopFrameWithTheKeyIsLocal) {
    EXPECT_TRUE(ipc_call_origin(from_app_page("spend_caps"), key).is_local());

    struct Case {
        const char* what;
        std::function<void(IpcHttpRequest&)> change;
        // The address a refused call is attributed to. It follows the Referer, so a request with a
        // bad key from the application's page still reports the application's address.
        std::string remote_url;
    };
    const Case cases[] = {
        {"a frame of a local server",
         [](IpcHttpRequest& r) {
             // This frame even sends the right key. The foreign Origin alone must be enough to
             // make the call remote.
             r.headers = {{"Content-Type", "application/json"},
                          {"Origin", "http://127.0.0.1:5173"},
                          {"Referer", "http://127.0.0.1:5173/frame.html"},
                          {"Trelvin-Ipc-Key", key}};
         },
         "http://127.0.0.1:5173/frame.html"},
        {"a request without an Origin (a simple no-cors post)",
         [](IpcHttpRequest& r) {
             r.headers = {{"Content-Type", "text/plain"}, {"Referer", "http://localhost:3000/"}};
         },
         "http://localhost:3000/"},
        {"no key", [](IpcHttpRequest& r) { r.headers.pop_back(); }, "app://localhost/index.html"},
        {"a wrong key", [](IpcHttpRequest& r) { r.headers.back().second = std::string(64, 'x'); },
         "app://localhost/index.html"},
        {"a key one character short", [](IpcHttpRequest& r) { r.headers.back().second.pop_back(); },
         "app://localhost/index.html"},
        {"a window showing another page", [](IpcHttpRequest& r) { r.page_uri = "http://localhost:8080/"; },
         "app://localhost/index.html"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that one change does not carry over into the next.
        IpcHttpRequest r = from_app_page("spend_caps");
        c.change(r);
        const CallOrigin origin = ipc_call_origin(r, key);
        EXPECT_FALSE(origin.is_local()) << c.what;
        EXPECT_EQ(origin.remote_url.value_or(""), c.remote_url) << c.what;
    }
    // Header names are not case sensitive.
    IpcHttpRequest lower = from_app_page("spend_caps");
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (auto& [name, value] : lower.headers)
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(ipc_call_origin(lower, key).is_local());
}

// Decoding turns %3A into a colon and %7C into a bar, the two characters every plugin command has.
// A query is cut off, and an empty path is still a call, with an empty name for the dispatcher to
// refuse.
TEST(IpcTransport, TheCommandIsThePercentDecodedPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"spend_caps", "spend_caps"},
        {"Send_prompt", "Send_prompt"},
        {"spend_caps%20", "spend_caps "},
        {"plugin%3Adialog%7Copen", "plugin:dialog|open"},
        {"", ""},
        {"spend_caps?x=1", "spend_caps"},
    };
    for (const auto& [path, command] : cases) {
        auto call = read_ipc_request(from_app_page(path), key);
        ASSERT_TRUE(call) << path;
        EXPECT_EQ(call->command, command) << path;
    }
}

TEST(IpcTransport, JsonArgumentsAndByteBodiesAreToldApartByTheirType) {
    auto json_call = read_ipc_request(from_app_page("pet_fit"), key);
    EXPECT_EQ(json_call->body.kind, IpcBody::Kind::Json);
    EXPECT_EQ(json_call->body.bytes, R"({"a":1})");

    IpcHttpRequest raw = from_app_page("export_clip");
    raw.headers[0].second = "application/octet-stream";
    // The length is given because the text starts with a zero byte; without it the string would be
    // empty.
    raw.body = std::string("\0\xff", 2);
    auto bytes_call = read_ipc_request(raw, key);
    EXPECT_EQ(bytes_call->body.kind, IpcBody::Kind::Bytes);
    EXPECT_EQ(bytes_call->body.bytes.size(), 2u);
    // The headers go on without the key.
    ASSERT_EQ(bytes_call->body.headers.size(), 3u);
    // Three of the four headers are left, in their old order: Content-Type, Origin, Referer.
    // Leaving the key out keeps it from reaching the command.
    EXPECT_EQ(bytes_call->body.headers[2].first, "Referer");

    IpcHttpRequest charset = from_app_page("pet_fit");
    // Parameters after the semicolon do not change the kind of the body.
    charset.headers[0].second = "application/json; charset=utf-8";
    EXPECT_EQ(read_ipc_request(charset, key)->body.kind, IpcBody::Kind::Json);
}

TEST(IpcTransport, OnlyPostRequestsAreCalls) {
    IpcHttpRequest get = from_app_page("spend_caps");
    get.method = "GET";
    auto refused = read_ipc_request(get, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 405u);
}

TEST(IpcTransport, ABodyOverTheBoundIsRefusedWithItsReason) {
    IpcHttpRequest at_bound = from_app_page("pet_fit");
    // A body of exactly the limit is accepted. It is not valid JSON either, which shows that the
    // arguments are not parsed at this stage.
    at_bound.body.assign(kMaxIpcBodyBytes, 'x');
    EXPECT_TRUE(read_ipc_request(at_bound, key));

    IpcHttpRequest over = from_app_page("pet_fit");
    over.body.assign(kMaxIpcBodyBytes + 1, 'x');
    // Moved, since a copy would need another 128 MiB.
    auto refused = read_ipc_request(std::move(over), key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 413u);
    // The reason is sent as a JSON string, quotes included, so the page reads it like any other
    // error.
    EXPECT_EQ(refused.error().body, R"("A call's body is limited to 128 MiB.")");

    // Refused on its declared length, before any of it is read.
    struct Case {
        // Kept as text so that a length too large for an integer can be tried. Such a number
        // counts as over the limit and must not wrap round to a small one.
        std::string length;
        bool over;
    };
    const std::vector<Case> cases = {{"536870912", true},
                                     {std::to_string(kMaxIpcBodyBytes + 1), true},
                                     {"99999999999999999999999", true},
                                     {std::to_string(kMaxIpcBodyBytes), false},
                                     {"12", false},
                                     {"12x", false}};
    // The text "12x" is no number and so declares nothing; the body that really arrives decides
    // then.
    for (const Case& c : cases) {
        IpcHttpRequest declared = from_app_page("pet_fit");
        declared.headers.emplace_back("content-length", c.length);
        EXPECT_EQ(declares_body_over_bound(declared.headers), c.over) << c.length;
        // The body is still the 7 bytes of {"a":1}, so a 413 here can come only from the declared
        // length.
        auto read = read_ipc_request(std::move(declared), key);
        EXPECT_EQ(!read && read.error().status == 413u, c.over) << c.length;
    }
}

TEST(IpcTransport, AnswersCarryTheValueOrTheErrorTextAsJson) {
    // The keys keep the order they were written in, b before a, and 2.0 stays a floating number
    // instead of shrinking to 2.
    const auto ok = ipc_http_answer(json::ordered_json{{"b", 1}, {"a", 2.0}});
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.content_type, "application/json");
    EXPECT_EQ(ok.body, R"({"b":1,"a":2.0})");
    EXPECT_EQ(ipc_http_answer(json::ordered_json()).body, "null");

    const auto failed = ipc_http_answer(std::unexpected(std::string("No such tab. \"quoted\"")));
    EXPECT_EQ(failed.status, 400u);
    EXPECT_EQ(failed.body, R"("No such tab. \"quoted\"")");
    // Failures need the header as well. The page and the ipc scheme are different origins, and
    // without it the browser would keep the error text from the page.
    for (const auto* answer : {&ok, &failed}) {
        bool cors = false;
        for (const auto& [name, value] : answer->headers)
            cors = cors || (name == "Access-Control-Allow-Origin" && value == "app://localhost");
        EXPECT_TRUE(cors);
    }
}

// A text answer taken apart becomes its body where it lies; the answer is
// the one the kept result gives, short or long, a text that is not UTF-8
// included.
TEST(IpcTransport, ATextAnswerTakenApartIsTheSameAnswer) {
    std::string long_text;
    // Each piece is 24 bytes long, so in blocks of 32 the characters to escape fall at four
    // different offsets: pieces start at 0, 24, 16 and 8, then at 0 again. The whole text has 7200
    // bytes.
    for (int i = 0; i < 300; ++i) long_text += "a line \"quoted\"\n\tü😀\x01";
    const CommandResult results[] = {
        json::ordered_json("a line \"quoted\"\n\tü😀\x01"),
        json::ordered_json(""),
        json::ordered_json("not \xff UTF-8"),
        // Long enough to be taken 32 bytes at a time.
        json::ordered_json(long_text),
        json::ordered_json(long_text + "\xed\xa0\x80" + long_text),
        json::ordered_json{{"k", "v\n"}},
        std::unexpected(std::string("No such note.\n")),
    };
    for (const auto& result : results) {
        const auto kept = ipc_http_answer(result);
        // The first call reads the result and leaves it whole, and this copy is then given up to
        // the overload that may take it apart. The two must agree in every part of the answer.
        CommandResult taken = result;
        const auto answer = ipc_http_answer(std::move(taken));
        EXPECT_EQ(answer.status, kept.status);
        EXPECT_EQ(answer.body, kept.body);
        EXPECT_EQ(answer.headers, kept.headers);
        EXPECT_EQ(answer.content_type, kept.content_type);
    }
    // The one invalid byte is replaced by U+FFFD, which is three bytes in UTF-8, and the text
    // around it stays.
    EXPECT_EQ(ipc_http_answer(CommandResult(json::ordered_json("not \xff UTF-8"))).body,
              "\"not \xef\xbf\xbd UTF-8\"");
}

// Raw bytes (a model file) go as they are, whichever overload takes them.
TEST(IpcTransport, ARawBytesAnswerIsAnOctetStream) {
    // Picked so that any treatment as text would show: a zero at the start, a byte that is not
    // UTF-8, a quote and a line break.
    const std::vector<std::uint8_t> bytes{0, 'a', 0xff, '"', '\n'};
    const auto kept = ipc_http_answer(CommandResult(raw_bytes_answer(bytes)));
    CommandResult taken = raw_bytes_answer(bytes);
    const auto answer = ipc_http_answer(std::move(taken));
    for (const auto* a : {&kept, &answer}) {
        EXPECT_EQ(a->status, 200u);
        EXPECT_EQ(a->content_type, "application/octet-stream");
        // The explicit length 5 keeps the comparison from stopping at the leading zero.
        EXPECT_EQ(a->body, std::string("\0a\xff\"\n", 5));
        EXPECT_EQ(a->headers, ipc_http_answer(json::ordered_json()).headers);
    }
    // JSON text a body wrote itself is carried as binary too, but goes as JSON.
    const std::string text = R"({"rows":[[1,"a"]]})";
    // Both this and the raw bytes travel as binary values, so the answer has to tell them apart to
    // choose the content type. The text must come out unchanged, not quoted as a string.
    const auto written = ipc_http_answer(CommandResult(json::written_json(text)));
    CommandResult moved = json::written_json(text);
    for (const auto& a : {written, ipc_http_answer(std::move(moved))}) {
        EXPECT_EQ(a.content_type, ipc_http_answer(json::ordered_json()).content_type);
        EXPECT_EQ(a.body, text);
    }
}

TEST(IpcTransport, KeysAreFresh) {
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        const std::string k = new_ipc_key();
        EXPECT_EQ(k.size(), 64u);
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
        // A set drops duplicates, so eight entries at the end mean that no two keys were equal.
        keys.insert(k);
    }
    EXPECT_EQ(keys.size(), 8u);
}

}  // namespace
}  // namespace trelvin::desktop
