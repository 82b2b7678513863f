#include "error/error.hpp"
#include "error/try.hpp"

#include <gtest/gtest.h>
#include <cerrno>

namespace trelvin {
namespace {

struct MessageCase {
    CoreError error;
    std::string expected;
};

TEST(CoreError, MessagesMatchTheirVariants) {
    const std::vector<MessageCase> cases = {
        {CoreError::config(""), "config error: "},
        {CoreError::config("bad path"), "config error: bad path"},
        {CoreError::unknown_connection(""), "connection  is not defined in config"},
        {CoreError::unknown_connection("prod"), "connection prod is not defined in config"},
        {CoreError::read_only("prod"), "connection prod is read-only; refusing to run a write statement"},
        {CoreError::sql_rejected("multiple statements"), "sql rejected: multiple statements"},
        {CoreError::quota_exhausted("weekly limit"), "quota exhausted: weekly limit"},
        {CoreError::rate_limited(1), "rate limited after 1 attempts"},
        {CoreError::budget_spent(120000, 100000),
         "this message reached its token ceiling (120000 of 100000) and stopped. Raise or remove `[budget] "
         "message_tokens` in config.toml to let it run on."},
        {CoreError::provider("timeout"), "provider error: timeout"},
        {CoreError::auth_required("no token"), "sign-in required: no token"},
        {CoreError::secrets("locked"), "secret store error: locked"},
        {CoreError::database("gone"), "database error: gone"},
        {CoreError::io_errno(ENOENT), "io error: No such file or directory (os error 2)"},
        {CoreError::io(IoError::other("failed to write whole buffer")),
         "io error: failed to write whole buffer"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.expected) << c.error.debug();
}

TEST(CoreError, VariantOrderIsStable) {
    EXPECT_EQ(static_cast<int>(CoreError::Kind::Config), 0);
    EXPECT_EQ(static_cast<int>(CoreError::Kind::RateLimited), 5);
    EXPECT_EQ(static_cast<int>(CoreError::Kind::Io), 11);
    EXPECT_EQ(CoreError::budget_spent(3, 4).debug(), "BudgetSpent { spent: 3, budget: 4 }");
}

Result<int> half(int n) {
    if (n % 2) return std::unexpected(CoreError::config("odd"));
    return n / 2;
}

Result<int> quarter(int n) {
    int h = TRY(half(n));
    return TRY(half(h));
}

TEST(CoreError, TryReturnsTheFirstError) {
    EXPECT_EQ(quarter(8).value(), 2);
    ASSERT_FALSE(quarter(6).has_value());
    EXPECT_EQ(quarter(6).error().message(), "config error: odd");
}

}  // namespace
}  // namespace trelvin
