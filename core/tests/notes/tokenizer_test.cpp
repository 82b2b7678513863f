// The tokenizer of tokenizer.json against the reference library: a small
// Unigram model trained by Debian's sentencepiece with the real model's
// character map, laid out as the model hub lays out the real one, and the
// ids the reference library gives for the same texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "notes/tokenizer.hpp"
#include "process/search_path.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace trelvin;
namespace tt = trelvin::testing;
using Ids = std::vector<std::int64_t>;

namespace {

// One small tokenizer file is generated for the whole suite. Tests load it as it is or write
// changed copies beside it, then compare ids with the reference library, run in a Node child
// process, or with values written in the test. The shared paths are raw pointers that exist only
// between SetUpTestSuite and TearDownTestSuite, so every helper here depends on the suite setup
// having run.
class TokenizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new tt::TempDir();
        file_ = new fs::path(dir_->path() / "tokenizer.json");
        // The script gets the output path as its only argument. Its stderr goes into the failure
        // message, since a broken Python setup shows up here first.
        auto r =
            tt::run_child("/usr/bin/python3",
                          {tt::source_path("testing/notes/make_tokenizer.py").string(), file_->string()});
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->exit_code, 0) << r->err;
    }
    static void TearDownTestSuite() {
        delete file_;
        delete dir_;
    }

    // Returns null after recording a failure that does not stop the test, so callers check the
    // pointer with ASSERT_TRUE before they encode.
    static std::shared_ptr<const notes::Tokenizer> load() {
        auto t = notes::load_tokenizer(*file_);
        EXPECT_TRUE(t.has_value()) << t.error().message();
        return t ? *t : nullptr;
    }

    // Looks only for the installed package's manifest and a node program. A library that is
    // present but fails to run makes the tests fail rather than skip.
    static bool reference_ready() {
        return fs::exists(
                   tt::source_path("testing/hf_tokenizers/node_modules/@anush008/tokenizers/package.json")) &&
               process::find_program("node").has_value();
    }

    // The reference library's ids for each text.
    static std::vector<Ids> reference(const std::vector<std::string>& texts, const fs::path& file) {
        const auto texts_file = dir_->path() / "texts.json";
        // The texts travel in a file because a command argument cannot hold the NUL byte that one
        // of the table texts contains. Each call writes the same file name anew.
        tt::spit(texts_file, json::ordered_json(texts).dump());
        tt::ChildOptions options;
        // `env` finds node by searching PATH, so the child gets the extended search path.
        options.env.push_back({"PATH", process::extended_path()});
        auto r = tt::run_child("/usr/bin/env",
                               {"node", tt::source_path("testing/hf_tokenizers/encode.mjs").string(),
                                file.string(), texts_file.string()},
                               options);
        EXPECT_TRUE(r.has_value());
        // A function that returns a value cannot use the ASSERT macros, so failures are recorded
        // with EXPECT and an empty list is returned. The size check in expect_reference then stops
        // the comparison.
        if (!r) return {};
        EXPECT_EQ(r->exit_code, 0) << r->err;
        auto value = json::read(r->out);
        EXPECT_TRUE(value.has_value()) << r->out << r->err;
        if (!value) return {};
        // The child must print one array of integers per text, in the order of the texts;
        // expect_reference pairs them by index.
        return value->get<std::vector<Ids>>();
    }

    static void expect_reference(const std::vector<std::string>& texts) { expect_reference(texts, *file_); }
    static void expect_reference(const std::vector<std::string>& texts, const fs::path& file) {
        // GTEST_SKIP returns from this helper only, not from the test that called it. That is
        // enough as long as the call is the last statement of the test, as it is in each caller
        // here. A skip also means that the file below is not even loaded.
        if (!reference_ready()) GTEST_SKIP() << "node or the reference tokenizer library is missing";
        auto loaded = notes::load_tokenizer(file);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
        const auto& tokenizer = *loaded;
        const auto expected = reference(texts, file);
        // A fatal check, because the loop indexes `expected` by the positions of `texts`.
        ASSERT_EQ(expected.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(tokenizer->encode(texts[i]), expected[i]) << "text " << i << ": " << texts[i];
        }
    }

    // The fixture's JSON, changed by `edit` and written beside it.
    template <typename Edit>
    static fs::path variant(const std::string& name, Edit edit) {
        // Reads the generated file again for each variant, so edits never pile up from one variant
        // to the next. `name` must not be tokenizer.json, or the shared fixture would be
        // overwritten for the tests that follow.
        auto doc = json::read(tt::slurp(*file_));
        EXPECT_TRUE(doc.has_value());
        edit(*doc);
        const auto out = dir_->path() / name;
        tt::spit(out, doc->dump());
        return out;
    }

    static inline tt::TempDir* dir_ = nullptr;
    static inline fs::path* file_ = nullptr;
};

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Several scripts, combining marks, full-width forms, runs of spaces and
// tabs, added tokens written in the text, the empty text.
static std::vector<std::string> table_texts() {
    // The text with a NUL is built with an explicit length of 3, since the plain constructor would
    // stop at the zero byte and test just "a". The two repeated texts hold 700 and 900 words; a
    // piece never spans two words, so both need more than 512 ids and the place of the cut is
    // compared as well.
    return {
        "",
        "The cat sleeps on the warm window sill.",
        "Le chat dort — où est la bibliothèque?",
        "Кошка спит на тёплом подоконнике",
        "猫は雨が降っている間、暖かい窓辺で眠っています。",
        "猫在窗台上睡觉，外面正在下雨。",
        "고양이는 비가 오는 동안",
        "القطة نائمة على حافة النافذة",
        "बिल्ली खिड़की पर सो रही है",
        "Η γάτα κοιμάται",
        // combining marks
        "cafe\u0301 e\u0301te\u0301",
        "a\u0308\u0301 o\u0308\u0304",
        "\uFF76\uFF9E\uFF77\uFF9E",
        "\u1100\u1161\u11A8",
        "Z\u0335\u0321a\u0336l\u0334go",
        // full-width and compatibility forms
        "\uFF21\uFF22\uFF23 \uFF11\uFF12\uFF13 \uFF48\uFF45\uFF4C\uFF4C\uFF4F\uFF01",
        "\uFF1C\uFF53\uFF1E",
        "\uFF1C\uFF4D\uFF41\uFF53\uFF4B\uFF1E",
        "\uFF1C\uFF55\uFF4E\uFF4B\uFF1E",
        "\U0001D518\U0001D52B\U0001D526 \u2460 \u00BD \u3392",
        // runs of spaces and tabs
        "a  b",
        "  lead",
        "trail  ",
        "a\t\tb",
        " \t ",
        " ",
        "\t",
        "a\n\nb\r\n",
        "a\u3000\u3000b",
        "a\u00A0 b\u2003c",
        // added tokens in the text
        "<mask>",
        "a <mask> b",
        "a<mask>b",
        "a   <mask>",
        "<mask>  x",
        "<mask><mask> <mask>",
        "x <s> y </s>",
        "<pad><unk> <unk>",
        "<mas <mask",
        // characters the model does not know, and the literal "▁"
        "\u2603 snowman \u2603\u2603",
        "\U0001F642\U0001F408 emoji",
        "\u2581x",
        "a \u2581b",
        "\u2581\u2581",
        // characters the map removes, and ones it does not know
        std::string("a\0b", 3),
        "a\uFFFDb \uFFFF",
        "a\u200Bb",
        "\u200B",
        "a\u00ADb",
        "x \u200B",
        repeat("word ", 700),
        repeat("Кошка 猫 cat ", 300),
    };
}

