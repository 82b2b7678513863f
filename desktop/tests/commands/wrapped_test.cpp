// The yearly summary and PNG rows as the window sends them, on the state the
// application builds: a save read back through the list and the image row,
// the export through the window's save dialog, and the share file written
// into the test's TMPDIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/dialogs.hpp"
#include "support/app_commands.hpp"
#include "support/stand_in_dialogs.hpp"
#include "testing/png_file.hpp"
#include "testing/slurp.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/local_time.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

class WrappedRows : public trelvin::testing::AppCommandsTest {
protected:
    // The fixture keeps its own pointer to the registered object, so a test can set the dialog's
    // coming answer in `next` and read in `last` what the command asked for.
    void SetUp() override {
        AppCommandsTest::SetUp();
        app_.state().manage(std::shared_ptr<DialogService>(dialogs_));
        ASSERT_NO_FATAL_FAILURE(put_state());
    }

    std::shared_ptr<trelvin::testing::StandInDialogs> dialogs_ =
        std::make_shared<trelvin::testing::StandInDialogs>();
    std::string png_ = trelvin::testing::png_file(6, 4);
    // Built from `png_`, which must stay declared above it, since members are initialised in
    // declaration order.
    std::string payload_ = "data:image/png;base64," + util::base64_encode(png_);
};

// The clock is set to 20 January 2026 because a save depends on the date: 2025 is accepted then
// and 2026 is not.
TEST_F(WrappedRows, ASavedYearIsListedAndReadBack) {
    util::TestClock clock;
    const auto instants = util::local_instants({2026, 1, 20, {9, 0}});
    // Around a clock change a local time can match no instant or two, hence the check before
    // `front()`. Instants are in seconds, while the clock takes milliseconds.
    ASSERT_FALSE(instants.empty());
    clock.set_wall_ms(instants.front() * 1000);
    // Declared after `clock`, so it is destroyed first and the override does not outlive the clock
    // it uses.
    util::ScopedClockOverride use(clock);

    EXPECT_EQ(shown(run("wrapped_list", ordered_json::object())), "[]");
    const ordered_json save = {{"year", 2025},
                               {"snapshot", {{"turns", 12}}},
                               {"post", payload_},
                               {"story", payload_},
                               {"buddy", nullptr}};
    EXPECT_EQ(shown(run("wrapped_save", save)), "null");
    // The listed entry is the saved snapshot with `year` added, without the images. Those come one
    // at a time through `wrapped_image`, as bare base64 with no data URL prefix.
    EXPECT_EQ(shown(run("wrapped_list", ordered_json::object())), R"([{"turns":12,"year":2025}])");
    EXPECT_EQ(shown(run("wrapped_image", {{"year", 2025}, {"kind", "story"}})),
              "\"" + util::base64_encode(png_) + "\"");
    // Kinds are case-sensitive: a `post` image was saved, yet `Post` is unknown.
    EXPECT_EQ(shown(run("wrapped_image", {{"year", 2025}, {"kind", "Post"}})), "error: unknown image Post");

    auto next_year = save;
    next_year["year"] = 2026;
    EXPECT_EQ(shown(run("wrapped_save", next_year)),
              "error: Your 2026 Wrapped is frozen: it could be updated until 31 January 2027.");
    // A year beyond 32 bits is the wrong kind of argument.
    next_year["year"] = 4294967296LL;
    EXPECT_TRUE(shown(run("wrapped_save", next_year)).starts_with("error: invalid args `year` for command "));

    EXPECT_EQ(shown(run("wrapped_delete", {{"year", 2025}})), "null");
    // Deleting a year that is no longer there succeeds as well.
    EXPECT_EQ(shown(run("wrapped_delete", {{"year", 2025}})), "null");
    EXPECT_EQ(shown(run("wrapped_list", ordered_json::object())), "[]");
}

