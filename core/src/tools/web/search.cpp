// web_search: the first results of a public search service's HTML page.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "http/client.hpp"
#include "json/schema.hpp"
#include "tools/input.hpp"
#include "tools/web/html.hpp"
#include "tools/web/tools.hpp"
#include "util/percent.hpp"
#include "util/text.hpp"

namespace trelvin::tools {
namespace {

using boost::asio::awaitable;
using json::FieldType;
using json::ordered_json;

// Upper bound on the hits in one answer. collect_hits tests it before each search for a title, so
// a page with more results is not scanned past the eighth.
constexpr std::size_t kMaxHits = 8;

struct SearchInput {
    std::string query;
};
// The key "query" has to match the field that input_schema advertises. It is required, so
// arguments without it fail here and call returns the error before any request is made.
json::ReadResult<void> read_value(const json::Node& node, SearchInput& in) {
    return json::read_record(node, "struct SearchInput", {json::required("query", in.query)});
}

struct SearchHit {
    std::string title;
    std::string url;
    std::string snippet;
};

// %XX becomes its byte, any other '%' and '+' stay; the bytes are read as
// UTF-8, ill-formed pieces replaced.
std::string percent_decode(std::string_view s) { return util::from_utf8_lossy(util::percent_decode(s)); }

// The address a result link leads to: the service wraps it in a redirect
// link whose uddg parameter carries it percent-encoded.
std::string result_address(std::string_view link) {
    // A link without the parameter is returned unchanged, with no percent-decoding.
    auto uddg = link.find("uddg=");
    if (uddg == std::string_view::npos) return std::string(link);
    std::string_view value = link.substr(uddg + 5);
    // Cut at '&' first, decode second: an ampersand belonging to the address is still %26 at this
    // point, so "a%26b&c=1" gives "a&b". Decoding first would end the address at "a". With no '&',
    // the rest of the link is taken.
    return percent_decode(value.substr(0, value.find('&')));
}

// Scans the page by plain text search, anchored on the title's class attribute; href is looked for
// after that attribute, so the markup has to keep this order. A missing href, closing quote or
// title ends the scan, and the hits gathered so far are still returned.
std::vector<SearchHit> collect_hits(std::string_view page) {
    constexpr std::string_view kTitle = "class=\"result__a\"";
    constexpr std::string_view kSnippet = "class=\"result__snippet\"";
    constexpr std::string_view kHref = "href=\"";
    std::vector<SearchHit> hits;
    std::size_t from = 0;
    while (hits.size() < kMaxHits) {
        std::size_t at = page.find(kTitle, from);
        if (at == std::string_view::npos) break;
        std::size_t href = page.find(kHref, at);
        if (href == std::string_view::npos) break;
        href += kHref.size();
        std::size_t quote = page.find('"', href);
        if (quote == std::string_view::npos) break;
        auto title = element_text(page, at);
        if (!title) break;
        std::string snippet;
        // Unlike the title, a snippet is optional: when none is found the hit is kept with an
        // empty one.
        if (std::size_t s = page.find(kSnippet, at); s != std::string_view::npos)
            snippet = element_text(page, s).value_or("");
        hits.push_back(
            {std::move(*title), result_address(page.substr(href, quote - href)), std::move(snippet)});
        // One byte past the start of this match is enough for the next find to skip it.
        from = at + 1;
    }
    return hits;
}

// Hits are numbered from 1 and separated by a blank line, with address and snippet indented by
// three spaces under the title.
std::string hits_text(const std::vector<SearchHit>& hits) {
    if (hits.empty()) return "no results";
    std::string out;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += fmt::format("{}. {}\n   {}\n   {}", i + 1, hits[i].title, hits[i].url, hits[i].snippet);
    }
    return out;
}

class WebSearchTool final : public AgentTool {
public:
    explicit WebSearchTool(SearchOptions options) : options_(std::move(options)) {}

    std::string name() const override { return "web_search"; }
    std::string description() const override {
        return "Search the web. Returns the top results as title, URL and snippet. Follow up with fetch_url "
               "to "
               "read a result in full.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("SearchInput")
            .field("query", "The search query, as you would type it into a search engine.",
                   FieldType::string())
            .build();
    }

    // Runs read, send, status check, body, then collect_hits and hits_text. The context is taken
    // by value, so it lives in the coroutine frame across both awaits that use its cancel token.
    awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<SearchInput>(args);
        if (!input) co_return input.error();

        http::ClientOptions client_options;
        client_options.user_agent = std::string(kWebUserAgent);
        // This client starts from fresh options, so the shared client's extra_ca has to be carried
        // over explicitly.
        client_options.extra_ca = http::http_client()->options().extra_ca;
        http::Client client(std::move(client_options));
        http::Request request;
        // The path is appended as is, so base_url must come without a trailing slash.
        request.url = options_.base_url + "/html/?q=" + encode_search_query(input->query);
        request.timeout = kWebTimeout;
        // Whoever asked may stop waiting: the search ends with it.
        CancelToken* cancel = context.cancel.get();
        auto response = co_await client.send(std::move(request), cancel);
        if (!response) co_return error_result("search failed: " + response.error().text());
        // Anything outside 200 to 299 is reported as an error without reading the body.
        if (response->status() < 200 || response->status() > 299)
            co_return error_result("search failed: " + http_status_text(response->status()));

        std::string page;
        auto body = co_await response->read_all(kWebBodyCap, cancel);
        if (body) page = http::body_text(*body, response->headers());
        co_return text_result(hits_text(collect_hits(page)));
    }

private:
    SearchOptions options_;
};

}  // namespace

std::string encode_search_query(std::string_view query) {
    // Form encoding: a blank is written "+", so it alone stays unescaped.
    std::string out =
        util::percent_encode(query, [](unsigned char c) { return util::is_url_unreserved(c) || c == ' '; });
    // Runs after escaping, when a literal plus is already %2B, so the two stay distinct: "c++ a"
    // becomes "c%2B%2B+a". Replacing first would turn blanks into %2B as well.
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

std::shared_ptr<AgentTool> make_web_search_tool(SearchOptions options) {
    return std::make_shared<WebSearchTool>(std::move(options));
}

}  // namespace trelvin::tools
