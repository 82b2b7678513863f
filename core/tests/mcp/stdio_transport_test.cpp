// The stdio transport against a scripted server that answers with lines a
// JSON reader refuses.
#include "mcp/stdio_transport.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "mcp/connect.hpp"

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

}  // namespace
}  // namespace trelvin::mcp
