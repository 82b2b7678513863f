/*
 * Checks fetch_url, web_search and the helpers beneath them: HTML to text, host parsing, the
 * private address rule and query encoding. The helpers are tested with plain tables, then the
 * WebTools fixture runs whole tool calls through its runtime against a scripted HTTP server on
 * loopback. Replies are queued with push and handed out in that order, so a test must queue them
 * in the order of its calls; the recorded requests then show what was sent. The default policy
 * refuses loopback, so the fixture's fetch tool is given a policy that admits the server's
 * address.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "testing/http_server.hpp"
#include "testing/silent_listener.hpp"
#include "tools/web/html.hpp"
#include "tools/web/tools.hpp"

namespace trelvin::tools {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::make_address;
using json::ordered_json;
using testing::HttpServer;
using testing::ScriptedResponse;

// Compared as a whole string, so a refused literal, a refused name and a refused redirect must all
// produce exactly this wording.
constexpr std::string_view kPrivateText =
    "fetch failed: that address is on this computer or its private network, which fetch_url does not reach";

// Tags have to be removed before entities are decoded, or the "<b>" that the first case yields
// would itself be stripped. That case also decodes twice over: "&amp;lt;" becomes "&lt;" and then
// "<".
TEST(HtmlToText, Table) {
    struct Case {
        std::string_view html;
        std::string_view text;
    };
    // Rules worth knowing before changing a row: &#39; is decoded but &#8217; stays as written, a
    // script without its closing tag is kept as raw text along with everything after it, and a "<"
    // that opens no tag survives. Runs of white space shrink to one space, or to one newline if
    // they hold a line break, and the ends are trimmed. No-break and other Unicode spaces count as
    // white space too.
    const std::vector<Case> cases = {
        {"&amp;lt;b&amp;gt;", "<b>"},
        {"it&#8217;s &#39;x&#x27; &quot;y&quot;", "it&#8217;s 'x' \"y\""},
        {"one<br>two", "one\ntwo"},
        {"one<td>two", "one two"},
        {"<p>one</p><P>two</P>", "one\ntwo"},
        {"<h1>Title</h1>body <b>bold</b> <a href='x'>link</a>", "Title\nbody bold link"},
        {"a<script>var p = '<p>';</script>after", "aafter"},
        {"<STYLE>p { x }</Style >kept", "kept"},
        {"a<script>b<p>c", "a<script>b<p>c"},
        {"<style>", ""},  // fewer than nine bytes: an ordinary tag
        {"a < b", "a < b"},
        {"<//div>x", "x"},
        {"  a \t b \r\n\r\n  c  \n", "a b\nc"},
        {"x&nbsp;&nbsp;y\xC2\xA0\xE2\x80\x83z", "x y z"},
    };
    for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

// Offset 3 lies inside the opening tag, at "class", so the text begins after the next ">". Inner
// tags are dropped and the ends trimmed, which turns "Title <b>b</b> " into "Title b". Without a
// closing link, or without any tag, the answer is nullopt rather than a partial title.
TEST(ElementText, TextUpToTheClosingLink) {
    EXPECT_EQ(element_text("<a class=x>Title <b>b</b> </a>rest", 3), "Title b");
    EXPECT_EQ(element_text("<a class=x>Title", 3), std::nullopt);
    EXPECT_EQ(element_text("no tag", 0), std::nullopt);
}

// One host can be spelled many ways, and the address check is worth little unless each spelling
// becomes the same address first. 2130706433 is 127 * 2^24 + 1, 0177 is octal for 127, and in
// 0x7f.1 the last part fills the remaining three bytes, so all three read as 127.0.0.1.
TEST(WebHost, LiteralsAreReadAsTheUrlStandardReadsThem) {
    struct Case {
        std::string_view url;
        std::string_view host;  // or the parser's message
        bool ok = true;
        bool refused = false;  // by the default policy, before connecting
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1/", "127.0.0.1", true, true},
        {"http://[::1]/", "[::1]", true, true},
        {"http://[::ffff:10.0.0.1]/", "[::ffff:10.0.0.1]", true, true},
        {"http://169.254.169.254/latest", "169.254.169.254", true, true},
        {"http://0.0.0.0/", "0.0.0.0", true, true},
        {"http://2130706433/", "127.0.0.1", true, true},
        {"http://0x7f.1/", "127.0.0.1", true, true},
        {"http://0177.0.0.1:8080/", "127.0.0.1", true, true},
        {"http://user:pw@10.1.2.3:80/x?y#z", "10.1.2.3", true, true},
        {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "127.0.0.1", true, true},  // full-width digits
        {"https://Example.COM/x", "example.com"},
        {"https://8.8.8.8/", "8.8.8.8"},
        {"http:\\\\example.com\\x", "example.com"},
        {"https://example.com:99999/", "invalid port number", false},
        {"https://example.com:8a/", "invalid port number", false},
        {"http:///", "empty host", false},
        {"http://1.2.3.4.5/", "invalid IPv4 address", false},
        {"http://1.2.3.09/", "invalid IPv4 address", false},
        {"http://[::1/", "invalid IPv6 address", false},
        {"http://exa mple.com/", "invalid domain character", false},
    };
    auto policy = public_addresses_only();
    for (const Case& c : cases) {
        auto host = parse_web_host(c.url);
        // Fatal on a mismatch, because the lines below read either the value or the error and must
        // not touch the one that is absent.
        ASSERT_EQ(host.has_value(), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_EQ(host.error(), c.host) << c.url;
            continue;
        }
        EXPECT_EQ(host->text, c.host) << c.url;
        // The policy returns true for an address it admits. A host name such as example.com
        // carries no address at this stage, so the left side is false and the name counts as not
        // refused here.
        EXPECT_EQ(host->address && !policy(*host->address), c.refused) << c.url;
    }
}

TEST(PrivateAddresses, Table) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"0.1.2.3", true},
        {"10.0.0.1", true},
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"100.128.0.1", false},
        {"127.0.0.53", true},
        {"169.254.1.1", true},
        {"169.253.0.1", false},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"224.0.0.1", true},
        {"255.255.255.255", true},
        {"8.8.8.8", false},
        {"::", true},
        {"::1", true},
        {"::ffff:192.168.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"64:ff9b::7f00:1", true},
        {"64:ff9b:1::a00:1", true},
        {"64:ff9b::808:808", false},
        {"fc00::1", true},
        {"fdff::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"ff02::1", true},
        {"2001:db8::1", false},
    };
    for (const auto& [text, refused] : cases) EXPECT_EQ(is_private_ip(make_address(text)), refused) << text;
}

// A space turns into "+", so a real plus has to become %2B to stay distinct. Text outside ASCII is
// encoded byte by byte: the two UTF-8 bytes of one letter give %C3%BC.
TEST(SearchQuery, EncodedAsTheFormSendsIt) {
    EXPECT_EQ(encode_search_query("a+b & c"), "a%2Bb+%26+c");
    EXPECT_EQ(encode_search_query("Az09-._~"), "Az09-._~");
    EXPECT_EQ(encode_search_query("\xC3\xBC/?"), "%C3%BC%2F%3F");
    EXPECT_EQ(http_status_text(404), "HTTP 404 Not Found");
    // A code without a known reason phrase gives the number alone, with no trailing space.
    EXPECT_EQ(http_status_text(799), "HTTP 799");
}

// A socket listening on 127.0.0.2 that counts as a private host: the tests
// check that nobody ever connected to it.
class Bystander {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname has to read it back
    // before url() can name it.
    Bystander() {
        // Non-blocking, so that reached() returns at once when no connection is waiting instead of
        // hanging the test.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000002);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Bystander() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.2:" + std::to_string(port_) + "/"; }
    // The kernel completes connections into the backlog without an accept, so one made earlier is
    // still found here. EAGAIN or EWOULDBLOCK means nobody came; any other error counts as
    // reached, so that a broken socket fails the test rather than passing it. Each call takes one
    // connection off the queue.
    bool reached() const {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        ::close(client);
        return true;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Proxy variables are set aside while a test runs: web_search would go
// through one.
class WebTools : public ::testing::Test {
protected:
    // Both spellings of each name are listed, since lower and upper case are separate variables in
    // the environment.
    static constexpr std::array<const char*, 8> kProxyVars = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                              "all_proxy",  "ALL_PROXY",   "HTTP_PROXY",
                                                              "no_proxy",   "NO_PROXY"};
    // Runs after the members are constructed, so fetch_ already exists at this point; the search
    // tools are made in the test bodies, after the variables are gone.
    void SetUp() override {
        for (const char* name : kProxyVars) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv.
            // nullopt records that the variable was not set, which differs from set but empty.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Unsetting matters as much as restoring: a test may have set a variable that was absent
    // before, and it would leak into the tests that follow.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    // Blocks the test thread until the tool's coroutine has finished. A test that must act while a
    // call is running has to spawn it instead.
    ToolOutput call(AgentTool& tool, ordered_json args) {
        return rt_.block_on(tool.call(std::move(args), calls::CallContext{}));
    }
    ToolOutput fetch(const std::string& url) { return call(*fetch_, {{"url", url}}); }

    // Filled by SetUp and read back by TearDown. The names point into kProxyVars, whose string
    // literals outlive the fixture.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    async::Runtime rt_;
    HttpServer server_;
    // Lets in the loopback server's address and nothing else.
    std::shared_ptr<AgentTool> fetch_ = make_fetch_url_tool(
        {.allow_address = [](const address& a) { return a == make_address("127.0.0.1"); }});
};

TEST_F(WebTools, FetchedPagesComeBackAsText) {
    const std::string page = "<html><head><style>body{}</style></head><body><h1>Hi</h1><p>one &amp; two</p>";
    struct Case {
        ScriptedResponse response;
        std::string text;
    };
    // Only the body is set, with no content type given; the expected "a\nb" shows that such a
    // reply is still reduced to text as HTML is.
    ScriptedResponse untyped;
    untyped.parts = {"<p>a</p><p>b</p>"};
    // HTML and XHTML are reduced to text, while other types come back untouched, white space
    // included. The type is compared with its case, so "text/HTML" is left as it is. The last row
    // is Latin-1, whose byte E9 must arrive as the UTF-8 pair C3 A9.
    const std::vector<Case> cases = {
        {ScriptedResponse::text(200, page, "text/html; charset=utf-8"), "Hi\none & two"},
        {ScriptedResponse::text(200, page, "application/xhtml+xml"), "Hi\none & two"},
        {untyped, "a\nb"},
        {ScriptedResponse::text(200, "  <p>kept</p>\n", "text/plain"), "  <p>kept</p>\n"},
        {ScriptedResponse::text(200, "<p>kept</p>", "text/HTML"), "<p>kept</p>"},
        {ScriptedResponse::text(200, "caf\xE9", "text/plain; charset=iso-8859-1"), "caf\xC3\xA9"},
    };
    for (const Case& c : cases) server_.push(c.response);
    for (const Case& c : cases) {
        ToolOutput out = fetch(server_.base_url() + "/page");
        EXPECT_EQ(out.text, c.text);
        EXPECT_FALSE(out.is_error);
        // A saving is reported only for a page that was cut.
        EXPECT_FALSE(out.saving.has_value());
    }
    auto requests = server_.requests();
    // Fatal, as the checks below index into the list.
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[0].target, "/page");
    EXPECT_EQ(requests[0].header("user-agent"), "Mozilla/5.0 (Macintosh) Trelvin/1.0");
}

// The limit is 40000 bytes, and a page of exactly that size passes whole. One byte more is cut and
// marked.
TEST_F(WebTools, LongPagesAreCutAtACharacterBoundary) {
    const std::string exact(40000, 'a');
    server_.push(ScriptedResponse::text(200, exact, "text/plain"));
    server_.push(ScriptedResponse::text(200, exact + "b", "text/plain"));
    server_.push(ScriptedResponse::text(200, std::string(39999, 'a') + "\xC3\xA9", "text/plain"));

    ToolOutput whole = fetch(server_.base_url());
    EXPECT_EQ(whole.text, exact);
    EXPECT_FALSE(whole.saving.has_value());

    ToolOutput cut = fetch(server_.base_url());
    EXPECT_EQ(cut.text, exact + "\n\n[truncated]");
    // The first figure is the length of the page, the second that of the result: 40000 kept plus
    // 13 for the blank line and "[truncated]".
    EXPECT_EQ(cut.saving, (Saving{40001, 40013}));

    // The two-byte letter occupies bytes 39999 and 40000, so a cut at 40000 would split it and the
    // cut moves back to 39999. The saving counts characters, not bytes: 39999 + 1 = 40000 before,
    // and 39999 + 13 = 40012 after.
    ToolOutput straddling = fetch(server_.base_url());
    EXPECT_EQ(straddling.text, std::string(39999, 'a') + "\n\n[truncated]");
    EXPECT_EQ(straddling.saving, (Saving{40000, 40012}));
}

TEST_F(WebTools, PrivateTargetsAreNeverReached) {
    Bystander bystander;
    ToolOutput direct = fetch(bystander.url());
    EXPECT_EQ(direct.text, kPrivateText);
    EXPECT_TRUE(direct.is_error);

    // The first hop is an admitted address and the second is not, so this passes only if the
    // policy is applied again to the target of a redirect.
    ScriptedResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", bystander.url()}};
    server_.push(redirect);
    ToolOutput redirected = fetch(server_.base_url() + "/moved");
    EXPECT_EQ(redirected.text, kPrivateText);
    // The one request is the redirect itself; the direct fetch before it went to another host.
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_FALSE(bystander.reached());

    // The real policy refuses the loopback server itself, by literal and by name.
    auto real = make_fetch_url_tool();
    std::string port = std::to_string(server_.port());
    // The same server in four spellings. "localhost" is a name without a literal address, so it
    // has to be refused by what it resolves to.
    for (std::string url : {"http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/",
                            "http://[::ffff:127.0.0.1]:" + port + "/", "http://2130706433:" + port + "/"}) {
        ToolOutput out = call(*real, {{"url", url}});
        EXPECT_EQ(out.text, kPrivateText) << url;
        EXPECT_TRUE(out.is_error) << url;
    }
    // Still the single request from the redirect, so none of the four attempts got as far as the
    // server.
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(WebTools, FetchFailuresAreErrorResults) {
    // One reply is enough, as only the first case names this server and gets an answer.
    server_.push(ScriptedResponse::text(404, "gone"));
    struct Case {
        ordered_json args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"url", server_.base_url() + "/x"}}, "fetch failed: HTTP 404 Not Found"},
        {{{"url", "HTTP://example.com/"}}, "url must start with http:// or https://"},
        {{{"url", " http://example.com/"}}, "url must start with http:// or https://"},
        {{{"url", "https://example.com:99999/"}}, "bad url: invalid port number"},
        {ordered_json::object(), "bad input: missing field `url`"},
    };
    for (const Case& c : cases) {
        ToolOutput out = call(*fetch_, c.args);
        EXPECT_EQ(out.text, c.text) << c.args.dump();
        EXPECT_TRUE(out.is_error) << c.args.dump();
    }

    // Proxies of the environment are passed by: the address checked is the
    // one reached.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"})
        ::setenv(name, "http://127.0.0.1:1", 1);
    // The variables point at port 1, where server_ does not listen, so the reply "fine" can only
    // have come over a direct connection.
    server_.push(ScriptedResponse::text(200, "fine"));
    EXPECT_EQ(fetch(server_.base_url()).text, "fine");
}

TEST_F(WebTools, AFetchOrSearchEndsAsSoonAsItsCallerGivesUp) {
    using namespace std::chrono_literals;
    // A server that takes the connection and never answers: the call waits on it.
    trelvin::testing::SilentListener silent;
    const std::string silent_url = "http://127.0.0.1:" + std::to_string(silent.port());
    // The base URL may be on loopback although fetch_url refuses such addresses by default.
    auto search = make_web_search_tool({.base_url = silent_url});
    struct Case {
        AgentTool& tool;
        ordered_json args;
    };
    const Case cases[] = {{*fetch_, {{"url", silent_url + "/"}}}, {*search, {{"query", "slow"}}}};
    // Counts over both rounds, because one listener serves both tools and its own count keeps
    // growing.
    std::size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool.name());
        calls::CallContext context;
        // A fresh token for each call, since the one before has already been cancelled.
        context.cancel = std::make_shared<CancelToken>();
        // Spawned with a future rather than through call(), which would block this thread and
        // leave nobody to cancel.
        auto done =
            boost::asio::co_spawn(rt_.make_strand(), c.tool.call(c.args, context), boost::asio::use_future);
        ++accepted;
        // Waits up to 500 * 10 ms = 5 s for the connection, so the cancel arrives in the middle of
        // a request and not before it has begun.
        for (int i = 0; i < 500 && silent.accepted() < accepted; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(silent.accepted(), accepted);
        // Shows the call is really waiting on the server; without this, an early failure would
        // look like a prompt cancel.
        EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
        context.cancel->cancel();
        // Well before the call's own bound.
        ASSERT_EQ(done.wait_for(kWebTimeout / 2), std::future_status::ready);
        EXPECT_TRUE(done.get().is_error);
    }
}

// Builds one hit in the markup the search tool reads, which finds titles and snippets by their
// class names. The arguments go in unescaped, so callers write entities themselves; nullopt leaves
// out the snippet link altogether.
std::string result(std::string_view link, std::string_view title, std::optional<std::string_view> snippet) {
    std::string html = "<div class=\"result\"><h2><a rel=\"nofollow\" class=\"result__a\" href=\"";
    html += link;
    html += "\">";
    html += title;
    html += "</a></h2>";
    if (snippet) {
        html += "<a class=\"result__snippet\" href=\"";
        html += link;
        html += "\">";
        html += *snippet;
        html += "</a>";
    }
    return html + "</div>\n";
}

TEST_F(WebTools, SearchResultsAreListed) {
    auto search = make_web_search_tool({.base_url = server_.base_url()});
    std::string page = "<html><body>";
    // A redirect link is replaced by its uddg parameter, percent-decoded: %20 becomes a space and
    // %C3%A9 one letter, while the rut parameter is dropped. A direct link stays as written, so
    // the third keeps its %41.
    page += result("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%20b%C3%A9&amp;rut=abc",
                   "Example <b>One</b>", "First &amp; <b>best</b>");
    page += result("https://plain.example/", "Plain", std::nullopt);
    page += result("https://third.example/?x=%41", "Third", "Third snippet");
    server_.push(ScriptedResponse::text(200, page, "text/html"));

    ToolOutput out = call(*search, {{"query", "a+b & c"}});
    EXPECT_EQ(out.text,
              "1. Example One\n   https://example.com/a b\xC3\xA9\n   First & best\n\n"
              "2. Plain\n   https://plain.example/\n   Third snippet\n\n"
              "3. Third\n   https://third.example/?x=%41\n   Third snippet");
    EXPECT_FALSE(out.is_error);
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/html/?q=a%2Bb+%26+c");
    EXPECT_EQ(requests[0].header("user-agent"), "Mozilla/5.0 (Macintosh) Trelvin/1.0");
}

// The four replies answer the four searches in order. In the broken page the last link has no
// closing tag, so the list ends with the hit before it instead of failing.
TEST_F(WebTools, SearchStopsAtEightHitsOrABrokenTitle) {
    auto search = make_web_search_tool({.base_url = server_.base_url()});
    std::string nine;
    for (int i = 1; i <= 9; ++i) nine += result("https://r" + std::to_string(i) + ".example/", "R", "s");
    std::string broken = result("https://ok.example/", "Ok", "s") +
                         "<a class=\"result__a\" href=\"https://broken.example/\">Broken";
    server_.push(ScriptedResponse::text(200, nine, "text/html"));
    server_.push(ScriptedResponse::text(200, broken, "text/html"));
    server_.push(ScriptedResponse::text(200, "<html>nothing</html>", "text/html"));
    server_.push(ScriptedResponse::text(503, "busy"));

    ToolOutput eight = call(*search, {{"query", "q"}});
    EXPECT_NE(eight.text.find("8. R\n   https://r8.example/"), std::string::npos);
    EXPECT_EQ(eight.text.find("r9.example"), std::string::npos);
    EXPECT_EQ(call(*search, {{"query", "q"}}).text, "1. Ok\n   https://ok.example/\n   s");
    // An empty query is still sent and uses up the third reply. Finding nothing is a normal
    // result, not an error.
    ToolOutput none = call(*search, {{"query", ""}});
    EXPECT_EQ(none.text, "no results");
    EXPECT_FALSE(none.is_error);
    ToolOutput busy = call(*search, {{"query", "q"}});
    EXPECT_EQ(busy.text, "search failed: HTTP 503 Service Unavailable");
    EXPECT_TRUE(busy.is_error);

    auto unreachable =
        make_web_search_tool({.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port())});
    ToolOutput down = call(*unreachable, {{"query", "q"}});
    EXPECT_TRUE(down.text.starts_with("search failed: ")) << down.text;
    // The reason comes from the system and may vary, so the test asks only that some text follows
    // the prefix.
    EXPECT_GT(down.text.size(), std::string_view("search failed: ").size());
    EXPECT_TRUE(down.is_error);
}

TEST(WebToolSchemas, MatchTheirInputRecords) {
    auto fetch = make_fetch_url_tool();
    auto search = make_web_search_tool();
    EXPECT_EQ(fetch->name(), "fetch_url");
    EXPECT_EQ(search->name(), "web_search");
    // The dump is compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(
        fetch->input_schema().dump(),
        R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"FetchInput","type":"object",)"
        R"("properties":{"url":{"description":"Full URL, including scheme.","type":"string"}},)"
        R"("required":["url"]})");
    EXPECT_EQ(search->input_schema()["properties"]["query"]["description"],
              "The search query, as you would type it into a search engine.");
}

}  // namespace
}  // namespace trelvin::tools
