// The yearly summaries in a home of the test's own: PNG payloads decoded
// strictly, the save window by the local calendar on an injected clock, the
// saved years listed, read back and deleted, and the share file written only
// into a private folder.
#include "sharing/wrapped.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/png_file.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/local_time.hpp"

namespace {

namespace fs = std::filesystem;
namespace sharing = trelvin::app::sharing;
namespace util = trelvin::util;
using trelvin::json::ordered_json;
using trelvin::testing::slurp;

const std::string kPrefix = "data:image/png;base64,";

// Milliseconds of the first instant the local clock shows this time.
std::int64_t local_ms(int year, int month, int day, int hour, int minute) {
    const auto instants = util::local_instants({year, month, day, {hour, minute}});
    EXPECT_FALSE(instants.empty());
    return instants.empty() ? 0 : instants.front() * 1000;
}

TEST(DecodePngDataUrl, AcceptsTheTwoFormsAndRefusesTheRest) {
    const std::string png = trelvin::testing::png_file(3, 2);
    const std::string b64 = util::base64_encode(png);
    const std::string line_break = b64.substr(0, 8) + "\n" + b64.substr(8);
    std::string stray = util::base64_encode(png.substr(0, 10));  // 10 bytes end in "=="
    ASSERT_EQ(stray.substr(stray.size() - 2), "==");
    // The last data character carries 4 spare bits; one set is a stray bit.
    stray[stray.size() - 3] = stray[stray.size() - 3] == 'B' ? 'C' : 'B';
    const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);

    struct Case {
        std::string payload;
        std::string error;  // empty: decodes to the file
    } cases[] = {
        {kPrefix + b64, ""},
        {kPrefix + kPrefix + b64, ""},
        {b64, ""},
        {kPrefix + line_break, "not a PNG: Invalid symbol 10, offset 8."},
        {kPrefix + b64.substr(0, b64.find('=')), "not a PNG: Invalid padding"},
        {"iVBORw0KG", "not a PNG: Invalid input length: 9"},
        {stray, "not a PNG: Invalid last symbol " +
                    std::to_string(static_cast<int>(stray[stray.size() - 3])) + ", offset " +
                    std::to_string(stray.size() - 3) + "."},
        {kPrefix + util::base64_encode(jpeg), "not a PNG"},
        {util::base64_encode(png.substr(0, 7)), "not a PNG"},
        {"", "not a PNG"},
    };
    ASSERT_NE(b64.find('='), std::string::npos) << "the fixture needs padding to take away";
    for (const auto& c : cases) {
        auto got = sharing::decode_png_data_url(c.payload);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, png);
        } else {
            ASSERT_FALSE(got) << c.payload.substr(0, 40);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

class Wrapped : public ::testing::Test {
protected:
    void SetUp() override { set_today(2025, 12, 15); }

    void set_today(int year, int month, int day, int hour = 12, int minute = 0) {
        clock_.set_wall_ms(local_ms(year, month, day, hour, minute));
    }

    sharing::WrappedAnswer save(std::int32_t year, ordered_json snapshot, const std::string& post,
                                const std::string& story, std::optional<std::string> buddy = std::nullopt) {
        std::optional<std::string_view> b;
        if (buddy) b = *buddy;
        return sharing::wrapped_save(folder_, year, std::move(snapshot), post, story, b);
    }

    std::string payload(const std::string& png) const { return kPrefix + util::base64_encode(png); }
    fs::path year_dir(int year) const { return folder_ / std::to_string(year); }

    trelvin::testing::TestHome home_;
    util::TestClock clock_;
    util::ScopedClockOverride use_clock_{clock_};
    fs::path folder_ = sharing::wrapped_folder();
    std::string post_ = trelvin::testing::png_file(4, 5, 1);
    std::string story_ = trelvin::testing::png_file(4, 7, 2);
    std::string buddy_ = trelvin::testing::png_file(3, 3, 3);
};

TEST_F(Wrapped, SavesOnlyFromDecemberToTheEndOfJanuary) {
    EXPECT_EQ(folder_, home_.config() / "trelvin" / "wrapped");
    struct Case {
        int year, month, day, hour, minute;
        bool allowed;
    } cases[] = {
        {2025, 11, 30, 23, 59, false}, {2025, 12, 1, 0, 0, true}, {2025, 12, 31, 23, 59, true},
        {2026, 1, 31, 23, 59, true},   {2026, 2, 1, 0, 0, false}, {2024, 12, 15, 12, 0, false},
        {2027, 1, 10, 12, 0, false},
    };
    for (const auto& c : cases) {
        set_today(c.year, c.month, c.day, c.hour, c.minute);
        auto got = save(2025, nullptr, payload(post_), payload(story_));
        const std::string when =
            std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day);
        if (c.allowed) {
            EXPECT_TRUE(got) << when << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << when;
            EXPECT_EQ(got.error(), "Your 2025 Wrapped is frozen: it could be updated until 31 January 2026.");
        }
        EXPECT_EQ(fs::exists(year_dir(2025)), c.allowed) << when;
        fs::remove_all(folder_);
    }
}

