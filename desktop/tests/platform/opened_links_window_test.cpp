// Import links given on the command line reach the page through
// take_opened_links, in a real trelvin on a private X server.
#include <gtest/gtest.h>

#include <string>

#include "support/app_session.hpp"

namespace {

using trelvin::testing::AppOptions;
using json = nlohmann::json;

class OpenedLinksWindow : public trelvin::testing::AppSession {};

TEST_F(OpenedLinksWindow, StartLinksAreTakenOnceByTheMainWindow) {
    AppOptions options;
    options.args = {"TRELVIN://import?x=1", "trelvin://import", "notes.txt", "trelvin://import?x=1",
                    "trelvin://import?y=a b"};
    ASSERT_NO_FATAL_FAILURE(start_app(options));

    EXPECT_EQ(invoke("take_opened_links"),
              (json{{"ok", true}, {"value", {"trelvin://import?x=1", "trelvin://import?y=a%20b"}}}));
    EXPECT_EQ(invoke("take_opened_links"), (json{{"ok", true}, {"value", json::array()}}));
}

}  // namespace
