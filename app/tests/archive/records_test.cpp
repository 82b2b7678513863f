// The rows of the archived list as the window reads them.
#include "archive/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;

// Builds rows as plain values and compares the JSON made from them, or the error, with what is
// expected. row() returns a fresh value on each call, so a test can change one field, set the
// result beside an untouched row and see what that field alone does. No file is read, so the
// folders named here need not exist.
ArchivedRow row() {
    ArchivedRow r;
    r.entry.id = "checkout-5-0";
    r.entry.archive_kind = ArchiveKind::Checkout;
    r.entry.path = "/home/p/site";
    r.entry.repo = "/home/p/site";
    r.entry.branch = "main";
    r.entry.base = "main";
    r.entry.closed = 5;
    r.entry.tab.title = "Fix \"it\"\n\u00e9";
    r.entry.tab.group = "site";
    r.entry.tab.space = fs::path("/home/p/site");
    r.entry.tab.store_id = 12;
    r.entry.tab.spend = {.day = "2025-01-02", .tokens = 40, .usd = 0.1, .lifted = false};
    r.in_use = true;
    return r;
}

TEST(ArchivedRows, ARowIsTheTwentyEightKeysCompactInTheirOrder) {
    auto text = archived_rows_json({row()});
    ASSERT_TRUE(text) << text.error().message();
    // Compared as text, because the order of the keys and the absence of spaces count too. Inside
    // the raw string \n is two characters, the JSON escape; é stands in an ordinary literal since
    // it is written as itself. Fields row() leaves alone show their defaults, such as null or 0.
    EXPECT_EQ(*text,
              R"([{"id":"checkout-5-0","archive_kind":"checkout","title":"Fix \"it\"\n)"
              "\u00e9"
              R"(","group":"site","space":"/home/p/site","kind":"claudecode","remote":null,)"
              R"("auto_branch":null,"acp_agent":null,"hosted_prefs":{},"opened_level":null,)"
              R"("auto_approve":false,"acp_session":null,"store_id":12,"active":false,"touched":0,)"
              R"("agent_name":null,"scratch":null,"parent":null,"parent_proven":false,)"
              R"("spend":{"day":"2025-01-02","tokens":40,"usd":0.1,"lifted":false},)"
              R"("path":"/home/p/site","repo":"/home/p/site","branch":"main","base":"main","closed":5,)"
              R"("found":false,"in_use":true}])");
}

TEST(ArchivedRows, ARemoteIsHostThenPathAndAnAmountThatIsNotFiniteIsNull) {
    ArchivedRow r = row();
    r.entry.tab.remote = sessions::RemoteSpace{.host = "h", .path = "/w"};
    // JSON has no form for NaN. Only this amount turns into null, and the answer as a whole still
    // succeeds.
    r.entry.tab.spend.usd = std::numeric_limits<double>::quiet_NaN();
    auto text = archived_rows_json({r, row()});
    ASSERT_TRUE(text);
    auto rows = json::read(*text);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]["remote"].dump(), R"({"host":"h","path":"/w"})");
    EXPECT_TRUE((*rows)[0]["spend"]["usd"].is_null());
    // No rows give an empty list; a failure would show up as "?".
    EXPECT_EQ(archived_rows_json({}).value_or("?"), "[]");
}

TEST(ArchivedRows, AnyFolderThatIsNotUtf8FailsTheWholeAnswer) {
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        ArchivedRow bad = row();
        // The byte 0xff cannot occur in UTF-8.
        const std::string odd = "/home/p/\xff";
        if (which == 0) bad.entry.tab.scratch = fs::path(odd);
        if (which == 1) bad.entry.tab.space = fs::path(odd);
        if (which == 2) bad.entry.path = odd;
        if (which == 3) bad.entry.repo = odd;
        // The good row in front does not help: one bad path means no text at all, not a shorter
        // list.
        auto text = archived_rows_json({row(), bad});
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
    }
}

}  // namespace
}  // namespace trelvin::app::archive