TEST_F(WrappedRows, ExportWritesExactlyWhereThePersonChose) {
    // An empty answer means the person cancelled, which gives `false` and no error. No answer at
    // all, as after `next.reset()` below, is an error.
    dialogs_->next = desktop::FileAnswer{};
    EXPECT_EQ(shown(run("export_png", {{"suggested", "my-wrapped.png"}, {"png", payload_}})), "false");
    EXPECT_EQ(dialogs_->last.action, FileDialog::Action::Save);
    EXPECT_EQ(dialogs_->last.default_path, std::optional<std::string>("my-wrapped.png"));
    EXPECT_TRUE(dialogs_->last.title.empty());
    ASSERT_EQ(dialogs_->last.filters.size(), 1u);
    EXPECT_EQ(dialogs_->last.filters[0].name, "PNG image");
    EXPECT_EQ(dialogs_->last.filters[0].extensions, std::vector<std::string>{"png"});

    // The chosen path has no extension, and none may be added to it.
    const fs::path chosen = home_.root() / "picture";
    dialogs_->next = desktop::FileAnswer{chosen.string()};
    EXPECT_EQ(shown(run("export_png", {{"suggested", "my-wrapped.png"}, {"png", payload_}})), "true");
    EXPECT_EQ(trelvin::testing::slurp(chosen), png_);
    EXPECT_FALSE(fs::exists(home_.root() / "picture.png"));

    // No dialog for a payload that is no PNG.
    dialogs_->last = {};
    EXPECT_EQ(shown(run("export_png", {{"suggested", "x.png"}, {"png", "AAAA"}})), "error: not a PNG");
    // `last` was cleared above, so a default path here would show that a dialog had been opened.
    EXPECT_FALSE(dialogs_->last.default_path.has_value());

    dialogs_->next.reset();
    EXPECT_EQ(shown(run("export_png", {{"suggested", "x.png"}, {"png", payload_}})),
              "error: the save dialog closed unexpectedly");

    // `chosen` is a regular file by now, so nothing can be created beneath it and the write has to
    // fail. Only the path at the start of the message is compared.
    const fs::path beneath = chosen / "inside.png";
    dialogs_->next = desktop::FileAnswer{beneath.string()};
    const std::string refused = shown(run("export_png", {{"suggested", "x.png"}, {"png", payload_}}));
    EXPECT_TRUE(refused.starts_with("error: " + beneath.string() + ": ")) << refused;
}

TEST_F(WrappedRows, ShareWritesTheFileThenSaysThereIsNoShareSheet) {
    const ordered_json share = {
        {"name", "My 2025 wrapped! (post)"}, {"png", payload_}, {"rect", {1, 2.5, 30, 40}}};
    EXPECT_EQ(shown(run("share_png", share)), "error: The share sheet is macOS only.");
    // The file is there although the call failed. Spaces and punctuation drop out of its name: `My
    // 2025 wrapped! (post)` becomes `My2025wrappedpost`.
    EXPECT_EQ(trelvin::testing::slurp(home_.tmp() / "trelvin-share" / "My2025wrappedpost.png"), png_);

    // `rect` must hold exactly four numbers; fractions such as the 2.5 above are accepted. These
    // names consist of letters only, so they would become file names unchanged and the `exists`
    // check looks at the right path.
    const ordered_json refused[] = {
        {{"name", "three"}, {"png", payload_}, {"rect", {1, 2, 3}}},
        {{"name", "text"}, {"png", payload_}, {"rect", {1, 2, "3", 4}}},
        {{"name", "five"}, {"png", payload_}, {"rect", {1, 2, 3, 4, 5}}},
    };
    for (const auto& args : refused) {
        const std::string got = shown(run("share_png", args));
        EXPECT_TRUE(got.starts_with("error: invalid args `rect` for command `share_png`: ")) << got;
        EXPECT_FALSE(fs::exists(home_.tmp() / "trelvin-share" / (args["name"].get<std::string>() + ".png")));
    }
}

}  // namespace
}  // namespace trelvin::desktop