TEST_F(TokenizerTest, IdsEqualTheReference) { expect_reference(table_texts()); }

// The real model's own file, when TRELVIN_E5_DIR names its folder.
TEST_F(TokenizerTest, TheRealModelsFileEqualsTheReference) {
    const char* dir = std::getenv("TRELVIN_E5_DIR");
    // An empty variable counts as unset. Otherwise the path would become a bare "tokenizer.json"
    // looked up in the working directory.
    if (!dir || !*dir) GTEST_SKIP() << "TRELVIN_E5_DIR does not name the real model's files";
    expect_reference(table_texts(), fs::path(dir) / "tokenizer.json");
}

// Bytes that are not UTF-8 read as U+FFFD, as a text decoded lossily does.
TEST_F(TokenizerTest, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    const auto tokenizer = load();
    ASSERT_TRUE(tokenizer);
    // Both sides go through this tokenizer, because JSON cannot carry such bytes to the reference.
    // The expected text fixes how many replacements appear: the lone lead byte C3 gives one, FF
    // and FE give one each, and the cut-off sequence E2 96 gives one for its two bytes together.
    EXPECT_EQ(tokenizer->encode("caf\xC3 \xFF\xFEx \xE2\x96"),
              tokenizer->encode("caf\uFFFD \uFFFD\uFFFDx \uFFFD"));
}

