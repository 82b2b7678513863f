#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "ipc/main_thread.hpp"

namespace {

using trelvin::desktop::MainThread;

// A GLib loop on a thread of its own, standing in for the GTK main thread.
class LoopThread {
public:
    LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            id_ = std::this_thread::get_id();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        while (!g_main_loop_is_running(loop_)) std::this_thread::yield();
    }
    ~LoopThread() {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    GMainContext* context() { return context_; }
    std::thread::id id() const { return id_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::atomic<std::thread::id> id_{};
    std::thread thread_;
};

// Waits on the test thread for `n` jobs to have run.
void wait_for(std::atomic<int>& count, int n) {
    for (int i = 0; i < 100000 && count.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(count.load(), n);
}

TEST(MainThread, RunsJobsFromManyThreadsOnTheLoopInPostingOrder) {
    LoopThread loop;
    MainThread main(loop.context());
    constexpr int threads = 4, per_thread = 2000;
    std::vector<std::vector<int>> seen(threads);  // only touched on the loop thread
    std::atomic<int> done{0};
    std::atomic<bool> wrong_thread{false};

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                main.post([&, t, i] {
                    if (std::this_thread::get_id() != loop.id() || !main.is_current()) wrong_thread = true;
                    seen[t].push_back(i);
                    ++done;
                });
        });
    for (auto& p : posters) p.join();
    wait_for(done, threads * per_thread);
    EXPECT_FALSE(wrong_thread);
    EXPECT_FALSE(main.is_current());
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(per_thread));
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(s[i], i);
    }
}

// A poster holding a lock the main thread's job needs must not wait for it.
TEST(MainThread, PostingUnderALockNeverWaitsForTheLoop) {
    LoopThread loop;
    MainThread main(loop.context());
    std::mutex shared;
    std::atomic<int> done{0};
    {
        std::lock_guard lock(shared);
        for (int i = 0; i < 100; ++i)
            main.post([&] {
                std::lock_guard inner(shared);
                ++done;
            });
        // Still holding the lock: nothing could run yet, and we got here.
        EXPECT_EQ(done.load(), 0);
    }
    wait_for(done, 100);
}

TEST(MainThread, AcceptsWorkFromTheAsyncRuntime) {
    LoopThread loop;
    MainThread main(loop.context());
    std::atomic<int> done{0};
    trelvin::async::Runtime rt(2, 1);
    for (int i = 0; i < 50; ++i)
        rt.spawn([](MainThread& m, std::atomic<int>& d) -> boost::asio::awaitable<void> {
            m.post([&d] { ++d; });
            co_return;
        }(main, done));
    wait_for(done, 50);
}

// What waits for the end of a turn runs after every job of that turn and
// before what they posted for the next; outside a turn it is simply posted.
TEST(MainThread, WorkForTheTurnsEndRunsAfterItsJobsAndBeforeTheNextTurn) {
    GMainContext* context = g_main_context_new();
    std::vector<std::string> order;
    {
        MainThread main(context);
        main.post([&] {
            order.push_back("a");
            main.post([&] { order.push_back("posted by a"); });
            main.at_turn_end([&] { order.push_back("end of a's turn"); });
        });
        main.post([&] { order.push_back("b"); });
        main.post([&] { order.push_back("c"); });
        while (g_main_context_iteration(context, FALSE)) {
        }
        main.at_turn_end([&] { order.push_back("outside a turn"); });
        EXPECT_EQ(order.size(), 5u);
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "end of a's turn", "posted by a", "outside a turn"}));
    g_main_context_unref(context);
}

TEST(MainThread, DropsJobsThatNeverRanWhenDestroyed) {
    GMainContext* context = g_main_context_new();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    bool ran = false;
    {
        MainThread main(context);
        main.post([token = std::move(token), &ran] { ran = true; });
    }
    EXPECT_TRUE(alive.expired());  // the job's captures are gone
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_FALSE(ran);
    g_main_context_unref(context);
}

}  // namespace
