// Reviews in the state the running application assembles: restored from
// reviews.json at start, moved to a saved chat's key, kept in memory for an
// incognito tab, taken with their snapshot refs when the saved chat is
// deleted, and sent to the windows as the "review" event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "paths/paths.hpp"
#include "review/keys.hpp"
#include "review/store.hpp"
#include "sessions/manager.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::finish;
using trelvin::testing::slurp;

// put_state() is called in the test bodies and not in a SetUp, because reviews.json is read while
// the state is assembled: a test that wants a restored review has to write the file first.
class AssembledReviews : public trelvin::testing::AppCommandsTest {
protected:
    fs::path reviews_file() const { return paths::config_dir() / "reviews.json"; }
    // Sets the saved id and the incognito flag directly under the state's write lock, so a test
    // can use an id such as 42 without storing a chat under it.
    app::sessions::SessionPtr tab(std::optional<std::int64_t> saved_id, bool incognito) {
        auto made =
            finish(runtime_, app::sessions::add_tab(*state_->sessions, "g", folder_, std::nullopt, "t"));
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto s = co_await made->state.write();
            s->saved_id = saved_id;
            s->incognito = incognito;
        }());
        return made;
    }
    std::string key_of(const app::sessions::SessionPtr& t) {
        return finish(runtime_, app::review::tab_review_key(*state_->review, t));
    }
    // Puts a review in the in-memory map, creating the entry if the key has none. next_id serves
    // as the mark by which a test recognises the review after it has moved.
    void hold(const std::string& key, std::uint32_t next_id) {
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto guard = co_await state_->reviews->lock.lock();
            state_->reviews->reviews[key].next_id = next_id;
        }());
    }
};

TEST_F(AssembledReviews, ARestoredReviewIsTakenWithItsRefsWhenItsChatIsDeleted) {
    trelvin::testing::GitSandbox git;
    const fs::path repo = git.init("work");
    const std::string head = git.git(repo, {"rev-parse", "HEAD"});
    // The key 7 is a prefix of 77, so the last ref survives only if the deletion goes by the whole
    // key.
    for (const std::string ref :
         {"refs/trelvin/review/77/1", "refs/trelvin/review/77/2", "refs/trelvin/review/7/1"})
        git.git(repo, {"update-ref", ref, head});
    fs::create_directories(paths::config_dir());
    // The stored review has no "queued" member and is restored all the same. Its root names the
    // repository that holds the refs.
    std::ofstream(reviews_file()) << R"({"77":{"rounds":[],"comments":[],"next_id":1,"root":")"
                                  << repo.string() << R"("}})";
    ASSERT_NO_FATAL_FAILURE(put_state());
    ASSERT_TRUE(state_->reviews->reviews.contains("77"));

    EXPECT_EQ(trelvin::testing::shown(run("delete_saved_chat", {{"id", 77}})), "null");
    // The file stays, holding an empty object.
    EXPECT_EQ(slurp(reviews_file()), "{}");
    EXPECT_EQ(git.git(repo, {"for-each-ref", "--format=%(refname)", "refs/trelvin/review/"}),
              "refs/trelvin/review/7/1");
}

TEST_F(AssembledReviews, ASavedChatsReviewMovesToItsIdAndAnIncognitoOneStaysInMemory) {
    ASSERT_NO_FATAL_FAILURE(put_state());
    auto saved = tab(42, false);
    hold("tab:" + saved->id, 5);
    // Asking for the key is what moves the review: the entry leaves its tab: key for "42", and
    // reviews.json is already written when the call returns, so the file can be read at once.
    EXPECT_EQ(key_of(saved), "42");
    EXPECT_EQ(slurp(reviews_file()),
              R"({"42":{"rounds":[],"comments":[],"next_id":5,"queued":null,"root":null}})");
    EXPECT_FALSE(state_->reviews->reviews.contains("tab:" + saved->id));

    // This tab has a saved id as well, so it is the incognito flag that keeps the review under its
    // tab key.
    auto incognito = tab(43, true);
    hold("tab:" + incognito->id, 2);
    EXPECT_EQ(key_of(incognito), "tab:" + incognito->id);
    auto unsaved = tab(std::nullopt, false);
    EXPECT_EQ(key_of(unsaved), "tab:" + unsaved->id);
    EXPECT_EQ(slurp(reviews_file()).find("43"), std::string::npos);

    auto found = finish(runtime_, app::review::find_review_tab(*state_->review, saved->id));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, saved);
    auto missing = finish(runtime_, app::review::find_review_tab(*state_->review, "999"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such tab.");
}

TEST_F(AssembledReviews, TheEventOfAnEmptiedReviewKeepsItsNumbering) {
    ASSERT_NO_FATAL_FAILURE(put_state());
    // No rounds and no comments, but a next_id of 3: the payload still has to be the whole review
    // object and not null.
    app::sessions::Review emptied;
    emptied.next_id = 3;
    app::review::write_review_json(*state_->events, "7", emptied);
    ASSERT_TRUE(trelvin::testing::eventually([&] { return !events("review").empty(); }));
    EXPECT_EQ(
        events("review").front().dump(),
        R"({"session":"7","review":{"rounds":[],"comments":[],"next_id":3,"queued":null,"root":null}})");
}

TEST(ReviewPerson, OnlyThePersonsWindowsMayChangeAReview) {
    for (const char* label : {"main", "quick", "office", "web"})
        EXPECT_TRUE(app::review::require_review_person(label)) << label;
    // Labels are compared with case, so "Main" is refused, and so is the empty label.
    for (const char* label : {"Main", "pet", "preview-1", ""}) {
        auto refused = app::review::require_review_person(label);
        ASSERT_FALSE(refused) << label;
        EXPECT_EQ(refused.error(), "Only the person can do that.");
    }
}

}  // namespace
}  // namespace trelvin::desktop
