// fetch_url: one public page as readable text.
#include <fmt/format.h>

#include <array>
#include <boost/beast/http/status.hpp>
#include <cstdlib>

#include "http/client.hpp"
#include "json/schema.hpp"
#include "tools/input.hpp"
#include "tools/web/html.hpp"
#include "tools/web/tools.hpp"
#include "util/text.hpp"

namespace trelvin::tools {
namespace {

using boost::asio::awaitable;
using json::FieldType;
using json::ordered_json;

// Shared by the check on literals and the client's refusal on connecting, so the agent reads the
// same reason either way.
constexpr std::string_view kPrivateTarget =
    "that address is on this computer or its private network, which fetch_url does not reach";
constexpr std::string_view kTruncationMarker = "\n\n[truncated]";

struct FetchInput {
    std::string url;
};
json::ReadResult<void> read_value(const json::Node& node, FetchInput& in) {
    return json::read_record(node, "struct FetchInput", {json::required("url", in.url)});
}

// HTML unless the Content-Type is readable text without "html" in it.
bool is_html(const http::Headers& headers) {
    // No Content-Type, or one with a character outside tab and printable ASCII, counts as HTML.
    // "application/xhtml+xml" does too, since "html" is looked for anywhere in the value;
    // "text/plain" does not.
    auto type = headers.get("content-type");
    if (!type) return true;
    for (unsigned char c : *type)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return true;
    return type->find("html") != std::string_view::npos;
}

// Checks the address twice with one policy: here for a literal in the URL, and in the HTTP client
// for the addresses it connects to. The body is then read up to a cap, turned into text and cut to
// a length limit.
class FetchUrlTool final : public AgentTool {
public:
    explicit FetchUrlTool(FetchOptions options) : options_(std::move(options)) {
        // The client takes an empty policy as "every address": never hand it one.
        if (!options_.allow_address) options_.allow_address = public_addresses_only();
    }

    std::string name() const override { return "fetch_url"; }
    std::string description() const override {
        return "Fetch a web page and return its readable text (HTML stripped, scripts and styles removed). "
               "Long "
               "pages are truncated.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("FetchInput")
            .field("url", "Full URL, including scheme.", FieldType::string())
            .build();
    }

    awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<FetchInput>(args);
        if (!input) co_return input.error();
        const std::string& url = input->url;
        // Case-sensitive, and needed before parse_web_host, which expects one of these two
        // prefixes.
        if (!url.starts_with("http://") && !url.starts_with("https://"))
            co_return error_result("url must start with http:// or https://");
        auto host = parse_web_host(url);
        if (!host) co_return error_result("bad url: " + host.error());
        if (host->address && !options_.allow_address(*host->address))
            co_return error_result(fmt::format("fetch failed: {}", kPrivateTarget));

        // A client for this one call, because the address policy is part of a client's options and
        // the shared client has its own.
        http::ClientOptions client_options;
        client_options.user_agent = std::string(kWebUserAgent);
        client_options.address_policy = options_.allow_address;
        // Through a proxy the address checked would be the proxy's, and the
        // proxy would reach the private network for us.
        client_options.ignore_environment_proxy = true;
        // Carries over the extra certificate authorities of the shared client, which a new client
        // would otherwise lack.
        client_options.extra_ca = http::http_client()->options().extra_ca;
        http::Client client(std::move(client_options));
        http::Request request;
        request.url = url;
        request.timeout = kWebTimeout;
        // Whoever asked may stop waiting: the fetch ends with it.
        CancelToken* cancel = context.cancel.get();
        auto response = co_await client.send(std::move(request), cancel);
        if (!response) {
            // The policy said no to an address met while connecting, for instance one a domain
            // resolved to.
            if (response.error().kind() == http::ErrorKind::AddressRefused)
                co_return error_result(fmt::format("fetch failed: {}", kPrivateTarget));
            co_return error_result("fetch failed: " + response.error().text());
        }
        if (response->status() < 200 || response->status() > 299)
            co_return error_result("fetch failed: " + http_status_text(response->status()));

        bool html = is_html(response->headers());
        std::string text;
        std::string body;
        bool whole = true;
        for (;;) {
            auto chunk = co_await response->next_chunk(cancel);
            if (!chunk) {
                whole = false;
                break;
            }
            // A chunk that arrives without a value marks the end of the body.
            if (!*chunk) break;
            body += **chunk;
            // Reaching the cap is not an error: the body is cut to exactly kWebBodyCap bytes, the
            // rest is left unread and what was read is still used.
            if (body.size() >= kWebBodyCap) {
                body.resize(kWebBodyCap);
                break;
            }
        }
        if (whole) text = http::body_text(body, response->headers());
        if (html) text = html_to_text(text);
        co_return cut_to_limit(std::move(text));
    }

private:
    // The limit is in bytes, while the saving counts characters. The cut moves to a character
    // boundary so that no UTF-8 sequence is split. The marker comes on top, so a cut answer can be
    // longer than the limit, and `after` includes the marker.
    static ToolOutput cut_to_limit(std::string text) {
        if (text.size() <= kFetchTextLimit) return text_result(std::move(text));
        // Counted before the resize, which destroys the full text.
        std::uint64_t before = util::char_count(text);
        text.resize(util::floor_char_boundary(text, kFetchTextLimit));
        text += kTruncationMarker;
        ToolOutput out = text_result(std::move(text));
        out.saving = Saving{before, util::char_count(out.text)};
        return out;
    }

    FetchOptions options_;
};

}  // namespace

// Adds the usual reason phrase when Beast knows one: 404 gives "HTTP 404 Not Found", while an
// unknown code such as 799 gives "HTTP 799".
std::string http_status_text(long status) {
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    if (reason.empty() || reason == "<unknown-status>") return fmt::format("HTTP {}", status);
    return fmt::format("HTTP {} {}", status, std::string_view(reason.data(), reason.size()));
}

std::shared_ptr<AgentTool> make_fetch_url_tool(FetchOptions options) {
    return std::make_shared<FetchUrlTool>(std::move(options));
}

}  // namespace trelvin::tools
