// What a phone may attach to a message, and the manager job it sends.
#include <gtest/gtest.h>

#include <string>

#include "phone/attachments.hpp"
#include "util/base64.hpp"

namespace trelvin::app::phone {
namespace {

using json::ordered_json;

// Encodes raw bytes, so its data is always well-formed base64. Cases about malformed data spell
// out the member by hand.
ordered_json picture(const std::string& type, const std::string& bytes) {
    return {{"media_type", type}, {"data", util::base64_encode(bytes)}};
}

// Folds both outcomes into one string, so a table can compare them alike. The marker stands for
// success.
std::string failure(const ordered_json& args) {
    const auto read = read_phone_attachments(args);
    return read ? std::string("<passed>") : read.error();
}

TEST(PhoneAttachments, PicturesAndFilesAreShapedForTheMessage) {
    // The second picture has no data and the first file no name. The second file has a name with
    // characters to clean and a number where text belongs, which reads as empty text.
    const ordered_json args = {
        {"images", {picture("image/png", "\x89PNG"), ordered_json{{"media_type", "image/webp"}}}},
        {"files", {{{"text", "notes"}}, {{"name", std::string("a\t\"b\"<c>.txt")}, {"text", 7}}}}};
    const auto read = read_phone_attachments(args);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->images.size(), 2u);
    // The four bytes 89 50 4E 47 encode to iVBORw==. Comparing the dump also fixes the order of
    // the members.
    EXPECT_EQ(read->images[0].dump(),
              R"({"media_type":"image/png","data":"iVBORw==","url":"data:image/png;base64,iVBORw=="})");
    // No data is a picture of no bytes.
    EXPECT_EQ(read->images[1]["url"], "data:image/webp;base64,");
    ASSERT_EQ(read->files.size(), 2u);
    EXPECT_EQ(read->files[0].dump(), R"({"name":"file","text":"notes"})");
    // The tab turns into a space, while the quotes and angle brackets vanish without leaving one.
    EXPECT_EQ(read->files[1].dump(), R"({"name":"a bc.txt","text":""})");
    // Arguments that are not an object pass instead of failing.
    EXPECT_TRUE(read_phone_attachments(ordered_json("x")));
}

TEST(PhoneAttachments, ChecksStopAtTheFirstFailureInOrder) {
    const ordered_json bad = picture("image/bmp", "x");
    const ordered_json file = {{"name", "a"}, {"text", "b"}};
    struct Case {
        const char* name;
        ordered_json args;
        std::string expected;
    };
    // Several rows hold two faults, and the expected text tells which check runs first: the count,
    // then the pictures, then the total size. The 600,000-byte picture is over the cap, yet the
    // bmp after it decides the error. In "leftover bits" the last x has value 49, binary 110001,
    // and its low four bits fall outside the one byte that group holds; w, value 48, leaves them
    // zero. "-_-_" has a full group's length, so only its alphabet is wrong.
    const Case cases[] = {
        {"four pass", {{"images", {bad, bad}}, {"files", {file, file}}}, std::string(kPictureKinds)},
        {"five fail before any picture",
         {{"images", {bad, bad, bad}}, {"files", {file, file}}},
         std::string(kTooManyAttachments)},
        {"image/jpg", {{"images", {picture("image/jpg", "x")}}}, std::string(kPictureKinds)},
        {"capitals", {{"images", {picture("IMAGE/PNG", "x")}}}, std::string(kPictureKinds)},
        {"not an object", {{"images", {7}}}, std::string(kPictureKinds)},
        {"no final padding",
         {{"images", {{{"media_type", "image/gif"}, {"data", "iVBORw"}}}}},
         std::string(kPictureNotWhole)},
        {"url alphabet",
         {{"images", {{{"media_type", "image/gif"}, {"data", "-_-_"}}}}},
         std::string(kPictureNotWhole)},
        {"leftover bits",
         {{"images", {{{"media_type", "image/gif"}, {"data", "iVBORx=="}}}}},
         std::string(kPictureNotWhole)},
        {"a bad picture before the size",
         {{"images", {picture("image/png", std::string(600'000, 'x')), bad}}},
         std::string(kPictureKinds)},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.args), c.expected) << c.name;
    EXPECT_EQ(kTooManyAttachments, "At most 4 attachments a message.");
}

TEST(PhoneAttachments, AMessageCarriesAtMost512KB) {
    // Two halves make 524,288 bytes, which is 512 × 1024 and still passes. The decoded bytes are
    // what count: as base64 each half is 349,528 characters, and the pair would be well over.
    const std::string half(262'144, 'p');
    const ordered_json exact = {{"images", {picture("image/jpeg", half), picture("image/png", half)}}};
    EXPECT_EQ(failure(exact), "<passed>");
    // The same two pictures fill the cap, so a file with a single character of text is enough to
    // fail.
    const ordered_json over = {{"images", {picture("image/jpeg", half), picture("image/png", half)}},
                               {"files", {{{"name", "x"}, {"text", "1"}}}}};
    EXPECT_EQ(failure(over), "Attachments are capped at 512 KB a message.");
    // A file text counts only as far as it is kept.
    const ordered_json long_text = {{"files", {{{"name", "x"}, {"text", std::string(600'000, 't')}}}}};
    const auto read = read_phone_attachments(long_text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->files[0]["text"].get<std::string>().size(), kAttachmentTextChars);
}

TEST(PhoneAttachments, NamesAreCleanedCharacterByCharacter) {
    EXPECT_EQ(clean_attachment_name(std::string(300, 'n')), std::string(120, 'n'));
    // Dropped characters do not count; characters are counted, not bytes.
    EXPECT_EQ(clean_attachment_name(std::string(50, '"') + std::string(130, 'k')), std::string(120, 'k'));
    // Each é takes two bytes, so the 120 characters kept out of 130 are 240 bytes. Cutting at 120
    // bytes would keep only 60 of them.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xc3\xa9";
    EXPECT_EQ(clean_attachment_name(wide), wide.substr(0, 240));
    // DEL, the two-byte control character U+0085 and the newline each become one space. The
    // literal is split because b and c are hex digits and would otherwise be read as part of the
    // escapes before them.
    EXPECT_EQ(clean_attachment_name("a\x7f"
                                    "b\xc2\x85"
                                    "c\nd"),
              "a b c d");
    EXPECT_EQ(clean_attachment_name(""), "");
}

TEST(PhoneManagerJob, OnWinsAndATextNeedsWords) {
    struct Case {
        ordered_json args;
        std::string expected;
    };
    // A boolean "on" decides the job even beside a text. The string "false" is not a boolean, so
    // that row falls through to its text, which is trimmed. Blank text and arguments that are not
    // an object give the same refusal, and 600 characters are cut to 500.
    const Case cases[] = {
        {{{"on", false}, {"text", "tidy up"}}, R"({"on":false})"},
        {{{"on", true}}, R"({"on":true})"},
        {{{"on", "false"}, {"text", "  tidy up  "}}, R"({"text":"tidy up"})"},
        {{{"text", "   "}}, "A job needs words."},
        {ordered_json::array(), "A job needs words."},
        {{{"text", std::string(600, 'w')}}, R"({"text":")" + std::string(500, 'w') + R"("})"},
    };
    for (const Case& c : cases) {
        const auto job = read_manager_job(c.args);
        EXPECT_EQ(job ? job->dump() : job.error(), c.expected) << c.args.dump();
    }
}

}  // namespace
}  // namespace trelvin::app::phone
