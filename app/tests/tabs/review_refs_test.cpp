// The refs that keep review rounds' trees: their names, and dropping those
// of one review from a real repository.
#include "tabs/review_refs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;
using testing::finish;

class ReviewRefs : public ::testing::Test {
protected:
    async::Runtime rt_;
    testing::GitSandbox git_;
    fs::path repo_ = git_.init("work");
};

TEST(ReviewRefNames, RefSafeNames) {
    EXPECT_EQ(ref_safe_name("tab:\xc3\xa9/x"), "tab___x");
    EXPECT_EQ(ref_safe_name("-42"), "-42");
    EXPECT_EQ(ref_safe_name("tab:7"), "tab_7");
}

TEST_F(ReviewRefs, DroppingRefsLeavesOtherReviewsAlone) {
    const std::string head = git_.git(repo_, {"rev-parse", "HEAD"});
    for (const std::string ref :
         {"refs/trelvin/review/tab_3/1", "refs/trelvin/review/tab_3/2", "refs/trelvin/review/tab_30/1"})
        git_.git(repo_, {"update-ref", ref, head});
    finish(rt_, drop_review_refs(repo_, "tab:3"));
    EXPECT_EQ(git_.git(repo_, {"for-each-ref", "--format=%(refname)", "refs/trelvin/review/"}),
              "refs/trelvin/review/tab_30/1");
    finish(rt_, drop_review_refs(repo_ / "missing", "tab:3"));  // no repository: nothing happens
}

}  // namespace
}  // namespace trelvin::app::tabs
