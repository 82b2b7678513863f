// Import links kept for the front-end: which links count, the cap and the
// de-duplication, the command that takes them, links arriving while running,
// and the reading of links from the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "ipc/app_handle.hpp"
#include "platform/deep_link.hpp"
#include "platform/opened_links.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;
using Links = std::vector<std::string>;

// Pads the 17-byte prefix with 'a' to an exact total, so that a case can sit right on a length
// limit: link_of_size(16384) is the prefix and 16367 letters. A size below 17 would cut the prefix
// short, since resize also shrinks.
std::string link_of_size(std::size_t bytes) {
    std::string link = "trelvin://import?";
    link.resize(bytes, 'a');
    return link;
}

TEST(OpenedLinks, OnlyThePrefixFollowedAtOnceByAQueryWithinTheLimitsIsKept) {
    struct Case {
        std::string link;
        bool kept;
    };
    const Case cases[] = {
        {"trelvin://import?x=1", true},    {"trelvin://import?", true},  // 17 bytes, empty query
        {link_of_size(16384), true},       {link_of_size(16385), false},
        {"trelvin://import", false},       {"trelvin://import/x?y=1", false},
        {"trelvin://importer?x=1", false}, {"trelvin://IMPORT?x=1", false},
        {"https://import?x=1", false},     {"", false},
    };
    for (const auto& c : cases) {
        // A new store for each case, so that neither the cap nor the de-duplication can change
        // what a later case sees.
        OpenedLinks links;
        links.keep(Links{c.link});
        // The failure text shows 40 bytes of the link and its size, because the longest cases run
        // to 16 KB.
        EXPECT_EQ(links.take().size(), c.kept ? 1u : 0u)
            << c.link.substr(0, 40) << " (" << c.link.size() << ")";
    }
}

TEST(OpenedLinks, KeepsEachTextOnceAndOnlyTheNewestFourInOrderOfArrival) {
    OpenedLinks links;
    links.keep(Links{"trelvin://import?1", "trelvin://import?1", "https://x.test/"});
    links.keep(Links{"trelvin://import?2", "trelvin://import?1"});
    // Traced: the first call leaves 1, the second leaves 1, 2, because the repeated 1 keeps its
    // old place. Adding 3, 4 and 5 makes five, so the oldest, 1, is dropped. Had the repeat moved
    // 1 to the end, 2 would have gone instead.
    links.keep(Links{"trelvin://import?3", "trelvin://import?4", "trelvin://import?5"});
    EXPECT_EQ(links.take(), (Links{"trelvin://import?2", "trelvin://import?3", "trelvin://import?4",
                                   "trelvin://import?5"}));
    EXPECT_TRUE(links.take().empty());
    // Once taken, a link is new again.
    links.keep(Links{"trelvin://import?2"});
    EXPECT_EQ(links.take(), (Links{"trelvin://import?2"}));
}

// keep_opened_links and take_opened_links take no store as an argument: they share the one behind
// opened_links(). It outlives a test, so it is emptied before and after each one.
class TakeOpenedLinks : public ::testing::Test {
protected:
    void SetUp() override { opened_links().take(); }
    void TearDown() override { opened_links().take(); }
};

TEST_F(TakeOpenedLinks, TheMainWindowTakesTheListOthersGetNothingAndLeaveItAlone) {
    keep_opened_links(Links{"trelvin://import?a=1", "trelvin://import?b=2"});
    // The wrong window gets an empty list and no error. The next call shows that its asking did
    // not drain the store.
    EXPECT_EQ(take_opened_links(CallingWindow{"office"}), ordered_json::array());
    EXPECT_EQ(take_opened_links(CallingWindow{"main"}),
              (ordered_json{"trelvin://import?a=1", "trelvin://import?b=2"}));
    EXPECT_EQ(take_opened_links(CallingWindow{"main"}), ordered_json::array());
}