TEST_F(TokenizerTest, AtMost512IdsWithTheEndLast) {
    const auto tokenizer = load();
    ASSERT_TRUE(tokenizer);
    // The text has 1200 words, so it has to be cut. The cut must leave room for the closing id:
    // 510 ids of text between the leading 0 and the final 2. Cutting the finished list at 512
    // would lose the 2.
    const auto ids = tokenizer->encode(repeat("the cat ", 600));
    ASSERT_EQ(ids.size(), notes::kMaxTokens);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 2);
    EXPECT_EQ(tokenizer->encode(""), (Ids{0, 2}));
}

// Texts strung together at random (fixed seed) from pieces where a
// tokenizer goes wrong: scripts, marks, spaces of every kind, added tokens.
TEST_F(TokenizerTest, RandomTextsEqualTheReference) {
    // The parts are joined with nothing between them, so a mark such as U+0301 lands on whatever
    // came before it and an added token may touch a word on either side. The single space is
    // listed twice, which doubles its chance of being picked.
    const std::vector<std::string> parts = {
        "cat",
        "The",
        "sleeps",
        "fenêtre",
        "Straße",
        "дождь",
        "βρέχει",
        "المطر",
        "बारिश",
        "雨",
        "ノート",
        "창틀",
        "2024",
        "3.14",
        ",",
        ".",
        "?",
        " ",
        " ",
        "  ",
        "\t",
        "\n",
        "\r\n",
        "\u00A0",
        "\u3000",
        "\u2003",
        "\u200B",
        "\u00AD",
        "\u0301",
        "\u0308",
        "e\u0301",
        "\uFF76\uFF9E",
        "\uFF21",
        "\uFF4D",
        "\uFF1C",
        "\uFF1E",
        "<mask>",
        "<s>",
        "</s>",
        "<unk>",
        "<",
        ">",
        "\u2581",
        "\u2603",
        "\U0001F642",
        "\u00BD",
        "\u2460",
        "\u1100\u1161",
        "\U0001F44D\U0001F3FD",
        "\u200D",
    };
    // The C++ standard fixes the output of mt19937 for a given seed. Taking remainders, instead of
    // using a library distribution whose results may differ between implementations, keeps the 400
    // texts the same everywhere.
    std::mt19937 random(91);
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        std::string text;
        // Gives 0 to 13 parts; with 0 the empty text is compared.
        const auto n = random() % 14;
        for (unsigned j = 0; j < n; ++j) text += parts[random() % parts.size()];
        texts.push_back(std::move(text));
    }
    expect_reference(texts);
}

