// The client-driver pool over real SQLite connections: arrival order, the
// wait limit, closing, idle and failed connections, and callers that give
// up.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "db/client_pool.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

using namespace std::chrono_literals;

// The order in which waiting tasks got their connection.
class Arrivals {
public:
    void add(int i) {
        std::lock_guard lock(m_);
        order_.push_back(i);
    }
    std::size_t count() {
        std::lock_guard lock(m_);
        return order_.size();
    }
    std::vector<int> seen() {
        std::lock_guard lock(m_);
        return order_;
    }

private:
    std::mutex m_;
    std::vector<int> order_;
};

boost::asio::awaitable<void> take_turn(std::shared_ptr<ClientPool> pool, std::shared_ptr<Arrivals> order,
                                       int i) {
    auto lease = co_await pool->acquire();
    EXPECT_TRUE(lease);
    order->add(i);
}

boost::asio::awaitable<void> close_and_mark(std::shared_ptr<ClientPool> pool,
                                            std::shared_ptr<std::atomic<bool>> closed) {
    co_await pool->close();
    *closed = true;
}

class DbPool : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = home_.root() / "app.sqlite";
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        sqlite3_close(raw);
    }

    std::shared_ptr<ClientPool> make(PoolSettings settings) {
        config::ConnectionConfig c;
        c.driver = sql::Driver::sqlite;
        c.database = path_.string();
        auto params = client_params(c, std::nullopt, std::chrono::seconds(5));
        auto connect = [this, params] {
            ++opened_;
            return connect_client(params);
        };
        return ClientPool::create(rt_, connect, settings);
    }

    // Polls (bounded) until `done` holds.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }

    trelvin::testing::TestHome home_;
    std::filesystem::path path_;
    std::atomic<int> opened_{0};
    async::Runtime rt_;
};

TEST_F(DbPool, WaitersAreServedInArrivalOrder) {
    auto pool = make({.max_connections = 1});
    auto held = rt_.block_on(pool->acquire());
    ASSERT_TRUE(held);
    auto order = std::make_shared<Arrivals>();
    for (int i = 0; i < 3; ++i) {
        rt_.spawn(take_turn(pool, order, i));
        ASSERT_TRUE(eventually([&] { return pool->waiting() == static_cast<std::size_t>(i + 1); }));
    }
    { auto give_back = std::move(*held); }
    ASSERT_TRUE(eventually([&] { return order->count() == 3; }));
    EXPECT_EQ(order->seen(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(opened_, 1);
    EXPECT_EQ(pool->size(), 1u);
}

TEST_F(DbPool, ExtraConnectionsOpenForWaitersAndCloseAsTheyComeBack) {
    auto pool = make({.max_connections = 1});
    auto held = rt_.block_on(pool->acquire());
    ASSERT_TRUE(held);
    auto order = std::make_shared<Arrivals>();
    rt_.spawn(take_turn(pool, order, 0));
    ASSERT_TRUE(eventually([&] { return pool->waiting() == 1u; }));
    // Room for one more lets the waiter open its own at once.
    pool->allow_extra(1);
    ASSERT_TRUE(eventually([&] { return order->count() == 1; }));
    EXPECT_EQ(opened_, 2);
    // Both came back while the pool grew: the one past the limit closes once it shrinks again.
    ASSERT_TRUE(eventually([&] { return pool->idle_count() == 1u; }));
    pool->allow_extra(0);
    EXPECT_EQ(pool->size(), 1u);
    { auto give_back = std::move(*held); }
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(pool->idle_count(), 1u);
}

TEST_F(DbPool, WaitingEndsAtTheLimitAndLeavesThePoolWhole) {
    auto pool = make({.max_connections = 1, .acquire_timeout = 100ms});
    auto held = rt_.block_on(pool->acquire());
    ASSERT_TRUE(held);
    auto late = rt_.block_on(pool->acquire());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), CoreError::database(std::string(kPoolTimedOut)));
    EXPECT_EQ(pool->waiting(), 0u);
    // A caller abandoned by its own task gives its place up too.
    auto abandoned = rt_.block_on(async::with_timeout(pool->acquire(), 20ms));
    EXPECT_FALSE(abandoned);
    EXPECT_EQ(pool->waiting(), 0u);
    { auto give_back = std::move(*held); }
    auto again = rt_.block_on(pool->acquire());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(opened_, 1);
}

TEST_F(DbPool, IdleConnectionsAreReplaced) {
    auto pool = make({.idle_timeout = 20ms});
    { auto first = rt_.block_on(pool->acquire()); }
    EXPECT_EQ(pool->idle_count(), 1u);
    std::this_thread::sleep_for(50ms);
    auto second = rt_.block_on(pool->acquire());
    ASSERT_TRUE(second);
    EXPECT_EQ(opened_, 2);
    EXPECT_EQ(pool->size(), 1u);
}

TEST_F(DbPool, FailedOpenGivesTheDriverText) {
    path_ = home_.root() / "missing.sqlite";
    auto pool = make({});
    auto r = rt_.block_on(pool->acquire());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::database("unable to open database file"));
    EXPECT_EQ(pool->size(), 0u);
}

TEST_F(DbPool, CloseWaitsForBorrowedConnections) {
    auto pool = make({});
    auto a = rt_.block_on(pool->acquire());
    auto b = rt_.block_on(pool->acquire());
    ASSERT_TRUE(a && b);
    { auto give_back = std::move(*b); }
    auto closed = std::make_shared<std::atomic<bool>>(false);
    rt_.spawn(close_and_mark(pool, closed));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(*closed);
    auto refused = rt_.block_on(pool->acquire());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::database(std::string(kPoolClosed)));
    { auto give_back = std::move(*a); }
    ASSERT_TRUE(eventually([&] { return closed->load(); }));
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_EQ(pool->idle_count(), 0u);
}

}  // namespace
}  // namespace trelvin::db
