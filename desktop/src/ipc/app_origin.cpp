/*
 * Builds addresses on the application's origin and sorts navigations into allowed, allowed in a
 * frame only, or refused. An address that doesn't parse is refused, unless it is about:blank.
 */
#include "ipc/app_origin.hpp"

#include <boost/url/parse.hpp>

namespace trelvin::desktop {

// Leading slashes are dropped, so "/a.html" and "a.html" give the same address.
std::string app_page_url(std::string_view page) {
    while (page.starts_with('/')) page.remove_prefix(1);
    return std::string(kAppOrigin) + "/" + std::string(page);
}

bool on_app_origin(std::string_view uri) {
    auto url = boost::urls::parse_uri(uri);
    if (!url) return false;
    return url->scheme() == kAppScheme && url->has_authority() && url->encoded_host() == "localhost" &&
           !url->has_port() && !url->has_userinfo();
}

bool main_frame_navigation_allowed(std::string_view uri) {
    return uri == "about:blank" || on_app_origin(uri);
}

NavigationVerdict navigation_verdict(std::string_view uri) {
    if (main_frame_navigation_allowed(uri)) return NavigationVerdict::Allow;
    auto url = boost::urls::parse_uri(uri);
    if (!url) return NavigationVerdict::Refuse;
    if (url->scheme() == "blob") return NavigationVerdict::AllowInFrame;
    const auto host = url->encoded_host();
    const bool web = url->scheme() == "http" || url->scheme() == "https";
    const bool local = host == "localhost" || (url->scheme() == "http" && host == "127.0.0.1");
    if (web && local && !url->has_userinfo()) return NavigationVerdict::AllowInFrame;
    return NavigationVerdict::Refuse;
}

}  // namespace trelvin::desktop
