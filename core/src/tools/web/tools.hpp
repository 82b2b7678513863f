#pragma once
// The two web tools: fetch_url reads one public page as text, web_search asks
// a public search service and lists its first results. Each call builds its
// own HTTP client and keeps no state.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/options.hpp"
#include "tools/agent_tool.hpp"
#include "tools/web/address.hpp"

namespace trelvin::tools {

inline constexpr std::string_view kWebUserAgent = "Mozilla/5.0 (Macintosh) Trelvin/1.0";
inline constexpr std::chrono::milliseconds kWebTimeout = std::chrono::seconds(20);
// Page text handed back by fetch_url, before the truncation marker.
inline constexpr std::size_t kFetchTextLimit = 40000;
// Bytes of a body read at most; a longer page is read this far.
inline constexpr std::size_t kWebBodyCap = 5 * 1024 * 1024;
inline constexpr std::string_view kSearchBaseUrl = "https://html.duckduckgo.com";

struct FetchOptions {
    // The addresses fetch_url may reach, asked for address literals before
    // sending and for every address connected to. Tests that serve pages on
    // 127.0.0.1 let that one address in here.
    http::AddressPolicy allow_address = public_addresses_only();
};

struct SearchOptions {
    // The search service: its /html/ page answers ?q=.
    std::string base_url = std::string(kSearchBaseUrl);
};

std::shared_ptr<AgentTool> make_fetch_url_tool(FetchOptions options = {});
std::shared_ptr<AgentTool> make_web_search_tool(SearchOptions options = {});

// "HTTP 404 Not Found": the status and its standard reason phrase.
std::string http_status_text(long status);

// The query as the search service's form sends it: letters, digits and
// "-._~" as they are, a space as "+", every other byte as %XX.
std::string encode_search_query(std::string_view query);

}  // namespace trelvin::tools
