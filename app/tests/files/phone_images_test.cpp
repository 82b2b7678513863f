// Images a tab's conversation names, read for a phone in pieces: where a
// path counts as named, the pieces' sizes and texts, and the refusals.
#include "files/phone_images.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sessions/session.hpp"
#include "support/files_fixture.hpp"
#include "testing/slurp.hpp"
#include "util/base64.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::spit;

// value() throws on bad base64. The constants below are built before main runs, so a typing slip
// there stops the whole test program.
std::string decoded(const char* base64) { return util::base64_decode(base64).value(); }

// Small real pictures of one pixel.
const std::string kPng = decoded(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
const std::string kGif = decoded("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
const std::string kJpeg = decoded(
    "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP////////////////////////////////////////////////////////////////////"
    "//////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=");
const std::string kWebp = decoded("UklGRiQAAABXRUJQVlA4IBgAAAAwAQCdASoBAAEAAwA0JaQAA3AA/vuUAAA=");

// Errors get the "error: " prefix and answers are dumped with their keys in insertion order, so
// comparing the text also fixes the order mime, size, data.
std::string shown(const std::expected<ordered_json, std::string>& answer) {
    return answer ? answer->dump() : "error: " + answer.error();
}

TEST(PhoneImagePaths, APathCountsOnlyAsAWholePath) {
    const std::string path = "/tmp/chart.png";
    struct Case {
        std::string conversation;
        bool named;
    };
    // The characters on both sides of a match decide. One full stop may follow if white space or
    // the end comes next, so "chart.png." counts while "chart.png.." and "chart.png.bak" do not.
    // Neighbours are judged as whole UTF-8 characters: a dash ends the path, an accented letter
    // continues it. A rejected match does not end the search, as the case with "and later" shows.
    const Case cases[] = {
        {"The chart was saved to /tmp/chart.png.", true},
        {"/tmp/chart.png", true},
        {"(/tmp/chart.png) and more", true},
        {"see /tmp/chart.png. Then", true},
        {"see /tmp/chart.png.\nThen", true},
        {"see /tmp/chart.png\xe2\x80\x94 then", true},
        {"only /tmp/chart.png.bak here", false},
        {"only /home/me/tmp/chart.png here", false},
        {"/tmp/chart.png..", false},
        {"/tmp/chart.png_2", false},
        {"/tmp/chart.png\xc3\xa9", false},
        {"x/tmp/chart.png", false},
        {"\xc3\xa9/tmp/chart.png", false},
        {"/tmp/chart.png.bak and later /tmp/chart.png", true},
        {"/tmp/chart.pn", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conversation_names_path(c.conversation, path), c.named) << c.conversation;
}

TEST(PhoneImagePaths, EveryStringIsCollectedInOrderAndNothingElse) {
    // Keys, numbers, null and true must not show up in the text. The nested object and array check
    // that the walk goes all the way down.
    const ordered_json value = {
        {"role", "you"},
        {"n", 3},
        {"tool", {{"input", {{"command", "ls"}, {"args", {"a", nullptr, true, "b"}}}}}},
        {"text", "end"}};
    std::string text = "before\n";
    // Appends to what text already holds and ends each string with a newline, which keeps
    // neighbouring strings from joining into one path.
    collect_json_strings(value, text);
    EXPECT_EQ(text, "before\nyou\nls\na\nb\nend\n");
    collect_json_strings(ordered_json(7), text);
    EXPECT_EQ(text, "before\nyou\nls\na\nb\nend\n");
}

class PhoneImages : public testing::FolderTabTest {
protected:
    std::string at(const std::string& name) { return (root_ / name).string(); }
    // Passes the conversation in as plain text, so these tests need no open tab.
    std::expected<ordered_json, std::string> piece(const std::string& conversation, const std::string& path,
                                                   std::uint64_t offset = 0) {
        return read_chat_image_chunk(conversation, path, offset);
    }
};

TEST_F(PhoneImages, AMillionBytesComeInThreePiecesThatJoin) {
    fs::create_directories(root_);
    std::string bytes(1'000'000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the piece size: the pieces start
    // with the values 0, 46 and 92, so a repeated or swapped piece would be noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    spit(root_ / "big.png", bytes);
    const std::string path = at("big.png");
    const std::string conversation = "Drawn into " + path + ".\n";
    std::string joined;
    std::uint64_t offset = 0;
    // A full piece is 393,216 bytes, a multiple of 3, so its base64 is 524,288 characters without
    // padding. That is why the encoded pieces can be joined as text and still equal the encoding
    // of the whole. The last piece is the rest: 1,000,000 - 786,432 = 213,568.
    for (const std::size_t expected : {393'216u, 393'216u, 213'568u}) {
        const auto got = piece(conversation, path, offset);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ((*got)["mime"], "image/png");
        EXPECT_EQ((*got)["size"], 1'000'000);
        const std::string data = (*got)["data"].get<std::string>();
        EXPECT_EQ(util::base64_decode(data).value().size(), expected);
        joined += data;
        offset += expected;
    }
    EXPECT_EQ(joined, util::base64_encode(bytes));
    // An offset at or past the end is no error: the answer keeps the type and size and has empty
    // data, which tells the reader to stop.
    for (const std::uint64_t past : {1'000'000ull, 5'000'000ull})
        EXPECT_EQ(shown(piece(conversation, path, past)), R"({"mime":"image/png","size":1000000,"data":""})");
}

TEST_F(PhoneImages, EachRefusalNamesThePathAsSent) {
    fs::create_directories(root_);
    spit(root_ / "notes.txt", "x");
    spit(root_ / "huge.png", "");
    // The limit is 26,214,400 bytes: this file is one byte over it and exact.gif meets it.
    // Resizing fills both with zeros without building the text in memory.
    fs::resize_file(root_ / "huge.png", (25u << 20) + 1);
    spit(root_ / "exact.gif", "");
    fs::resize_file(root_ / "exact.gif", 25u << 20);
    const std::string txt = at("notes.txt"), missing = at("gone.png"), huge = at("huge.png");
    // Names every file whose refusal should come from a later check. The bare "chart.png" is named
    // too, so it fails for not being a full path.
    const std::string conversation = "chart.png " + txt + " " + missing + " " + huge + " " + at("exact.gif");
    struct Case {
        std::string path;
        std::string expected;
    };
    // Being named is checked first, then the full path, the type and the size. The blank path
    // comes back with its two spaces, untrimmed.
    const Case cases[] = {
        {"  ", "error:    is not in this tab's conversation."},
        {"/elsewhere.png", "error: /elsewhere.png is not in this tab's conversation."},
        {"chart.png", "error: chart.png is not a full path."},
        {txt, "error: " + txt + " is not an image."},
        {huge, "error: " + huge + " is too big to show here."},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(piece(conversation, c.path)), c.expected) << c.path;
    EXPECT_EQ(shown(piece(conversation, missing)).rfind("error: " + missing + ": ", 0), 0u);
    // Reads the last three bytes of the largest accepted file; three zero bytes are "AAAA" in
    // base64.
    const auto exact = piece(conversation, at("exact.gif"), (25u << 20) - 3);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ((*exact)["data"], "AAAA");
}

TEST_F(PhoneImages, ATabsTranscriptAndMessagesNameItsImages) {
    fs::create_directories(root_);
    spit(root_ / "a.png", kPng);
    spit(root_ / "b.gif", kGif);
    spit(root_ / "c.jpeg", kJpeg);
    spit(root_ / "d.webp", kWebp);
    open_tab();
    const auto tab = run(sessions::active_session(*manager_));
    ASSERT_TRUE(tab);
    // The images are named in three places: a.png in a transcript note, b.gif in the input of a
    // tool call, and the other two in a message of the conversation.
    tab->transcript.note(sessions::TranscriptRole::Agent, "Saved " + at("a.png") + ".");
    const ordered_json input = {{"command", "convert x " + at("b.gif")}};
    tab->transcript.note_tool_call("c1", "Convert", &input);
    {
        provider::Message reply;
        reply.role = provider::Role::Assistant;
        reply.content.push_back(provider::Text{"Here: " + at("c.jpeg") + " and " + at("d.webp")});
        // The lock ends with this block. Were it still held, the reads below would not see the
        // message.
        auto conversation = tab->conversation.try_lock();
        ASSERT_TRUE(conversation);
        (*conversation)->messages.push_back(std::move(reply));
    }
    auto read = [&](const std::string& session, const std::string& path) {
        return run(phone_read_tab_file(*manager_, {{"session", session}, {"path", path}, {"offset", 0}}));
    };
    struct Case {
        std::string name;
        std::string mime;
        // Refers to the constants above, which outlive the table, so the bytes are not copied.
        const std::string& bytes;
    };
    const Case cases[] = {
        {"a.png", "image/png", kPng},
        {"b.gif", "image/gif", kGif},
        {"c.jpeg", "image/jpeg", kJpeg},
        {"d.webp", "image/webp", kWebp},
    };
    for (const Case& c : cases) {
        const auto got = read(tab->id, at(c.name));
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ((*got)["mime"], c.mime);
        // The size is that of the whole file. These pictures fit in one piece, so data holds all
        // of it.
        EXPECT_EQ((*got)["size"], c.bytes.size());
        EXPECT_EQ((*got)["data"], util::base64_encode(c.bytes));
    }
    // A reply being written at that moment is not waited for.
    {
        // Holding the lock stands in for a reply in progress. The read then goes on without the
        // messages, so c.jpeg counts as not named, while a.png is still found through the
        // transcript.
        auto held = tab->conversation.try_lock();
        ASSERT_TRUE(held);
        EXPECT_EQ(shown(read(tab->id, at("c.jpeg"))),
                  "error: " + at("c.jpeg") + " is not in this tab's conversation.");
        EXPECT_TRUE(read(tab->id, at("a.png")));
    }
    EXPECT_EQ(shown(read("no-such-tab", at("a.png"))), "error: That tab is not open on your computer.");
    // Arguments that are no object give the same answer as an unknown tab instead of throwing.
    EXPECT_EQ(shown(run(phone_read_tab_file(*manager_, ordered_json("x")))),
              "error: That tab is not open on your computer.");
}

}  // namespace
}  // namespace trelvin::app::files
