// reviews.json and the store over it: the exact written form, the strict
// read, the file's mode, an unreadable file set aside, and the key moves.
#include "review/store.hpp"

#include "review/comments.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "json/record.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::review {
namespace {

namespace fs = std::filesystem;
using testing::finish;
using testing::slurp;
using testing::spit;

// Every field of every record, each optional once present and once absent.
constexpr std::string_view kGolden =
    R"({"42":{"rounds":[{"n":1,"sent_at":1000,"tree":"t1","note":"look","comments":["c1","c2"],)"
    R"("ended_at":2000,"files_changed":3,"bridge":false},{"n":2,"sent_at":3000,"tree":"t2","note":"",)"
    R"("comments":["c2"],"ended_at":null,"files_changed":0,"bridge":true}],"comments":[{"id":"c1",)"
    R"("anchor":{"path":"src/a b.c","side":"old","line":3,"end":5,"code":"x < 1","file_level":false,)"
    R"("at":"t1"},"thread":[{"by":"person","text":"why \"this\"?","at":1000,"round":1},{"by":"agent",)"
    R"("text":"fixed","at":1500,"round":1,"reply":"fixed"}],"state":"resolved","outdated":true,"round":1,)"
    R"("resolved_in":2},{"id":"c2","anchor":{"path":"été.md","side":"new","line":0,"end":null,"code":"",)"
    R"("file_level":true,"at":""},"thread":[{"by":"person","text":"hm","at":1100,"round":null}],)"
    R"("state":"sent","outdated":false,"round":null,"resolved_in":null,"before":"question"}],"next_id":2,)"
    R"("queued":"later","unsent":"gone","root":"/w/repo"},"7":{"rounds":[],"comments":[],"next_id":0,)"
    R"("queued":null,"root":null}})";

// Differs from a default review in `next_id` alone, so the number serves as a mark that tells
// which review ended up under which key.
Review numbered(std::uint32_t next_id) {
    Review r;
    r.next_id = next_id;
    return r;
}

sessions::Anchor line_anchor(std::string path, std::uint32_t line) {
    sessions::Anchor a;
    a.path = std::move(path);
    a.line = line;
    return a;
}

// The file lives in a temporary directory made for each test, so a test starts without
// reviews.json unless it writes one.
class ReviewStoreTest : public ::testing::Test {
protected:
    fs::path file() const { return dir_.path() / "reviews.json"; }
    // Reads the file into a new store, as at a start of the app. Calling it again after a save
    // shows what really reached the disk.
    std::unique_ptr<ReviewStore> load() {
        auto store = std::make_unique<ReviewStore>();
        read_review_record(*store, file());
        return store;
    }
    // The slot owns the store and the caller gets a borrowed pointer. Loading into the same slot
    // again destroys the store before it, and references to that one dangle.
    ReviewStore* load_into(std::unique_ptr<ReviewStore>& slot) {
        slot = load();
        return slot.get();
    }
    // Two slots, so that a test can look at a second load while it still uses the first store.
    std::unique_ptr<ReviewStore> held_, again_;
    testing::TempDir dir_;
    async::Runtime rt_;
};

TEST_F(ReviewStoreTest, GoldenFileRoundTripsByteForByte) {
    spit(file(), std::string(kGolden));
    ReviewStore& store = *load_into(held_);
    ASSERT_EQ(store.reviews.size(), 2u);
    const Review& r = store.reviews.at("42");
    // `before` is written for this comment and missing from the other one, unlike `resolved_in`,
    // which is written as null when it is absent. The comparison of the whole text below holds the
    // writer to that difference.
    EXPECT_EQ(r.comments[1].before, sessions::CommentState::Question);
    EXPECT_FALSE(r.rounds[0].bridge);
    EXPECT_EQ(reviews_text(store.reviews), kGolden);
    // Saving goes to the path kept in the store, which has to be the file it was read from for the
    // check below to hold.
    ASSERT_TRUE(save_reviews(store.path, store.reviews));
    EXPECT_EQ(slurp(file()), kGolden);
}

TEST_F(ReviewStoreTest, TabKeysAreNeverWrittenAndTheFileIsPrivate) {
    spit(file(), "{}");
    // The file starts out readable by others, so the test shows that a save narrows the mode of an
    // existing file and not just that of a new one.
    fs::permissions(file(), fs::perms(0644));
    ReviewStore& store = *load_into(held_);
    // A key that starts with "tab:" lives in memory alone. The save still succeeds and leaves the
    // review out, so the text stays "{}".
    store.reviews["tab:3"] = numbered(1);
    ASSERT_TRUE(save_reviews(store.path, store.reviews));
    EXPECT_EQ(slurp(file()), "{}");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReviewStoreTest, AReviewThatCannotBeWrittenDoesNotTakeTheOthersWithIt) {
    ReviewMap reviews;
    reviews["1"] = numbered(1);
    reviews["2"] = numbered(2);
    // The byte 0xff cannot occur in UTF-8, so this review has no valid JSON text. It is left out
    // whole, and the reviews on both sides of it are still written, with the comma in the right
    // place.
    reviews["2"].queued = std::string("bad \xff byte");
    reviews["3"] = numbered(3);
    EXPECT_EQ(reviews_text(reviews),
              R"({"1":{"rounds":[],"comments":[],"next_id":1,"queued":null,"root":null},)"
              R"("3":{"rounds":[],"comments":[],"next_id":3,"queued":null,"root":null}})");
}

