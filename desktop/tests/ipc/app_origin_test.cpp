/*
 * Checks two decisions about addresses: whether a URL belongs to the application's own origin, and
 * whether a web view may navigate to it. The functions are called directly on strings, with no
 * window or shared state. Navigation has three outcomes, since a local server may load inside a
 * frame but not as the page itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/app_origin.hpp"

namespace {

using namespace trelvin::desktop;

// The origin is matched as a whole: a port, a user name or a longer host makes it a different one,
// while query and fragment do not matter. A page name gives the same form with or without its
// leading slash.
TEST(AppOrigin, PagesLiveOnTheShellsOwnScheme) {
    EXPECT_EQ(app_page_url("index.html"), "app://localhost/index.html");
    EXPECT_EQ(app_page_url("/office.html"), "app://localhost/office.html");
    EXPECT_TRUE(on_app_origin("app://localhost/"));
    EXPECT_TRUE(on_app_origin("app://localhost/index.html?x=1#y"));
    for (auto other : {"app://localhost:8080/", "app://evil.localhost/", "app://user@localhost/",
                       "app:/index.html", "http://localhost/", "ipc://localhost/x", "not a url"})
        EXPECT_FALSE(on_app_origin(other)) << other;
}

TEST(AppOrigin, NavigationVerdicts) {
    const std::vector<std::pair<std::string, NavigationVerdict>> cases = {
        {"app://localhost/index.html", NavigationVerdict::Allow},
        {"about:blank", NavigationVerdict::Allow},
        {"http://localhost:5173/", NavigationVerdict::AllowInFrame},
        {"https://localhost:8443/app", NavigationVerdict::AllowInFrame},
        {"http://127.0.0.1:3000/", NavigationVerdict::AllowInFrame},
        {"blob:app://localhost/1234", NavigationVerdict::AllowInFrame},
        {"https://127.0.0.1:3000/", NavigationVerdict::Refuse},
        {"http://user:pw@localhost:3000/", NavigationVerdict::Refuse},
        {"https://example.com/", NavigationVerdict::Refuse},
        {"http://localhost.example.com/", NavigationVerdict::Refuse},
        {"file:///etc/passwd", NavigationVerdict::Refuse},
        {"javascript:alert(1)", NavigationVerdict::Refuse},
        {"data:text/html,hi", NavigationVerdict::Refuse},
        {"app://localhost:1/", NavigationVerdict::Refuse},
        {"", NavigationVerdict::Refuse},
    };
    for (const auto& [uri, verdict] : cases) EXPECT_EQ(navigation_verdict(uri), verdict) << uri;
    EXPECT_FALSE(main_frame_navigation_allowed("http://localhost:5173/"));
}

}  // namespace