// Pieces the reference can never choose stay unchosen here: one with a
// "▁" inside (words are split before each "▁"), and a high-scored "▁▁".
TEST_F(TokenizerTest, PiecesAcrossWordsAreNeverChosen) {
    const auto file = variant("inner-space.json", [](json::ordered_json& doc) {
        // The entries are appended at the end, so the ids of the existing pieces do not move. A
        // score of -0.5 is high for a log probability, so a search that did consider these pieces
        // would tend to pick them. "cat cat sleeps", for example, contains both "t▁c" and
        // "▁cat▁sleeps" once its spaces have become "▁".
        auto& vocab = doc["model"]["vocab"];
        for (const char* piece : {"t\u2581c", "\u2581\u2581", "a\u2581", "\u2581cat\u2581sleeps"}) {
            vocab.push_back(json::ordered_json::array({piece, -0.5}));
        }
    });
    expect_reference({"cat cat sleeps", "a  b", "\u2581\u2581x", "a \u2581 b", "the cat sleeps"}, file);
}

// The layout older files have (the real model's among them): the prefix as
// add_prefix_space, no split flag.
TEST_F(TokenizerTest, TheOlderMetaspaceLayoutReadsTheSame) {
    const auto file = variant("older.json", [](json::ordered_json& doc) {
        // Replaces the whole object, so any key not listed here is gone and the loader has to fall
        // back on its defaults. With `byte_fallback` erased too, a missing flag must read as no
        // fallback, while the value true is refused in the load error test.
        doc["pre_tokenizer"] = {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true}};
        doc["decoder"] = doc["pre_tokenizer"];
        doc["model"].erase("byte_fallback");
    });
    expect_reference({"The cat  sleeps ", "a <mask> b", " \u2581x"}, file);
}

// An added token matched after normalizing, and ones that take the white
// space around them along.
TEST_F(TokenizerTest, AddedTokenOptionsAsTheReferenceHasThem) {
    const auto file = variant("added.json", [](json::ordered_json& doc) {
        auto& added = doc["added_tokens"];
        added[4]["normalized"] = true;
        added[2]["rstrip"] = true;
        added[0]["lstrip"] = true;
        added[0]["rstrip"] = true;
    });
    expect_reference({"\uFF1C\uFF4D\uFF41\uFF53\uFF4B\uFF1E", "a \uFF1C\uFF4D\uFF41\uFF53\uFF4B\uFF1E b",
                      "x  <mask>y", "a\u3000<mask>", "<mask>\u3000\u3000z", "a </s>  b", "a\t <s>\u00A0 b",
                      " <s> ", "<s></s> </s>", "\uFF1C\uFF53\uFF1E x"},
                     file);
}