TEST_F(ReviewStoreTest, ReadingFillsDefaults) {
    // Leaves out the fields that may be missing and adds one the records do not know, `extra`,
    // which has to be ignored.
    spit(file(),
         R"({"1":{"rounds":[{"n":1,"sent_at":5,"tree":"t","note":"","comments":[],"files_changed":0}],)"
         R"("comments":[{"id":"c1","anchor":{"path":"a","line":2},"thread":[{"by":"person",)"
         R"("text":"x","at":1}],"state":"pending","extra":[1]}],"next_id":1}})");
    ReviewStore& store = *load_into(held_);
    ASSERT_EQ(store.reviews.size(), 1u);
    const Review& r = store.reviews.at("1");
    // A missing `bridge` reads as true, so a round has to say false outright, as the first round
    // of the golden text does.
    EXPECT_TRUE(r.rounds[0].bridge);
    const sessions::Comment& c = r.comments[0];
    // A path and a line are enough for an anchor; its other fields come out equal to those of a
    // default one.
    EXPECT_EQ(c.anchor, line_anchor("a", 2));
    EXPECT_FALSE(c.outdated);
    EXPECT_FALSE(c.round || c.resolved_in || c.before);
    EXPECT_FALSE(r.queued || r.unsent || r.root);
}

TEST_F(ReviewStoreTest, AnUnknownStateEmptiesTheStoreAndKeepsTheFileAside) {
    // States are matched by exact case, so "Pending" is unknown. Review 2 is well formed, yet it
    // is not loaded either: one bad value refuses the whole file.
    const std::string text =
        R"({"1":{"rounds":[],"comments":[{"id":"c1","anchor":{"path":"a","line":2},)"
        R"("thread":[{"by":"person","text":"x","at":1}],"state":"Pending"}],"next_id":1},)"
        R"("2":{"rounds":[],"comments":[],"next_id":4}})";
    spit(file(), text);
    ReviewStore& store = *load_into(held_);
    EXPECT_TRUE(store.reviews.empty());
    // The file is moved out of the way, so a later save of the now empty store cannot overwrite
    // the text that failed to read.
    EXPECT_FALSE(fs::exists(file()));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        // The rest of the name is not fixed, so the test looks for the prefix and wants exactly
        // one such file, with its bytes unchanged.
        if (entry.path().filename().string().starts_with("reviews.json.unreadable-")) {
            ++aside;
            EXPECT_EQ(slurp(entry.path()), text);
        }
    }
    EXPECT_EQ(aside, 1);
}

// The load reads the text straight into the records; a text in another
// form the records accept goes through the value reader and loads the same.
// Values the rules never make are put right at load, in one line, the
// rest kept: a new comment never takes a stored comment's id.
TEST_F(ReviewStoreTest, OddStoredValuesAreRepairedAtLoad) {
    std::string text(kGolden);
    const auto at = text.find(R"("next_id":2)");
    // The golden text stores 2 here, the number of the last comment given out. With 0 the next
    // comment would be c1 and clash with the stored one.
    text.replace(at, std::string_view(R"("next_id":2)").size(), R"("next_id":0)");
    // The second comment takes the first one's id; the first one's range
    // ends before its line.
    text.replace(text.find(R"({"id":"c2")"), std::string_view(R"({"id":"c2")").size(), R"({"id":"c1")");
    text.replace(text.find(R"("line":3,"end":5)"), std::string_view(R"("line":3,"end":5)").size(),
                 R"("line":3,"end":1)");
    spit(file(), text);
    ::testing::internal::CaptureStderr();
    // Loaded between the start and the end of the capture, since the warning is printed during the
    // load.
    auto store = load();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("warning: " + file().string() + ": the review of 42 named a comment twice"))
        << err;
    // Three values are put right in this review, but the user gets one line for it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    Review& review = store->reviews.at("42");
    // Of two comments with the same id one is kept. It is the first, whose anchor had the range 3
    // to 1; the end is dropped and the comment stays.
    ASSERT_EQ(review.comments.size(), 1u);
    EXPECT_EQ(review.comments[0].anchor.end, std::nullopt);
    // Raised from 0 to 1, the highest number still in use after the second comment is gone. The
    // next comment therefore becomes c2, as checked below.
    EXPECT_EQ(review.next_id, 1u);
    auto added = add_review_comment(review, line_anchor("a.c", 1), "again", 5);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, "c2");
    // The repair does not touch the other review in the file.
    EXPECT_EQ(store->reviews.at("7"), numbered(0));
}

