// The tool bridge's round trip: one tools/call of a trivial tool over
// loopback HTTP, as an agent makes it (goal: p99 under 5 ms), and 20 tabs
// calling at once, each with its own token and session.
// An agent's run_query of 500 rows from a table of 200,000 on PostgreSQL
// (TRELVIN_TEST_PG_*) through the bridge, beside the same statement on an
// open libpq session (x_session, the ratio of the medians), its parts
// timed in the same iterations: whoami_ms, the bridge's round trip with a
// trivial tool (HTTP on loopback, JSON-RPC, the tab's tool set); toolset_ms,
// the tab's tool set made alone; tool_ms, the tool set made and run_query
// called as the bridge calls it, without HTTP; the call less tool_ms is the
// bridge's own share (bridge_ms).
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <vector>

#include "bridge/bridge_fixture.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "support/pg_scratch.hpp"

namespace {

namespace asio = boost::asio;
using namespace trelvin;
using app::bridge::testing::TestApp;

// The destructor's body stops the bridge while all members still exist. They then go in reverse
// order: bridge, app and last the runtime on which both were made, so rt has to stay first.
struct Bench {
    async::Runtime rt{4, 2};
    std::shared_ptr<TestApp> app = std::make_shared<TestApp>(rt, "/nonexistent-bench-data");
    app::bridge::ToolBridge bridge =
        app::bridge::start_tool_bridge(rt.executor(), std::make_shared<app::bridge::AppToolsets>(app));
    ~Bench() { app::bridge::stop_tool_bridge(bridge); }
};

http::Request post(const Bench& b, const std::string& token, const std::string& session, std::string body) {
    http::Request r;
    r.method = "POST";
    r.url = *b.bridge.url;
    r.body = std::move(body);
    r.headers.add("Authorization", "Bearer " + token);
    r.headers.add("Content-Type", "application/json");
    // An empty session leaves the header out, as the initialize request needs: the session id is
    // only known from its answer.
    if (!session.empty()) r.headers.add("Mcp-Session-Id", session);
    return r;
}

// A tab's session: initialize, then `calls` calls of whoami; the time of each.
asio::awaitable<std::vector<double>> tab_calls(Bench& b, std::shared_ptr<http::Client> client,
                                               std::string tab, int calls) {
    b.app->open_tab(tab, std::nullopt);
    std::string token = b.bridge.tokens->token_for(tab);
    auto init = co_await client->send(
        post(b, token, "",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"));
    // A missing header gives an empty id, and post then sends the later calls without a session
    // header.
    std::string session(init->headers().get("mcp-session-id").value_or(""));
    (void)co_await init->read_all();
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        // The time runs from building the request to the check of the whole body, so it covers the
        // full exchange and not just the arrival of the headers.
        auto start = std::chrono::steady_clock::now();
        auto r = co_await client->send(
            post(b, token, session,
                 R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whoami"}})"));
        auto body = co_await r->read_all();
        // The answer has to hold the name of the calling tab, which ties the token to the tab it
        // was issued for. With twenty tabs at once, the exception comes out of the future's get().
        if (!body || body->find(tab) == std::string::npos) throw std::runtime_error("wrong answer");
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    co_return times;
}

// Needs at least one time. The round trip gathers 5 * 200 = 1000 of them, so p50 is index 500 and
// p99 index 990; the twenty tabs gather 3 * 20 * 50 = 3000, which gives 1500 and 2970.
void percentiles(benchmark::State& state, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
}

void BM_BridgeRoundTrip(benchmark::State& state) {
    Bench b;
    auto client = http::http_client();
    std::vector<double> all;
    for (auto _ : state) {
        // One iteration is a whole batch: a new session and 200 calls in a row. The time the
        // library reports is that of the batch; the time of one call is in the counters.
        auto times = b.rt.block_on(tab_calls(b, client, "tab", 200));
        all.insert(all.end(), times.begin(), times.end());
    }
    percentiles(state, std::move(all));
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BridgeTwentyTabsAtOnce(benchmark::State& state) {
    Bench b;
    std::vector<double> all;
    for (auto _ : state) {
        // All twenty coroutines are started before the first get(), which is what makes them
        // overlap. Each has its own strand, so the calls of one tab stay in order while different
        // tabs can run on different threads.
        std::vector<std::future<std::vector<double>>> tabs;
        for (int t = 0; t < 20; ++t)
            tabs.push_back(asio::co_spawn(b.rt.make_strand(),
                                          tab_calls(b, http::http_client(), "tab-" + std::to_string(t), 50),
                                          asio::use_future));
        // Waiting in the order of starting is enough, since the iteration ends only when the
        // slowest tab is done.
        for (auto& f : tabs) {
            auto times = f.get();
            all.insert(all.end(), times.begin(), times.end());
        }
    }
    percentiles(state, std::move(all));
}
BENCHMARK(BM_BridgeTwentyTabsAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

// The limit of 500 has to agree with the row checks below, which look for 500 tuples or the text
// "(500 rows". The statement is also pasted unescaped into a JSON string, so it must hold no
// double quote, backslash or line break.
constexpr const char* kRead = "SELECT id, name, score FROM big ORDER BY id LIMIT 500";

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Works on a copy, as nth_element reorders it, and gives 0 for no values. For an even count it
// takes the upper of the two middle values: with 100 times, index 50, the 51st smallest.
double median(std::vector<double> xs) {
    if (xs.empty()) return 0;
    std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(xs.size() / 2), xs.end());
    return xs[xs.size() / 2];
}

// A client of the least cost: one kept-alive loopback connection, blocking
// writes and reads, no parsing but the answer's length. The bridge's own
// share of a call is what it adds over this.
class RawClient {
public:
    RawClient(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Without TCP_NODELAY the system may hold back a small write until earlier data is
        // acknowledged, and that wait would be counted as the bridge's time.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            // The constructor doesn't throw: a failed connect leaves -1, which makes each later
            // post return nothing and tells the destructor that there is nothing to close.
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Sends one request and waits for its answer before returning, so a connection carries one
    // call at a time. It returns the body whatever the HTTP status; callers judge the answer by
    // its text. Nothing is returned when the connection fails or the answer has no Content-Length.
    std::optional<std::string> post(const std::string& session, const std::string& body) {
        if (fd_ < 0) return std::nullopt;
        std::string request = fmt::format(
            "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Type: "
            "application/json\r\nAccept: application/json, text/event-stream\r\nMcp-Session-Id: "
            "{}\r\nContent-Length: {}\r\n\r\n{}",
            port_, token_, session, body.size(), body);
        // send may take only part of the bytes, so the rest is offered again from where it
        // stopped. MSG_NOSIGNAL turns a connection closed by the other side into an error return;
        // otherwise SIGPIPE would end the whole benchmark.
        for (std::size_t sent = 0; sent < request.size();) {
            auto n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return std::nullopt;
            sent += static_cast<std::size_t>(n);
        }
        std::string in;
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        char buf[65536];
        for (;;) {
            // The head may arrive in several pieces, so the blank line is looked for after each
            // read until it is found; from then on the length is known and the search is skipped.
            if (head_end == std::string::npos) {
                head_end = in.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    // The name is matched in exactly this spelling, and only before the blank
                    // line, so the same words inside a body don't count. The number starts 16
                    // characters on, and stoul stops at the line's end.
                    auto at = in.find("Content-Length: ");
                    if (at == std::string::npos || at > head_end) return std::nullopt;
                    length = std::stoul(in.substr(at + 16));
                    // Moves from the blank line to the first byte of the body, past the four
                    // characters of "\r\n\r\n".
                    head_end += 4;
                }
            }
            // Tested before the next recv, because head and body often arrive together and another
            // blocking read would then wait for bytes that never come. With a body starting at
            // byte 150 and a length of 900, it returns once 1050 bytes are in.
            if (head_end != std::string::npos && in.size() >= head_end + length)
                return in.substr(head_end, length);
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero means the other side closed and a negative value an error. Either way the
            // answer is incomplete, so none is given.
            if (n <= 0) return std::nullopt;
            in.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::uint16_t port_;
    std::string token_;
};

// One POST on the bridge: the answer's body, none when it failed.
asio::awaitable<std::optional<std::string>> post_body(Bench* b, http::Client* client, std::string token,
                                                      std::string session, std::string body) {
    auto r = co_await client->send(post(*b, token, session, std::move(body)));
    if (!r) co_return std::nullopt;
    auto text = co_await r->read_all();
    if (!text) co_return std::nullopt;
    co_return std::move(*text);
}

// Gives an empty id when the request fails or the header is missing. Bench and client are only
// borrowed: they have to outlive the coroutine, which holds as the caller waits for it in
// block_on.
asio::awaitable<std::string> open_session(Bench* b, http::Client* client, std::string token) {
    auto r = co_await client->send(
        post(*b, token, "",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"));
    if (!r) co_return std::string();
    std::string id(r->headers().get("mcp-session-id").value_or(""));
    (void)co_await r->read_all();
    co_return id;
}

// run_query as the bridge calls it, without HTTP: the tab's tool set, then the tool.
asio::awaitable<bool> call_directly(app::bridge::AppToolsets* toolsets, json::ordered_json args) {
    std::optional<app::bridge::Caller> caller = app::bridge::Caller{"tab"};
    // The tool set is made anew for each call, so its cost is part of tool_ms and is also measured
    // alone as toolset_ms.
    auto registry = co_await toolsets->tab_toolset(std::move(caller));
    if (!registry) co_return false;
    calls::CallContext context;
    context.tab_id = "tab";
    context.origin = calls::Origin::Agent;
    auto out = co_await registry->call_tool("run_query", std::move(args), std::move(context));
    // Both tests are needed: a read that gives another number of rows is no error to the tool, but
    // would make the times incomparable.
    co_return !out.is_error && out.text.find("(500 rows") != std::string::npos;
}

// Each pass runs the same read on several roads, one after the other, and keeps a list of times
// for each. The counters are made from the medians of these lists, and only the call through the
// bridge's usual client counts as the iteration's time.
void BM_BridgeRunQuery500(benchmark::State& state) {
    // The process id in the name keeps two runs at the same time apart. ANALYZE comes last, so the
    // planner knows the filled table before the first read.
    auto pg = bench::PgScratch::make(
        fmt::format("trelvin_bench_bridge_{}", ::getpid()),
        {fmt::format("CREATE TABLE big AS SELECT g AS id, md5(g::text) AS name, g % 1000 AS score "
                     "FROM generate_series(1, {}) g",
                     bench::scaled(200'000)),
         "ALTER TABLE big ADD PRIMARY KEY (id)", "ANALYZE big"});
    if (!pg) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    const auto& c = pg->config();
    const std::string port = std::to_string(c.port.value_or(5432));
    // The login isn't tested here: on a failed connection PQexec gives no PGRES_TUPLES_OK, so
    // session_read answers false and the check before the loop skips the benchmark.
    PGconn* session = PQsetdbLogin(c.host->c_str(), port.c_str(), nullptr, nullptr, c.database.c_str(),
                                   c.user->c_str(), pg->password().c_str());
    // Closes the session on each way out of the function. It is declared after pg, so the session
    // is closed before pg is destroyed.
    struct Finish {
        PGconn* conn;
        ~Finish() { PQfinish(conn); }
    } finish{session};
    auto session_read = [&] {
        PGresult* r = PQexec(session, kRead);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 500;
        PQclear(r);
        return ok;
    };
    Bench b;
    config::Config config;
    // The name "pg" is the one both forms of the run_query arguments use, and "tab" below has to
    // match the Caller that call_directly and the loop build.
    config.connections["pg"] = c;
    db::ConnectionEnv env;
    env.secrets = std::make_shared<bench::OnePassword>(pg->password());
    b.app->set_config(std::move(config), env);
    b.app->open_tab("tab", std::nullopt);
    // A second AppToolsets beside the bridge's own, over the same app, so direct calls work on the
    // same configuration and the same open tab.
    auto toolsets = std::make_shared<app::bridge::AppToolsets>(b.app);
    auto client = http::http_client();
    const std::string token = b.bridge.tokens->token_for("tab");
    auto call = [&](const std::string& session_id, const std::string& body) {
        return b.rt.block_on(post_body(&b, client.get(), token, session_id, body));
    };
    const std::string session_id = b.rt.block_on(open_session(&b, client.get(), token));
    // fmt reads doubled braces as single ones, so only the last {} is a placeholder, filled with
    // the statement.
    const std::string run_query = fmt::format(
        R"({{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{{"name":"run_query","arguments":{{"connection":"pg","sql":"{}"}}}}}})",
        kRead);
    const std::string whoami = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whoami"}})";
    // nlohmann turns a list of pairs that each begin with a string into an object, so this is
    // {"connection": ..., "sql": ...} and not an array of arrays.
    const json::ordered_json args{{"connection", "pg"}, {"sql", kRead}};
    auto direct = [&] { return b.rt.block_on(call_directly(toolsets.get(), args)); };
    const std::string url = *b.bridge.url;
    const auto port_at = url.rfind(':') + 1;
    RawClient raw(
        static_cast<std::uint16_t>(std::stoul(url.substr(port_at, url.find('/', port_at) - port_at))), token);
    // Uses the session opened by the other client, so the two roads differ only in the client. The
    // match on "isError":false has no space after the colon and so relies on compact JSON.
    auto raw_through = [&] {
        auto answer = raw.post(session_id, run_query);
        return answer && answer->find("(500 rows") != std::string::npos &&
               answer->find("\"isError\":false") != std::string::npos;
    };
    auto through = [&] {
        auto answer = call(session_id, run_query);
        return answer && answer->find("(500 rows") != std::string::npos &&
               answer->find("\"isError\":false") != std::string::npos;
    };
    // The answers agree, and the pool holds an open connection.
    if (!session_read() || !through() || !direct() || !raw_through()) {
        state.SkipWithError("the read failed");
        return;
    }
    std::vector<double> ours, peer, floor, toolset, tool, raw_floor, raw_call;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        if (!session_read()) break;
        peer.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        auto me = call(session_id, whoami);
        if (!me || me->find("tab") == std::string::npos) break;
        floor.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        auto raw_me = raw.post(session_id, whoami);
        if (!raw_me || raw_me->find("tab") == std::string::npos) break;
        raw_floor.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        if (!raw_through()) break;
        raw_call.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        std::optional<app::bridge::Caller> caller = app::bridge::Caller{"tab"};
        // The tool set is a temporary that dies with this condition, so the time taken next
        // includes its destruction.
        if (!b.rt.block_on(toolsets->tab_toolset(std::move(caller)))) break;
        toolset.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        if (!direct()) break;
        tool.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        if (!through()) break;
        // Read once, so that the list and the library get the same figure.
        const double spent = ms_since(t);
        ours.push_back(spent);
        // UseManualTime expects seconds, hence the division. The other roads of the pass stay out
        // of the reported time.
        state.SetIterationTime(spent / 1000.0);
    }
    if (ours.size() != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("a call failed");
        return;
    }
    state.counters["session_ms"] = median(peer);
    state.counters["whoami_ms"] = median(floor);
    state.counters["toolset_ms"] = median(toolset);
    state.counters["tool_ms"] = median(tool);
    // A difference of two medians, not the median of differences: with 6 ms for the call and 4 ms
    // for the tool it gives 2 ms.
    state.counters["bridge_ms"] = median(ours) - median(tool);
    state.counters["raw_whoami_ms"] = median(raw_floor);
    state.counters["raw_call_ms"] = median(raw_call);
    state.counters["raw_bridge_ms"] = median(raw_call) - median(tool);
    state.counters["x_session_raw"] = median(raw_call) / median(peer);
    state.counters["x_session"] = median(ours) / median(peer);
}
BENCHMARK(BM_BridgeRunQuery500)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
