// Import links given on the command line reach the page through
// take_opened_links, in a real trelvin on a private X server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_under_test.hpp"
#include "test_home.hpp"
#include "x_server.hpp"

namespace {

using trelvin::testing::AppOptions;
using trelvin::testing::AppUnderTest;
using trelvin::testing::XServer;
using json = nlohmann::json;

// Runs as the body of an async function in the page. The reply is parsed without a check for empty
// text, so the command has to answer with JSON even when no links are waiting.
constexpr const char* take_js = R"(
const r = await fetch('ipc://localhost/take_opened_links',
                      {method: 'POST', headers: {'Content-Type': 'application/json',
                                                 'Trelvin-Ipc-Key': window.__TRELVIN_IPC_KEY__},
                       body: '{}'});
return {ok: r.ok, value: JSON.parse(await r.text())};
)";

class OpenedLinksWindow : public trelvin::testing::HomeTest {};

// Covers both halves of the hand-over: which arguments count as links, and that taking them
// empties the store.
TEST_F(OpenedLinksWindow, StartLinksAreTakenOnceByTheMainWindow) {
#if !TRELVIN_HAS_SHELL || !TRELVIN_TEST_HOOKS
    GTEST_SKIP() << "this build has no window shell or no test hooks (configure with "
                    "-DTRELVIN_BUILD_SHELL=ON -DTRELVIN_TEST_HOOKS=ON)";
#endif
    auto x = XServer::start();
    ASSERT_TRUE(x) << x.error();
    AppOptions options;
    // Five arguments leave two links, in order. The first gets a lower-case scheme and thereby
    // equals the fourth, which is dropped as a repeat; the second has no query and notes.txt is no
    // link; the space in the last becomes %20.
    options.args = {"TRELVIN://import?x=1", "trelvin://import", "notes.txt", "trelvin://import?x=1",
                    "trelvin://import?y=a b"};
    auto app = AppUnderTest::start((*x)->display(), home_.root(), options);
    ASSERT_TRUE(app) << app.error();
    auto loaded = (*app)->wait_loaded();
    ASSERT_TRUE(loaded) << loaded.error() << "\n" << (*app)->stderr_text();

    auto first = (*app)->eval(take_js);
    ASSERT_TRUE(first) << first.error() << "\n" << (*app)->stderr_text();
    EXPECT_EQ(json::parse(first->dump()),
              (json{{"ok", true}, {"value", {"trelvin://import?x=1", "trelvin://import?y=a%20b"}}}));
    // A second take succeeds with an empty list, not an error, so a reloaded page can ask again
    // without importing twice.
    auto second = (*app)->eval(take_js);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(json::parse(second->dump()), (json{{"ok", true}, {"value", json::array()}}));
}

}  // namespace
