/*
 * Serves embedded assets by turning a request path into a key and trying candidates in order until
 * the table has one. The key that matched, not the one asked for, then decides the MIME type and
 * whether a policy header is added.
 */
#include "assets/server.hpp"
#include "util/percent.hpp"

#include <optional>

#include "assets/csp.hpp"
#include "assets/mime.hpp"

namespace trelvin::desktop {
namespace {

using util::percent_decode;

}  // namespace

std::string asset_key_for_path(std::string_view path) {
    // The slash goes before decoding, so an escaped one at the end stays in the key. "/docs/"
    // becomes "/docs", and "/" becomes empty and names the index page.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string_view rest = decoded;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) return "/index.html";
    std::string key(1, '/');
    key += rest;
    return key;
}

std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view csp,
                                                      std::string_view path, std::string_view origin) {
    const std::string key = asset_key_for_path(path);
    std::optional<std::string> body;
    std::string served;
    // A missing "/x.js" ends at the index page, and is typed as HTML because the type follows the
    // matched key.
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if ((body = table.get_asset(candidate))) {
            served = std::move(candidate);
            break;
        }
    }
    if (!body) return std::unexpected("asset not found: " + std::string(path));

    AssetResponse r;
    r.mime = mime_type(served, *body);
    if (served.ends_with(".html"))
        r.headers.emplace_back("Content-Security-Policy", page_csp(csp, table.csp_hashes(served)));
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    r.key = std::move(served);
    r.body = std::move(*body);
    return r;
}

}  // namespace trelvin::desktop