TEST_F(ReviewStoreTest, StreamedLoadGivesWhatTheValueReaderGives) {
    const std::string golden(kGolden);
    const std::string other_forms[] = {
        // A word as a map, and a record as an array of its fields.
        R"({"1":{"rounds":[[1,5,"t","",[],null,0]],"comments":[],"next_id":1}})",
        R"({"1":{"rounds":[],"comments":[{"id":"c1","anchor":{"path":"a","line":2},)"
        R"("thread":[{"by":{"agent":null},"text":"x","at":1}],"state":"sent"}],"next_id":1}})",
        // A key given twice keeps the later review.
        R"({"1":{"rounds":[],"comments":[],"next_id":1},"1":{"rounds":[],"comments":[],"next_id":2}})",
        // Refused by both.
        R"({"1":{"rounds":[],"comments":[],"next_id":{"x":1}}})",
    };
    ReviewMap streamed;
    ASSERT_TRUE(json::stream_text(golden, streamed));
    // The fast path has to agree with the general reader, which is told to keep the later of two
    // equal keys, as the load does.
    EXPECT_EQ(streamed, *json::from_text<ReviewMap>(golden, {json::Duplicates::KeepLast}));
    for (const std::string& text : other_forms) {
        // The streaming reader refuses these texts, including the ones that are acceptable in
        // another form. The load cannot take its refusal as proof that the file is bad and has to
        // try the value reader next.
        EXPECT_FALSE(json::stream_text(text, streamed)) << text;
        auto expected = json::from_text<ReviewMap>(text, {json::Duplicates::KeepLast});
        // Written anew in each pass, because loading a text that does not read moves the file
        // away.
        spit(file(), text);
        ReviewStore& store = *load_into(held_);
        // The value reader decides what is right: when it accepts a text the store has to hold the
        // same reviews and the file stays in place.
        if (expected) {
            EXPECT_EQ(store.reviews, *expected) << text;
            EXPECT_TRUE(fs::exists(file())) << text;
        } else {
            // Set aside, as every file that does not read.
            EXPECT_TRUE(store.reviews.empty()) << text;
            EXPECT_FALSE(fs::exists(file())) << text;
        }
    }
}

TEST_F(ReviewStoreTest, AMissingFileIsAnEmptyStoreAndStaysMissing) {
    ReviewStore& store = *load_into(held_);
    EXPECT_TRUE(store.reviews.empty());
    // Asking for a key that is not there gives nothing and adds no review; the check below shows
    // that no file is made either.
    EXPECT_FALSE(finish(rt_, get_review(store, "1")));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ReviewStoreTest, TakeRemovesAndAlwaysSaves) {
    ReviewStore& store = *load_into(held_);
    store.reviews["5"] = numbered(3);
    // The key is not in the store, but the save happens all the same. Review 5 was put in memory
    // by hand, so its presence in the file proves it.
    auto none = finish(rt_, take_review(rt_, store, "6"));
    EXPECT_FALSE(none);
    EXPECT_EQ(slurp(file()), R"({"5":{"rounds":[],"comments":[],"next_id":3,"queued":null,"root":null}})");
    auto taken = finish(rt_, take_review(rt_, store, "5"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->next_id, 3u);
    // The taken review is gone from the file as well, so it cannot come back at the next load.
    EXPECT_EQ(slurp(file()), "{}");
}

TEST_F(ReviewStoreTest, RekeyMovesUnlessTheTargetIsTaken) {
    ReviewStore& store = *load_into(held_);
    store.reviews["tab:1"] = numbered(1);
    store.reviews["tab:2"] = numbered(2);
    store.reviews["9"] = numbered(9);
    // Moves the review from a key that is not saved to one that is, which is how it first gets
    // into the file.
    finish(rt_, rekey_review(rt_, store, "tab:1", "8"));
    // Key 9 already has a review. Neither is overwritten or dropped: the one to be moved stays
    // under its old key.
    finish(rt_, rekey_review(rt_, store, "tab:2", "9"));
    EXPECT_FALSE(store.reviews.contains("tab:1"));
    EXPECT_EQ(store.reviews.at("8").next_id, 1u);
    EXPECT_EQ(store.reviews.at("tab:2").next_id, 2u);
    EXPECT_EQ(store.reviews.at("9").next_id, 9u);
    ReviewStore& again = *load_into(again_);
    // Just 8 and 9 are read back. tab:2 is still in memory, but its key keeps it out of the file.
    EXPECT_EQ(again.reviews.size(), 2u);
    EXPECT_EQ(finish(rt_, get_review(again, "8")), (numbered(1)));
}

}  // namespace
}  // namespace trelvin::app::review