// A file with parts this tokenizer does not implement must be refused, since loading it anyway
// would give wrong ids without any sign of it.
TEST_F(TokenizerTest, AFileOfOtherComponentsIsALoadError) {
    using Doc = json::ordered_json;
    // `name` is both the variant's file name and the label in failure messages. `says` is a
    // fragment of the expected message, which shows that the file was refused for the intended
    // reason and not by some other check.
    struct Case {
        std::string name;
        std::function<void(Doc&)> edit;
        std::string says;
    };
    // Each edit changes one thing in a file that otherwise loads. In the last case entry 6 is
    // copied over entry 5, so one piece appears twice.
    const std::vector<Case> cases = {
        {"bpe", [](Doc& d) { d["model"]["type"] = "BPE"; }, "the model BPE is not Unigram"},
        {"nfkc",
         [](Doc& d) {
             // A braced list of key and value pairs becomes a JSON object, so this replaces the
             // entire normalizer and not just its type.
             d["normalizer"] = {{"type", "NFKC"}};
         },
         "the normalizer is not"},
        {"no-collapse", [](Doc& d) { d["normalizer"]["normalizers"].erase(1); }, "the normalizer is not"},
        {"byte-level",
         [](Doc& d) {
             d["pre_tokenizer"] = {{"type", "ByteLevel"}};
         },
         "the pre-tokenizer ByteLevel is not Metaspace"},
        {"first-only", [](Doc& d) { d["pre_tokenizer"]["prepend_scheme"] = "first"; }, "prefix and split"},
        {"roberta",
         [](Doc& d) {
             d["post_processor"] = {{"type", "RobertaProcessing"}};
         },
         "the post-processor RobertaProcessing is not a template"},
        {"bytes", [](Doc& d) { d["model"]["byte_fallback"] = true; }, "falls back to bytes"},
        {"damaged-map", [](Doc& d) { d["normalizer"]["normalizers"][0]["precompiled_charsmap"] = "AAAA"; },
         "the precompiled character map is damaged"},
        {"single-word", [](Doc& d) { d["added_tokens"][4]["single_word"] = true; },
         "matches single words only"},
        {"many-added",
         [](Doc& d) {
             // The copies all repeat entry 0, so the expected message also settles that the count
             // is reported and not the repetition.
             for (int i = 0; i < 1025; ++i) d["added_tokens"].push_back(d["added_tokens"][0]);
         },
         "too many tokens"},
        {"unk-outside", [](Doc& d) { d["model"]["unk_id"] = 1000000; }, "outside the vocabulary"},
        {"bad-entry", [](Doc& d) { d["model"]["vocab"][5] = "x"; }, "vocabulary entry 5"},
        {"twice", [](Doc& d) { d["model"]["vocab"][5] = d["model"]["vocab"][6]; }, "already defined"},
    };
    for (const auto& c : cases) {
        const auto file = variant(c.name + ".json", c.edit);
        const auto t = notes::load_tokenizer(file);
        ASSERT_FALSE(t.has_value()) << c.name;
        EXPECT_EQ(t.error().kind(), CoreError::Kind::Config) << c.name;
        // The message has to begin with the file's path, so that a user can tell which file to
        // look at.
        EXPECT_TRUE(t.error().message().starts_with("config error: " + file.string() + ": "))
            << t.error().message();
        EXPECT_NE(t.error().message().find(c.says), std::string::npos)
            << c.name << ": " << t.error().message();
    }
    const auto not_json = dir_->path() / "not.json";
    tt::spit(not_json, "{\"model\": ");
    // These fail before any component is looked at: JSON that ends too early, a path that does not
    // exist, and a directory where a file is expected.
    for (const auto& file : {not_json, dir_->path() / "missing.json", dir_->path()}) {
        const auto t = notes::load_tokenizer(file);
        ASSERT_FALSE(t.has_value()) << file;
        EXPECT_TRUE(t.error().message().starts_with("config error: " + file.string() + ": "))
            << t.error().message();
    }
}

TEST_F(TokenizerTest, OneTokenizerServesManyThreads) {
    const auto tokenizer = load();
    ASSERT_TRUE(tokenizer);
    const std::vector<std::string> texts = {"The cat sleeps", "e\u0301te\u0301 \uFF76\uFF9E", "a <mask> b",
                                            repeat("Кошка 猫 ", 100)};
    std::vector<Ids> expected;
    // The expected ids are computed on one thread before the others start, so a difference later
    // can only come from the concurrent calls.
    for (const auto& t : texts) expected.push_back(tokenizer->encode(t));
    std::vector<std::thread> threads;
    // One slot per thread, sized before the threads start. No slot is shared and the vector never
    // reallocates, so no lock is needed.
    std::vector<int> wrong(4, 0);
    for (int k = 0; k < 4; ++k) {
        // `k` is captured by value because the loop changes it while threads are already running.
        // The other captures are references, which stay valid because the threads are joined
        // before the test ends.
        threads.emplace_back([&, k] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i)
                    wrong[k] += tokenizer->encode(texts[i]) != expected[i];
            }
        });
    }
    // The join must come before `wrong` is read; it is what makes the threads' writes visible
    // here.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
