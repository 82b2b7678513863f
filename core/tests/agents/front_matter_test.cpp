// The one front-matter reader and the one-line form of descriptions, over the
// edge cases that agent definitions, skills and shared agent files meet.
#include "agents/front_matter.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace trelvin::agents {
namespace {

using Fields = std::map<std::string, std::string>;

TEST(FrontMatter, SplitsTheBlockFromTheBody) {
    struct Case {
        const char* what;
        std::string text;
        Fields fields;
        std::string body;
    };
    // Named because each serves twice, as the input and as the expected body: text whose block is
    // not accepted must come back byte for byte.
    const std::string unclosed = "---\nname: a\n";
    const std::string bom = "\xEF\xBB\xBF---\nname: a\n---\nBody";
    // Three dashes at the start of a line are enough to open or close the block, and what follows
    // the closing ones belongs to the body: four dashes leave "-\nBody". Text on the opening line
    // is read like any other line, so "---name: a" gives a field. Only the outer pair of quotes is
    // removed, and list markers or # are kept as part of the key.
    const Case cases[] = {
        {"empty", "", {}, ""},
        {"two dashes", "--", {}, "--"},
        {"LF", "---\nname: a\n---\n\nBody", {{"name", "a"}}, "Body"},
        {"CRLF", "---\r\nname: a\r\n---\r\n\r\nBody", {{"name", "a"}}, "Body"},
        {"no closing line", unclosed, {}, unclosed},
        {"empty block", "---\n---\nBody", {}, "Body"},
        {"dashes followed by a pair", "---name: a\n---", {{"name", "a"}}, ""},
        {"byte-order mark", bom, {}, bom},
        {"repeated key", "---\nname: a\nname: b\n---\n", {{"name", "b"}}, ""},
        {"indented lines without colons", "---\ndescription:\n  reads files\n  and more\n---\nx", {}, "x"},
        {"empty key", "---\n:x\n---\n", {{"", "x"}}, ""},
        {"text after both dashes", "--- x\nname: a\n--- end\nBody", {{"name", "a"}}, " end\nBody"},
        {"four dashes close", "---\nname: a\n----\nBody", {{"name", "a"}}, "-\nBody"},
        {"double quotes", "---\nname: \"pdf-tools\"\n---\n", {{"name", "pdf-tools"}}, ""},
        {"quotes inside apostrophes", "---\nname: '\"pdf\"'\n---\n", {{"name", "\"pdf\""}}, ""},
        {"only quotes", "---\nname: \"\"\nmodel:   \n---\n", {}, ""},
        {"first colon splits",
         "---\ntime: 10:30\ntools: [read, write]\n---\n",
         {{"time", "10:30"}, {"tools", "[read, write]"}},
         ""},
        {"list item with a colon", "---\n- a: b\n# c: d\n---\n", {{"# c", "d"}, {"- a", "b"}}, ""},
        {"Unicode spaces trimmed", "---\n\u00A0name\u2003: \u3000a\u00A0\n---\n", {{"name", "a"}}, ""},
    };
    for (const Case& c : cases) {
        FrontMatter fm = split_front_matter(c.text);
        EXPECT_EQ(fm.fields, c.fields) << c.what;
        EXPECT_EQ(fm.body, c.body) << c.what;
    }
}

TEST(FrontMatter, BodyIsAViewIntoTheText) {
    const std::string text = "---\nname: a\n---\nBody";
    FrontMatter fm = split_front_matter(text);
    // The body is the last four bytes of the text, at the same address and not a copy. A caller
    // must therefore keep the text alive for as long as it uses the body.
    EXPECT_EQ(fm.body.data(), text.data() + text.size() - 4);
}

TEST(FrontMatter, OneLine) {
    // Runs of white space, Unicode spaces included, shrink to one space, and the ends are trimmed.
    // Longer text is cut at 200 characters.
    const std::pair<std::string, std::string> cases[] = {
        {"  Reads PDF\r\nfiles.\n\n", "Reads PDF files."},
        {std::string(300, 'a'), std::string(200, 'a')},
        {"a\t\f\v b\u00A0\u2003c\u3000", "a b c"},
        {"", ""},
        {" \r\n ", ""},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(one_line(text), line) << text;

    // Characters, not bytes: 300 two-byte letters keep 200 of them.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\u00E9";
    // Each é takes two bytes in UTF-8, so 200 characters are 400 bytes. A cut counted in bytes
    // would keep just 100 letters.
    EXPECT_EQ(one_line(accents), accents.substr(0, 400));
    // The cut comes after the trim, so it may end on a joining space.
    EXPECT_EQ(one_line(std::string(199, 'a') + "   b"), std::string(199, 'a') + " ");
}

}  // namespace
}  // namespace trelvin::agents
