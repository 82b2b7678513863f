// The stdio transport against a scripted server that answers with lines a
// JSON reader refuses.
#include "mcp/stdio_transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>

#include "async/runtime.hpp"
#include "mcp/client.hpp"
#include "mcp/connect.hpp"
#include "testing/slurp.hpp"

namespace trelvin::mcp {
namespace {

// A server that completes the handshake, then answers tools/list with the
// bytes of its first argument (Python escapes), the request's id in place of {id}.
constexpr const char* kServer = R"(
import json, sys
answer = sys.argv[1].encode('latin-1').decode('unicode_escape').encode('latin-1')
for line in sys.stdin.buffer:
    m = json.loads(line)
    if m.get('method') == 'initialize':
        r = {'protocolVersion': '2025-11-25', 'capabilities': {}, 'serverInfo': {'name': 's', 'version': '1'}}
        sys.stdout.buffer.write(json.dumps({'jsonrpc': '2.0', 'id': m['id'], 'result': r}).encode() + b'\n')
    elif 'id' in m:
        sys.stdout.buffer.write(answer.replace(b'{id}', str(m['id']).encode()) + b'\n')
    sys.stdout.buffer.flush()
)";

TEST(McpStdioTransport, AnAnswerThatIsNotJsonFailsItsCallInsteadOfLeavingItWaiting) {
    async::Runtime rt{2, 2};
    const std::vector<std::string> answers = {
        R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"cut)",
        R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[{"name":"\xff\xfe"}]}})",
        R"({"jsonrpc":"2.0","result":{"tools":[]},"id":{id},})",
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer);
        auto client = rt.block_on(connect_stdio_server("/usr/bin/python3", {"-c", kServer, answer}, {}));
        ASSERT_TRUE(client) << client.error().text();
        auto listed = rt.block_on((*client)->request("tools/list", json::ordered_json::object()));
        ASSERT_FALSE(listed);
        EXPECT_NE(listed.error().text().find("the server's answer is not valid JSON"), std::string::npos)
            << listed.error().text();
        rt.block_on((*client)->close());
    }
}

TEST(McpStdioTransport, AnAnswerUnderAnIdNeverAskedLeavesTheCallToItsLimit) {
    async::Runtime rt{2, 2};
    process::Command command;
    command.program = "/usr/bin/python3";
    command.args = {"-c", kServer, R"({"jsonrpc":"2.0","id":987654,"result":{"tools":[]}})"};
    command.env = process::Environment::current();
    auto transport = StdioTransport::spawn(rt.executor(), std::move(command), std::chrono::milliseconds(500));
    ASSERT_TRUE(transport) << transport.error().text();
    auto client = std::make_shared<McpClient>(rt.executor(), *transport, std::chrono::milliseconds(300));
    auto listed = rt.block_on(client->request("tools/list", json::ordered_json::object()));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), "the server did not answer `tools/list` in time");
    rt.block_on(client->close());
}

// A server that holds a "hold" call until a "bad" one comes, then writes one
// long line (head, `size` bytes of "x", tail; Python escapes; {id} is the bad
// call's id, {other} the held one's), then the held call's answer, then a
// late proper answer to the bad call. Anything else it answers at once.
constexpr const char* kLongLineServer = R"(
import json, sys
raw = lambda s: s.encode('latin-1').decode('unicode_escape').encode('latin-1')
head, size, tail = raw(sys.argv[1]), int(sys.argv[2]), raw(sys.argv[3])
out = sys.stdout.buffer
send = lambda i, said: out.write(json.dumps({'jsonrpc': '2.0', 'id': i, 'result': {'said': said}}).encode() + b'\n')
held = bad = None
for line in sys.stdin.buffer:
    m = json.loads(line)
    if m['method'] == 'hold': held = m['id']
    elif m['method'] == 'bad': bad = m['id']
    else: send(m['id'], 'plain')
    if held is not None and bad is not None:
        ids = lambda b: b.replace(b'{id}', str(bad).encode()).replace(b'{other}', str(held).encode())
        out.write(ids(head))
        for _ in range(size // 65536): out.write(b'x' * 65536)
        out.write(b'x' * (size % 65536) + ids(tail) + b'\n')
        send(held, 'held')
        send(bad, 'late')
        held = bad = None
    out.flush()
)";

