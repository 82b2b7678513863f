// Import links given on the command line reach the page through
// take_opened_links, in a real trelvin on a private X server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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

    // The page takes them as it loads and opens each as its flow: neither
    // names one, so the later one's sentence stays shown.
    json shown;
    for (int i = 0; i < 200; ++i) {
        shown = eval("return document.querySelector('.toast[role=alert]')?.textContent ?? null;");
        if (shown.is_string()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(shown.is_string()) << shown.dump();
    EXPECT_NE(shown.get<std::string>().find("A link asked to import \u201cy\u201d"), std::string::npos)
        << shown;
    EXPECT_EQ(invoke("take_opened_links"), (json{{"ok", true}, {"value", json::array()}}));
}

}  // namespace
