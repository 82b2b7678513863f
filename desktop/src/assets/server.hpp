#pragma once
// Answers the web view's requests for the application's pages from the
// embedded asset table: fallbacks to the page for unknown paths, the page's
// content-security policy with the script hashes, and the origin header.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/table.hpp"

namespace trelvin::desktop {

struct AssetResponse {
    std::string key;  // the asset served
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The key a request path asks for: one trailing "/" removed, percent-escapes
// decoded, empty meaning "index.html", with a leading "/".
std::string asset_key_for_path(std::string_view path);

// Serves `path`: the asset, else the key with ".html", else with
// "/index.html", else the page "/index.html". Pages carry the configured
// policy `csp` extended with the table's hashes. Fails with
// "asset not found: <path>" when even the page is missing.
std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view csp,
                                                      std::string_view path, std::string_view origin);

}  // namespace trelvin::desktop