TEST_F(Wrapped, StoresTheSnapshotWithItsYearInPlace) {
    ASSERT_TRUE(save(2025, nullptr, payload(post_), payload(story_)));
    EXPECT_EQ(slurp(year_dir(2025) / "wrapped.json"), "{\n  \"year\": 2025\n}");
    EXPECT_EQ(slurp(year_dir(2025) / "post.png"), post_);
    EXPECT_EQ(slurp(year_dir(2025) / "story.png"), story_);
    EXPECT_FALSE(fs::exists(year_dir(2025) / "buddy.png"));
    struct stat st {};
    ASSERT_EQ(::stat((year_dir(2025) / "post.png").c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    const auto snapshot = ordered_json::parse(R"({"b": 1, "year": "last year", "a": [true]})");
    ASSERT_TRUE(save(2025, snapshot, payload(post_), payload(story_)));
    EXPECT_EQ(slurp(year_dir(2025) / "wrapped.json"),
              "{\n  \"b\": 1,\n  \"year\": 2025,\n  \"a\": [\n    true\n  ]\n}");

    ASSERT_TRUE(save(2025, ordered_json::parse(R"({"z": 0})"), payload(post_), payload(story_)));
    EXPECT_EQ(slurp(year_dir(2025) / "wrapped.json"), "{\n  \"z\": 0,\n  \"year\": 2025\n}");

    auto refused = save(2025, ordered_json::array({1}), payload(post_), payload(story_));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "snapshot must be an object");
    EXPECT_EQ(slurp(year_dir(2025) / "wrapped.json"), "{\n  \"z\": 0,\n  \"year\": 2025\n}");
}

TEST_F(Wrapped, ALaterSaveKeepsWhatItDoesNotReplace) {
    ASSERT_TRUE(
        save(2025, ordered_json::parse(R"({"n": 1})"), payload(post_), payload(story_), payload(buddy_)));
    ASSERT_TRUE(save(2025, ordered_json::parse(R"({"n": 2})"), payload(story_), payload(post_)));
    auto buddy = sharing::wrapped_image(folder_, 2025, "buddy");
    ASSERT_TRUE(buddy) << buddy.error();
    EXPECT_EQ(buddy->get<std::string>(), util::base64_encode(buddy_));
    EXPECT_EQ(sharing::wrapped_image(folder_, 2025, "post")->get<std::string>(), util::base64_encode(story_));

    // A bad story payload ends the save after the post image.
    const std::string json_before = slurp(year_dir(2025) / "wrapped.json");
    auto failed =
        save(2025, ordered_json::parse(R"({"n": 3})"), payload(buddy_), "data:image/png;base64,@@@@");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "not a PNG: Invalid symbol 64, offset 0.");
    EXPECT_EQ(slurp(year_dir(2025) / "post.png"), buddy_);
    EXPECT_EQ(slurp(year_dir(2025) / "story.png"), post_);
    EXPECT_EQ(slurp(year_dir(2025) / "wrapped.json"), json_before);
    // No temporary file is left beside them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(year_dir(2025)))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"buddy.png", "post.png", "story.png", "wrapped.json"}));
}

TEST_F(Wrapped, ImagesAreReadByKindOnly) {
    auto unknown = sharing::wrapped_image(folder_, 2025, "Post");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown image Post");
    ASSERT_TRUE(save(2025, nullptr, payload(post_), payload(story_)));
    auto missing = sharing::wrapped_image(folder_, 2025, "buddy");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(sharing::wrapped_image(folder_, 2025, "story")->get<std::string>(),
              util::base64_encode(story_));
}

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST_F(Wrapped, ListsTheReadableYearsHighestFirst) {
    EXPECT_EQ(sharing::wrapped_list(folder_), ordered_json::array());
    put(folder_ / "2025.5" / "wrapped.json", R"({"year": 2025.5, "k": "fraction"})");
    put(folder_ / "2024" / "wrapped.json", R"({"year": 2024})");
    put(folder_ / "+2026" / "wrapped.json", R"({"year": 2026})");
    put(folder_ / "0042" / "wrapped.json", "  {\"year\": 2025.5}\n");
    put(folder_ / "2025" / "wrapped.json", R"({"k": "first", "year": 2025})");
    put(folder_ / "-3" / "wrapped.json", R"([1, 2])");
    put(folder_ / "notes" / "wrapped.json", R"({"year": 1})");
    put(folder_ / "2025-old" / "wrapped.json", R"({"year": 1})");
    put(folder_ / "99999999999" / "wrapped.json", R"({"year": 1})");
    put(folder_ / "2030" / "wrapped.json", R"({"year": 2030} x)");
    put(folder_ / "2031" / "other.json", R"({"year": 2031})");
    fs::create_directories(folder_ / "2032" / "wrapped.json");

    const ordered_json got = sharing::wrapped_list(folder_);
    ASSERT_EQ(got.size(), 5u) << got.dump();
    EXPECT_EQ(got[0], ordered_json::parse(R"({"year": 2026})"));
    EXPECT_EQ(got[1], ordered_json::parse(R"({"k": "first", "year": 2025})"));
    EXPECT_EQ(got[2], ordered_json::parse(R"({"year": 2024})"));
    // Without an integer year: the fraction and the array, in listing order.
    std::vector<ordered_json> rest = {got[3], got[4]};
    EXPECT_NE(std::find(rest.begin(), rest.end(), ordered_json::parse(R"({"year": 2025.5})")), rest.end());
    EXPECT_NE(std::find(rest.begin(), rest.end(), ordered_json::parse("[1, 2]")), rest.end());
    // "2025.5" is no year name, so its file is not read at all.
    EXPECT_EQ(got.dump().find("fraction"), std::string::npos);
}

