// The person's acts on one message: pins and reactions toggling, edits of
// their own messages, removal with the message's files, and the refusals,
// each on a real channels.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "channels/message_actions.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace trelvin::app::channels;
using trelvin::app::sessions::TurnKind;
namespace fs = std::filesystem;

// The reactions are UTF-8 strings matched whole, so each constant must spell its emoji by exact
// code points.
const std::string kThumbs = "\U0001F44D";
const std::string kEyes = "\U0001F440";

// Each test gets its own folder and a store built in memory. Nothing is written at setup:
// channels.json first appears when an act succeeds and is saved.
class MessageActions : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.path() / "channel-files" / "c1";
        fs::create_directories(folder_);
        std::ofstream(folder_ / "a.txt") << "a";
        ChannelData data;
        Channel c;
        c.id = "c1";
        c.name = "general";
        c.members = {"bob"};
        // Message 1 is the person's own and message 2 is bob's reply to it, so one channel serves
        // both the allowed edits and the refused ones.
        c.turns = {{1, "you", "", 1, TurnKind::Person, "hello", std::nullopt},
                   {2, "bob", "m", 2, TurnKind::Say, "hi", 1u}};
        // The file hangs on message 1, so removing that message must also delete a.txt from disk.
        c.files = {{1, {(folder_ / "a.txt").string()}}};
        c.next_n = 3;
        data.channels = {c};
        store_ = std::make_unique<ChannelStore>(dir_.path() / "channels.json", std::move(data));
    }
    ChangeResult<Channel> act(std::uint32_t n, const std::string& what, std::optional<std::string> value = {},
                              const std::string& id = "c1") {
        return apply_channel_act(*store_, id, n, what, value);
    }
    // Returns a copy, so a channel fetched before an act doesn't show it; call again after each
    // change.
    Channel channel() { return store_->channels_snapshot().at(0); }

    // Members are destroyed in reverse order, so the store goes before the folder it writes into.
    trelvin::testing::TempDir dir_;
    fs::path folder_;
    std::unique_ptr<ChannelStore> store_;
};

TEST_F(MessageActions, PinsAndReactionsToggleInTheirOrder) {
    ASSERT_TRUE(act(2, "pin"));
    ASSERT_TRUE(act(1, "pin"));
    // Pins keep the order in which they were made, not the order of the message numbers.
    EXPECT_EQ(channel().pinned, (std::vector<std::uint32_t>{2, 1}));
    ASSERT_TRUE(act(2, "pin"));
    EXPECT_EQ(channel().pinned, (std::vector<std::uint32_t>{1}));

    ASSERT_TRUE(act(2, "react", kThumbs));
    ASSERT_TRUE(act(2, "react", kEyes));
    EXPECT_EQ(channel().reactions.at(2), (std::vector<std::string>{kThumbs, kEyes}));
    ASSERT_TRUE(act(2, "react", kThumbs));
    ASSERT_TRUE(act(2, "react", kEyes));
    // Taking off the last reaction drops the message's entry altogether instead of leaving an
    // empty list.
    EXPECT_FALSE(channel().reactions.contains(2));
    // The heart carries the U+FE0F selector here; the bare U+2764 is refused in the next test.
    for (const char* every : {"\u2764\uFE0F", "\U0001F604", "\U0001F389", "\u2705"})
        EXPECT_TRUE(act(1, "react", std::string(every))) << every;
    EXPECT_EQ(channel().reactions.at(1).size(), 4u);
    // Every accepted toggle raises rev by one, on or off: 3 pins, 4 reactions on message 2 and 4
    // on message 1 make 11.
    EXPECT_EQ(channel().rev, 11u);
}

TEST_F(MessageActions, RefusalsAnswerInTheirOrderAndChangeNothing) {
    struct Case {
        std::uint32_t n;
        std::string act;
        std::optional<std::string> value;
        std::string id;
        std::string error;
    };
    // Rows with two faults fix the order of the checks: message 7 with the act shout reports the
    // missing message, not the unknown act. The blank edit holds U+3000, so trimming must cover
    // more than ASCII spaces.
    const std::vector<Case> cases = {
        {1, "pin", {}, "c9", "No channel `c9`."},
        {7, "shout", {}, "c1", "That message is gone."},
        {1, "shout", {}, "c1", "Unknown action `shout`."},
        {1, "react", "\u2764", "c1", "Not one of the reactions."},
        {1, "react", "nice", "c1", "Not one of the reactions."},
        {1, "react", {}, "c1", "Not one of the reactions."},
        {2, "edit", "better", "c1", "Only your own messages can be changed."},
        {2, "remove", {}, "c1", "Only your own messages can be changed."},
        {1, "edit", " \u3000\n ", "c1", "Nothing to post."},
        {1, "edit", {}, "c1", "Nothing to post."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        auto got = act(c.n, c.act, c.value, c.id);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_EQ(channel().rev, 0u);
    // The store was never saved, so a file here would mean that a refusal had written one.
    EXPECT_FALSE(fs::exists(dir_.path() / "channels.json"));
}

TEST_F(MessageActions, AnEditTrimsAndMarksTheMessage) {
    auto edited = act(1, "edit", "  word  ");
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(edited->turns[0].text, "word");
    EXPECT_EQ(edited->turns[0].n, 1u);
    EXPECT_EQ(edited->edited, (std::set<std::uint32_t>{1}));
}

TEST_F(MessageActions, ARemovalLeavesNoTraceAndDeletesItsFilesAfterTheSave) {
    ASSERT_TRUE(act(1, "pin"));
    ASSERT_TRUE(act(1, "react", kThumbs));
    ASSERT_TRUE(act(1, "edit", "hello again"));
    // The quiet entry goes straight into the held data, outside a transaction, so that the removal
    // has one to clear.
    store_->with_data([](ChannelData& d) { d.channels[0].quiet[1] = 2; });

    // A failed save keeps the message and its file.
    fs::remove(dir_.path() / "channels.json");
    // A directory now stands where the file must go, so the save fails; the saved file had to be
    // removed first to free the path.
    fs::create_directories(dir_.path() / "channels.json" / "in-the-way");
    auto failed = act(1, "remove");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Could not save the channels: ")) << failed.error();
    // Files are deleted only once the save has succeeded, otherwise a message that was kept would
    // point to a lost file.
    EXPECT_TRUE(fs::exists(folder_ / "a.txt"));
    EXPECT_EQ(channel().turns.size(), 2u);
    fs::remove_all(dir_.path() / "channels.json");

    auto removed = act(1, "remove");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(folder_ / "a.txt"));
    const Channel c = channel();
    ASSERT_EQ(c.turns.size(), 1u);
    EXPECT_EQ(c.turns[0].n, 2u);
    EXPECT_TRUE(c.pinned.empty());
    EXPECT_TRUE(c.reactions.empty());
    EXPECT_TRUE(c.edited.empty());
    EXPECT_TRUE(c.quiet.empty());
    EXPECT_TRUE(c.files.empty());
    // Removal doesn't wind the counter back, so the next message still gets number 3.
    EXPECT_EQ(c.next_n, 3u);
}

}  // namespace