// The peak of this process's memory ("VmHWM:") starts again from what it holds now.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
// A size field of /proc/self/status, in bytes.
std::size_t status_bytes(std::string_view field) {
    std::string status = trelvin::testing::slurp("/proc/self/status");
    auto at = status.find(field);
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size())) * 1024;
}

TEST(McpStdioTransport, ALongLineThatDoesNotParseFailsOnlyTheCallItNames) {
    async::Runtime rt{2, 2};
    constexpr std::size_t kCap = 1u << 20;
    const std::string bad_json = "the server's answer is not valid JSON";
    const std::string too_large = "the server's answer is larger than 1 MiB";
    const std::string passed_over = "late";  // the line named no call; the proper answer came
    struct Row {
        const char* head;
        std::size_t size;
        const char* tail;
        std::string bad_call;
        bool bounded_memory = false;
    };
    // Past many reads but under the cap the line is held and parsed; past the
    // cap it is only scanned.
    constexpr std::size_t kHeld = 1000 * 1000;
    constexpr std::size_t kPastCap = 3u << 20;
    const std::vector<Row> rows = {
        {R"({"jsonrpc":"2.0","id":{id},"result":{"text":")", kHeld, "", bad_json},
        {R"({"jsonrpc":"2.0","id":{id},"result":{"text":")", kHeld, R"(\xff\xfe"}})", bad_json},
        {R"({"jsonrpc":"2.0","result":{"text":")", kHeld, R"(\xc3"},"id":{id}})", bad_json},
        {R"({"jsonrpc":"2.0","result":{"id":{other},"text":")", kHeld, R"(\xff"}})", passed_over},
        {R"({"jsonrpc":"2.0","result":{"text":")", kHeld, "", passed_over},
        {R"({"jsonrpc":"2.0","id":{id},"result":{"text":")", kPastCap, "", too_large},
        {R"({"jsonrpc":"2.0","id":{id},"result":{"text":")", kPastCap, R"(\xff\xfe"}})", too_large},
        {R"({"jsonrpc":"2.0","result":{"text":")", kPastCap, R"(\xc3"},"id":{id}})", too_large},
        {R"({"jsonrpc":"2.0","result":{"id":{other},"text":")", kPastCap, R"(\xff"}})", passed_over},
        {R"({"jsonrpc":"2.0","result":{"text":")", kPastCap, "", passed_over},
        {R"({"jsonrpc":"2.0","result":{"text":")", 96u << 20, R"("},"id":{id}})", too_large, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.head) + " " + std::to_string(row.size) + " " + row.tail);
        process::Command command;
        command.program = "/usr/bin/python3";
        command.args = {"-c", kLongLineServer, row.head, std::to_string(row.size), row.tail};
        command.env = process::Environment::current();
        auto transport =
            StdioTransport::spawn(rt.executor(), std::move(command), std::chrono::milliseconds(500), kCap);
        ASSERT_TRUE(transport) << transport.error().text();
        auto client = std::make_shared<McpClient>(rt.executor(), *transport);
        auto call = [&](const char* method) {
            return boost::asio::co_spawn(rt.make_strand(), client->request(method, ordered_json::object()),
                                         boost::asio::use_future);
        };
        // What the call ended with: the result's "said" or the error's text.
        auto outcome = [](std::future<Result<ordered_json>>& done) -> std::string {
            if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
            auto answer = done.get();
            if (!answer) return answer.error().text();
            return answer->value("said", "");
        };
        if (row.bounded_memory) reset_peak_memory();
        const std::size_t before = status_bytes("VmRSS:");
        auto held = call("hold");
        auto bad = call("bad");
        const std::string failed = outcome(bad);
        EXPECT_NE(failed.find(row.bad_call), std::string::npos) << failed;
        if (row.bounded_memory) EXPECT_LT(status_bytes("VmHWM:"), before + (32u << 20));
        EXPECT_EQ(outcome(held), "held");
        auto after = call("plain");
        EXPECT_EQ(outcome(after), "plain");
        rt.block_on(client->close());
    }
}

}  // namespace
}  // namespace trelvin::mcp