TEST_F(Wrapped, DeletesAYearAndOnlyTheLinkInItsPlace) {
    EXPECT_EQ(sharing::wrapped_delete(folder_, 2020), ordered_json(nullptr));
    ASSERT_TRUE(save(2025, nullptr, payload(post_), payload(story_)));
    EXPECT_EQ(sharing::wrapped_delete(folder_, 2025), ordered_json(nullptr));
    EXPECT_FALSE(fs::exists(year_dir(2025)));

    const fs::path elsewhere = home_.root() / "kept";
    put(elsewhere / "post.png", post_);
    fs::create_directory_symlink(elsewhere, year_dir(2024));
    EXPECT_EQ(sharing::wrapped_delete(folder_, 2024), ordered_json(nullptr));
    EXPECT_FALSE(fs::exists(fs::symlink_status(year_dir(2024))));
    EXPECT_EQ(slurp(elsewhere / "post.png"), post_);
}

TEST(ShareFileStem, KeepsDashesLettersAndDigits) {
    const std::pair<std::string, std::string> cases[] = {
        {"My 2025 wrapped! (post)", "My2025wrappedpost"},
        {"?! ()", "trelvin-wrapped"},
        {"", "trelvin-wrapped"},
        {std::string(100, 'a'), std::string(60, 'a')},
        {"caf\xC3\xA9-story", "caf-story"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(sharing::share_file_stem(name), stem) << name;
}

class SharePng : public ::testing::Test {
protected:
    trelvin::testing::TestHome home_;
    fs::path dir_ = sharing::share_folder();
    std::string png_ = trelvin::testing::png_file(2, 2);
    std::string payload_ = kPrefix + util::base64_encode(png_);
};

TEST_F(SharePng, WritesIntoAPrivateFolderThenSaysThereIsNoShareSheet) {
    EXPECT_EQ(dir_, home_.tmp() / "trelvin-share");
    auto got = sharing::share_png(dir_, "My 2025 wrapped! (post)", payload_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The share sheet is macOS only.");
    EXPECT_EQ(slurp(dir_ / "My2025wrappedpost.png"), png_);
    struct stat st {};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Written again, the file is replaced whole.
    put(dir_ / "trelvin-wrapped.png", std::string(5000, 'x'));
    EXPECT_EQ(sharing::share_png(dir_, "!!", payload_).error(), "The share sheet is macOS only.");
    EXPECT_EQ(slurp(dir_ / "trelvin-wrapped.png"), png_);

    auto bad = sharing::share_png(dir_, "x", "not base64");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a PNG: Invalid symbol 32, offset 3.");
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

TEST_F(SharePng, RefusesAFolderOthersCouldHavePlanted) {
    const fs::path target = home_.root() / "planted";
    fs::create_directories(target);
    ::chmod(target.c_str(), 0700);
    struct Case {
        std::string what;
        std::function<void()> make;
    } cases[] = {
        {"a link to a folder", [&] { fs::create_directory_symlink(target, dir_); }},
        {"a folder others can enter",
         [&] {
             fs::create_directories(dir_);
             ::chmod(dir_.c_str(), 0755);
         }},
        {"a file", [&] { put(dir_, "x"); }},
    };
    for (const auto& c : cases) {
        c.make();
        auto got = sharing::share_png(dir_, "post", payload_);
        ASSERT_FALSE(got) << c.what;
        EXPECT_NE(got.error(), "The share sheet is macOS only.") << c.what;
        EXPECT_NE(got.error().find("(os error"), std::string::npos) << c.what << ": " << got.error();
        EXPECT_FALSE(fs::exists(target / "post.png")) << c.what;
        EXPECT_FALSE(fs::exists(dir_ / "post.png")) << c.what;
        fs::remove_all(dir_);
    }
    // A link planted in the file's place is not followed (the folder is the
    // user's own here, as another account could never make it).
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
    fs::create_symlink(target / "victim", dir_ / "post.png");
    auto got = sharing::share_png(dir_, "post", payload_);
    EXPECT_EQ(got.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(fs::exists(target / "victim"));
}

TEST_F(SharePng, RefusesAFolderOfAnotherOwner) {
    // As root the folder is handed to another account; otherwise the root
    // folder stands for one someone else made.
    fs::path planted = "/";
    if (::geteuid() == 0) {
        planted = dir_;
        fs::create_directories(planted);
        ::chmod(planted.c_str(), 0700);
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    }
    auto got = sharing::share_png(planted, "post", payload_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Operation not permitted (os error 1)");
    EXPECT_FALSE(fs::exists(planted / "post.png"));
}

}  // namespace
