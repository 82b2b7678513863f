/*
 * Connects to one server over a child process or over HTTP, performs the initialize exchange and
 * reads the tool list. Both connect functions wrap a transport in an McpClient and run the same
 * handshake on it; when that fails they close the client first, so the caller receives either a
 * ready client or a Provider error. The handshake's order is fixed: answer, version check, stored
 * state, notification, and only then opened() on the transport. list_server_tools expects a client
 * that has been through it.
 */
#include "mcp/connect.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "async/timeout.hpp"
#include "json/member.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/protocol.hpp"
#include "mcp/stdio_transport.hpp"
#include "process/search_path.hpp"

namespace trelvin::mcp {

namespace asio = boost::asio;

namespace {

// A server may list tools without end; past this many pages it is broken.
constexpr std::size_t kMaxToolPages = 1000;

// Provider texts without their "provider error: ", to go inside our own sentence.
std::string describe(const CoreError& error) {
    return error.kind() == CoreError::Kind::Provider ? error.text() : error.message();
}

// The operating system's own words, without "io error: ".
std::string os_text(const CoreError& error) {
    // Kinds other than Io go through describe, so a Provider error loses its prefix here as well.
    return error.kind() == CoreError::Kind::Io ? error.io_error().message() : describe(error);
}

// Whole seconds are written as seconds and the rest as milliseconds: 10000 ms gives "10s", 1500 ms
// gives "1500ms". Fractions of a millisecond are cut off by the cast.
std::string duration_text(std::chrono::steady_clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

// Whether `text` holds the status code as a number of its own: a port or
// another number that merely contains those digits (":40375") is not it.
bool names_status(std::string_view text, std::string_view status) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A rejected hit does not end the search, which resumes one character later. With "403" and
    // ":40375 HTTP 403", the first hit is followed by the digit 7 and is passed over, while the
    // second stands alone and counts.
    for (auto at = text.find(status); at != std::string_view::npos; at = text.find(status, at + 1)) {
        bool alone = (at == 0 || !digit(text[at - 1])) &&
                     (at + status.size() == text.size() || !digit(text[at + status.size()]));
        if (alone) return true;
    }
    return false;
}

ordered_json initialize_params() {
    return {{"protocolVersion", kLatestProtocolVersion},
            {"capabilities", ordered_json::object()},
            {"clientInfo", {{"name", "trelvin-mcp-client"}, {"version", "1.0.0"}}}};
}

// initialize within the limit, the version checked, then initialized. The
// failure's description, for the caller's own sentence.
asio::awaitable<std::expected<void, std::string>> handshake(McpClient& client, const McpTimings& timings) {
    // Two layers come back: the outer one is empty when the time limit passed, and the inner one
    // is the request's own Result, holding an error from the server or the transport.
    auto answer =
        co_await async::with_timeout(client.request("initialize", initialize_params()), timings.handshake);
    if (!answer)
        co_return std::unexpected("no answer to initialize within " + duration_text(timings.handshake));
    if (!*answer) co_return std::unexpected(describe(answer->error()));
    const ordered_json& result = **answer;
    const std::string* version = json::find_string_member(result, "protocolVersion");
    if (!version) co_return std::unexpected("the initialize answer has no protocolVersion");
    if (!is_known_protocol_version(*version))
        co_return std::unexpected(
            fmt::format("the server speaks protocol version {}, which this client does not know", *version));
    // Set before the notification goes out, because HttpTransport adds the MCP-Protocol-Version
    // header only once a version is known.
    client.transport().set_protocol_version(*version);
    client.set_server_answer(result);
    if (auto sent = co_await client.notify("notifications/initialized", ordered_json::object()); !sent)
        co_return std::unexpected(describe(sent.error()));
    // Comes last because over HTTP it starts the listening GET, which is to carry the session and
    // version settled above.
    client.transport().opened();
    co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<McpClient>>> connect_stdio_server(
    std::string command, std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
    McpTimings timings) {
    auto executor = co_await asio::this_coro::executor;
    process::Command cmd;
    // Copied, not moved: the error texts below still name the command.
    cmd.program = command;
    cmd.args = std::move(args);
    cmd.env = process::Environment::current();
    // These go on top of the inherited environment, so for a name present in both the caller's
    // value wins.
    for (auto& [name, value] : env) cmd.env.set(name, value);
    // Set last, so neither our PATH nor one among the pairs decides.
    cmd.env.set("PATH", process::extended_path());
    auto transport = StdioTransport::spawn(executor, std::move(cmd), timings.close_grace);
    if (!transport)
        co_return std::unexpected(CoreError::provider(
            fmt::format("spawning MCP server {}: {}", command, os_text(transport.error()))));
    auto client = std::make_shared<McpClient>(executor, *transport);
    auto done = co_await handshake(*client, timings);
    if (!done) {
        // Awaited here so that the child has ended before the caller sees the error, instead of at
        // some later release.
        co_await client->close();
        co_return std::unexpected(
            CoreError::provider(fmt::format("MCP handshake with {} failed: {}", command, done.error())));
    }
    co_return client;
}

asio::awaitable<Result<std::shared_ptr<McpClient>>> connect_http_server(std::string url,
                                                                        std::optional<std::string> token,
                                                                        McpTimings timings) {
    auto executor = co_await asio::this_coro::executor;
    // With no bearer the transport sends no Authorization header at all.
    std::optional<std::string> bearer = token ? bearer_token(*token) : std::nullopt;
    auto client = std::make_shared<McpClient>(
        executor,
        std::make_shared<HttpTransport>(executor, url, std::move(bearer), timings.event_stream_retry));
    auto done = co_await handshake(*client, timings);
    if (!done) {
        co_await client->close();
        const std::string& text = done.error();
        // The handshake hands back only text, so the status is recovered from it: HttpTransport
        // words a refusal as "HTTP 401" or "HTTP 401: ...". A text naming both codes is reported
        // as 401.
        const char* refused = names_status(text, "401") ? "401" : names_status(text, "403") ? "403" : nullptr;
        if (refused)
            co_return std::unexpected(
                CoreError::provider(fmt::format("{} refused the token ({}). Check it, or \u2014 if the "
                                                "server signs in with OAuth \u2014 that is not "
                                                "supported yet.",
                                                url, refused)));
        co_return std::unexpected(
            CoreError::provider(fmt::format("Could not reach the MCP server at {}: {}", url, text)));
    }
    co_return client;
}

asio::awaitable<Result<std::vector<McpToolDef>>> list_server_tools(std::shared_ptr<McpClient> client) {
    std::vector<McpToolDef> tools;
    std::optional<std::string> cursor;
    auto failed = [](std::string why) {
        return std::unexpected(CoreError::provider("MCP list_tools failed: " + why));
    };
    for (std::size_t page = 0;; ++page) {
        // Tested before the request: pages 0 to 999 are fetched, and a 1001st is never asked for.
        if (page == kMaxToolPages)
            co_return failed(fmt::format("more than {} pages of tools", kMaxToolPages));
        ordered_json params = ordered_json::object();
        // The first request goes without a cursor; later ones return the server's nextCursor
        // unchanged.
        if (cursor) params["cursor"] = *cursor;
        auto answer = co_await client->request("tools/list", std::move(params));
        if (!answer) co_return failed(describe(answer.error()));
        const ordered_json* listed = json::find_member(*answer, "tools");
        if (!listed || !listed->is_array()) co_return failed("the answer has no list of tools");
        for (const ordered_json& tool : *listed) {
            const std::string* name = json::find_string_member(tool, "name");
            const ordered_json* schema = json::find_member(tool, "inputSchema");
            // One malformed tool fails the whole listing, including pages already collected. A
            // missing description is tolerated and stored as empty text.
            if (!name || !schema || !schema->is_object())
                co_return failed("a tool without a name or an input schema");
            const std::string* description = json::find_string_member(tool, "description");
            tools.push_back(McpToolDef{*name, description ? *description : "", *schema});
        }
        const std::string* next = json::find_string_member(*answer, "nextCursor");
        // A nextCursor that is missing or not a string marks the last page.
        if (!next) break;
        cursor = *next;
    }
    co_return tools;
}

}  // namespace trelvin::mcp