class LinksOpened : public TakeOpenedLinks {
protected:
    void SetUp() override {
        TakeOpenedLinks::SetUp();
        loop_.run([this] { app_.events().attach_windows(&sink_); });
    }
    // The sink is detached while it still exists: members are destroyed in reverse order, so sink_
    // goes before app_, which would otherwise be left with a dangling pointer.
    void TearDown() override {
        loop_.run([this] { app_.events().attach_windows(nullptr); });
        TakeOpenedLinks::TearDown();
    }

    testing::LoopThread loop_;
    async::Runtime runtime_;
    // Built from runtime_ and loop_, so it has to stay declared after both.
    AppHandle app_{runtime_, loop_.context()};
    testing::RecordingSink sink_;
};

TEST_F(LinksOpened, KeepsTheLinksRaisesTheMainWindowAndTellsIt) {
    int raised = 0;
    on_links_opened(app_, ordered_json{"trelvin://import?x=1", "trelvin://other"}, [&] { ++raised; });
    // Announced even when nothing in the payload is an import link.
    on_links_opened(app_, ordered_json{"trelvin://other"}, [&] { ++raised; });
    // Checked without waiting: the callback has run by the time on_links_opened returns, whereas
    // the deliveries below are waited for.
    EXPECT_EQ(raised, 2);
    const auto delivered = sink_.wait_for(2);
    ASSERT_TRUE(delivered);
    for (const auto& d : *delivered) {
        EXPECT_EQ(d.target, "main");
        EXPECT_EQ(d.event, "links-opened");
        // The event carries no links. It tells the page to fetch them with take_opened_links, so
        // they stay in the store until then.
        EXPECT_TRUE(d.payload.is_null());
    }
    EXPECT_EQ(take_opened_links(CallingWindow{"main"}), (ordered_json{"trelvin://import?x=1"}));
}

TEST_F(LinksOpened, APayloadThatIsNotAListOfLinksChangesNothing) {
    int raised = 0;
    int heard = 0;
    app_.events().listen("links-opened", [&](const ordered_json&) { ++heard; });
    // Parentheses make a JSON string, braces an array. The second payload starts with a good link,
    // yet the 3 after it spoils the whole list and nothing is kept.
    for (const auto& payload : {ordered_json("trelvin://import?x=1"), ordered_json{"trelvin://import?x=1", 3},
                                ordered_json::object()})
        on_links_opened(app_, payload, [&] { ++raised; });
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(take_opened_links(CallingWindow{"main"}), ordered_json::array());
}

TEST(DeepLinkArguments, ArgumentsOfTheOwnSchemeAreReadInTheFormTheyAreWritten) {
    struct Case {
        const char* arg;
        std::optional<std::string> link;
    };
    // The scheme is lowercased, outer blanks and inner tabs are dropped, and what gets
    // percent-encoded depends on the part of the link: a backtick becomes %60 after '#' but stays
    // as it is after '?'. A scheme cannot start with a digit or contain a slash, which rules out
    // the last two.
    const Case cases[] = {
        {"trelvin://import?x=1", "trelvin://import?x=1"},
        {"TRELVIN://import?x=1", "trelvin://import?x=1"},
        {"  trelvin://import?x=1\n", "trelvin://import?x=1"},
        {"trelvin://imp\tort?x=1", "trelvin://import?x=1"},
        {"trelvin://import?a b\"<>", "trelvin://import?a%20b%22%3C%3E"},
        {"trelvin://import?x=\xC3\xA9#f`", "trelvin://import?x=%C3%A9#f%60"},
        {"trelvin://import/{x}?`", "trelvin://import/%7Bx%7D?`"},
        {"https://example.test/?x=1", std::nullopt},
        {"trelvinx://import?x=1", std::nullopt},
        {"--verbose", std::nullopt},
        {"/home/me/trelvin:import", std::nullopt},
        {"1trelvin://import?x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_deep_link(c.arg, kDeepLinkSchemes), c.link) << c.arg;

    const char* args[] = {"--flag", "trelvin://import?a", "notes.txt", "trelvin://import?b"};
    EXPECT_EQ(deep_links_of_args(args, kDeepLinkSchemes),
              (Links{"trelvin://import?a", "trelvin://import?b"}));
}

}  // namespace
}  // namespace trelvin::desktop
