/*
 * Exercises the coroutine runtime and the primitives built on it: mutex, reader-writer lock,
 * notifier, channels, time-outs and run_on. Most tests start small coroutines with spawn or
 * co_spawn, let them report through a Channel, a future or an atomic flag, and use finish to run
 * one awaitable and hand its result to the test thread. Where an order matters, a test first polls
 * with eventually until a flag or a waiter count shows that a task has got far enough, and only
 * then takes the next step. State a task refers to must outlive it, so it is declared before the
 * Runtime or kept in shared pointers.
 */
#include "async/channel.hpp"
#include "async/mutex.hpp"
#include "async/notifier.hpp"
#include "async/run_on.hpp"
#include "async/runtime.hpp"
#include "async/rwlock.hpp"
#include "async/timeout.hpp"
#include "cancel/cancel.hpp"
#include "testing/async_run.hpp"

#include <gtest/gtest.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace trelvin::async {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

using testing::eventually;
using testing::finish;

// Posts the rest of the caller to its own executor, so the caller really suspends and other work
// can run in between. The tests use it to force an interleaving that a coroutine running straight
// through would hide.
awaitable<void> yield_once() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, use_awaitable);
}

// --- Runtime ---------------------------------------------------------------------------------------

struct BlockingProbe {
    // Both flags start at the opposite of what the test expects, so a function that never ran, or
    // a flag that was never written, fails the check.
    bool fn_on_io_thread = true;
    bool resumed_on_io_thread = false;
    int value = 0;
};

awaitable<BlockingProbe> probe_blocking(Runtime& rt) {
    BlockingProbe probe;
    // Capturing by reference works because probe lives in this coroutine's frame, which stays
    // suspended until the function has returned. A wait that may be given up early needs shared
    // ownership instead, as in the timed-out job further down.
    probe.value = co_await rt.run_blocking([&] {
        probe.fn_on_io_thread = rt.in_io_thread();
        return 42;
    });
    probe.resumed_on_io_thread = rt.in_io_thread();
    co_return probe;
}

TEST(Runtime, RunBlockingRunsOnThePoolAndResumesOnTheIoContext) {
    Runtime rt(3, 2);
    auto probe = finish(rt, probe_blocking(rt));
    EXPECT_EQ(probe.value, 42);
    EXPECT_FALSE(probe.fn_on_io_thread);
    EXPECT_TRUE(probe.resumed_on_io_thread);
}

// Tries a function returning void and one returning int, since a result and the lack of one may
// take different paths back to the waiting coroutine. The text of the exception comes back as the
// result, so the test can tell which of the two was caught.
awaitable<std::string> blocking_failure(Runtime& rt, bool void_fn) {
    try {
        if (void_fn)
            co_await rt.run_blocking([] { throw std::runtime_error("void boom"); });
        else
            co_await rt.run_blocking([]() -> int { throw std::runtime_error("int boom"); });
    } catch (const std::runtime_error& e) {
        co_return e.what();
    }
    co_return "no exception";
}

TEST(Runtime, RunBlockingPropagatesExceptions) {
    Runtime rt;
    EXPECT_EQ(finish(rt, blocking_failure(rt, true)), "void boom");
    EXPECT_EQ(finish(rt, blocking_failure(rt, false)), "int boom");
}

// Opens on destruction too, so a failing test cannot leave a pool thread stuck behind it.
struct Gate {
    // Shared with the job that polls it, so the job can go on reading the flag after the Gate
    // itself is gone.
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    ~Gate() { open->store(true); }
};

TEST(Runtime, TimedOutRunBlockingStopsWaitingWhileTheFunctionRunsOn) {
    Runtime rt;
    // Declared after the runtime and so destroyed before it: the job's loop can end by the time
    // the runtime is torn down.
    Gate gate;
    auto ran_to_end = std::make_shared<std::atomic<bool>>(false);
    // The job holds its flags by value through shared pointers, because the coroutine that asked
    // for it is gone after the time-out while the loop still runs.
    auto job = [open = gate.open, ran_to_end] {
        while (!open->load()) std::this_thread::sleep_for(1ms);
        ran_to_end->store(true);
        return 1;
    };
    // The gate is still shut here, so the job cannot finish within 20 ms and the time-out has to
    // win.
    auto result = finish(rt, with_timeout(rt.run_blocking(job), 20ms));
    EXPECT_EQ(result, std::unexpected(TimedOut{}));
    gate.open->store(true);
    // The time-out ended only the wait. Once the gate opens, the function leaves its loop and runs
    // to its last line on the pool thread.
    EXPECT_TRUE(eventually([&] { return ran_to_end->load(); }));
}

// Runs on an io thread through finish, where block_on must throw std::logic_error: a thread that
// blocks there can no longer run the tasks it is waiting for.
awaitable<bool> block_on_inside(Runtime& rt) {
    try {
        rt.block_on(yield_once());
    } catch (const std::logic_error&) {
        co_return true;
    }
    co_return false;
}

TEST(Runtime, BlockOnReturnsResultsAndRefusesIoThreads) {
    Runtime rt;
    EXPECT_EQ(rt.block_on([]() -> awaitable<int> { co_return 7; }()), 7);
    EXPECT_THROW(rt.block_on([]() -> awaitable<void> { throw std::runtime_error("x"); }()),
                 std::runtime_error);
    EXPECT_TRUE(finish(rt, block_on_inside(rt)));
}

awaitable<void> send_after_yield(Channel<int>& out, int value) {
    co_await yield_once();
    out.send(value);
}

// The channel is declared before the runtime because the spawned tasks hold a reference to it.
// Fifty tasks on four io threads may finish in any order, so the values go into a set: a lost
// value would leave recv waiting, and a duplicate would leave fewer than 50 entries.
TEST(Runtime, SpawnedTasksRunAndStopJoinsEverything) {
    Channel<int> out;
    Runtime rt(4, 1);
    for (int i = 0; i < 50; ++i) rt.spawn(send_after_yield(out, i));
    std::set<int> seen;
    for (int i = 0; i < 50; ++i) seen.insert(*finish(rt, out.recv()));
    EXPECT_EQ(seen.size(), 50u);
    rt.stop();
    // Stopping twice must be harmless. After that the runtime takes no more work, and block_on
    // answers with std::logic_error instead of waiting for threads that have ended.
    rt.stop();
    EXPECT_THROW(rt.block_on(yield_once()), std::logic_error);
}

// Takes the job by value so that it lives in the coroutine frame; the temporary function passed at
// the spawn is gone before the task gets to run.
awaitable<void> run_job(Runtime& rt, std::function<void()> job) { co_await rt.run_blocking(std::move(job)); }

// A job that never returns is let go at the bound; it may return after the runtime is gone and still
// finds the io_context its result goes to.
TEST(Runtime, StopLetsGoOfABlockingJobThatDoesNotReturnWithinItsBound) {
    Gate gate;
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto ran_to_end = std::make_shared<std::atomic<bool>>(false);
    {
        Runtime rt(1, 2);
        rt.spawn(run_job(rt, [open = gate.open, started, ran_to_end] {
            started->store(true);
            while (!open->load()) std::this_thread::sleep_for(1ms);
            ran_to_end->store(true);
        }));
        // Without this wait, stop could come before the job has begun, and there would be nothing
        // running to let go of.
        ASSERT_TRUE(eventually([&] { return started->load(); }));
        ::testing::internal::CaptureStderr();
        // The job polls a gate that stays shut, so the 50 ms run out. The warning goes to stderr,
        // which is captured around this one call so that its exact text can be compared.
        rt.stop(50ms);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rt.abandoned());
        EXPECT_FALSE(ran_to_end->load());
        EXPECT_EQ(said, "warning: a blocking job did not end within 50 ms; ending without it\n");
        // A further stop after a job was let go must return as well, and the destructor at the end
        // of the scope follows it.
        rt.stop(50ms);
    }
    // The runtime is gone by now. The job still ends properly because it reaches both flags
    // through its own shared pointers.
    gate.open->store(true);
    EXPECT_TRUE(eventually([&] { return ran_to_end->load(); }));
}

TEST(Runtime, StopWaitsForAJobThatEndsWithinItsBound) {
    Runtime rt(1, 1);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto ran_to_end = std::make_shared<std::atomic<bool>>(false);
    rt.spawn(run_job(rt, [started, ran_to_end] {
        started->store(true);
        std::this_thread::sleep_for(100ms);
        ran_to_end->store(true);
    }));
    ASSERT_TRUE(eventually([&] { return started->load(); }));
    // The bound is far longer than the 100 ms the job takes. That ran_to_end is set once stop
    // returns shows that stop waited for the job, and abandoned stays false because nothing was
    // left behind.
    rt.stop(30s);
    EXPECT_FALSE(rt.abandoned());
    EXPECT_TRUE(ran_to_end->load());
}

// Owns a strand of the blocking pool; says when it goes.
struct PoolStrandHolder {
    PoolStrandHolder(boost::asio::strand<boost::asio::thread_pool::executor_type> strand,
                     std::shared_ptr<std::atomic<bool>> freed)
        : strand(std::move(strand)), freed(std::move(freed)) {}
    // The body runs before the members are destroyed, so the flag goes up just ahead of the
    // strand's release.
    ~PoolStrandHolder() { *freed = true; }
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
    std::shared_ptr<std::atomic<bool>> freed;
};

// The holder is never used in the body. As a parameter it belongs to the coroutine frame, so its
// destructor tells when the frame is destroyed. The flag is taken by reference and must outlive
// that frame.
awaitable<void> wait_an_hour([[maybe_unused]] std::shared_ptr<PoolStrandHolder> holder,
                             std::atomic<bool>& waiting) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    waiting = true;
    co_await timer.async_wait(use_awaitable);
}

// A task still waiting when the runtime goes is destroyed with it, while the
// blocking pool whose strand it holds is still there.
TEST(Runtime, ATaskLeftWaitingIsDestroyedBeforeThePoolGoes) {
    auto freed = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> waiting{false};
    {
        Runtime rt(1, 1);
        rt.spawn(wait_an_hour(
            std::make_shared<PoolStrandHolder>(boost::asio::make_strand(rt.blocking_executor()), freed),
            waiting));
        ASSERT_TRUE(eventually([&] { return waiting.load(); }));
        // The timer has an hour to go, so only the end of the runtime can destroy the frame. The
        // flag must be down here and up right after the scope.
        EXPECT_FALSE(*freed);
    }
    EXPECT_TRUE(*freed);
}

// Sets its flag when the frame holding it is destroyed.
struct FreedFlag {
    explicit FreedFlag(std::shared_ptr<std::atomic<bool>> f) : freed(std::move(f)) {}
    // Declared because the destructor below would otherwise suppress it. Moving leaves the source
    // with a null pointer, so handing a flag on into a coroutine frame does not raise it early;
    // only the last holder does.
    FreedFlag(FreedFlag&&) = default;
    ~FreedFlag() {
        if (freed) *freed = true;
    }
    std::shared_ptr<std::atomic<bool>> freed;
};

// The frame owns the very token it waits on. If the token's waiters kept the frame alive, each
// would hold the other and neither would ever be freed, which the weak pointer in the test would
// show.
awaitable<void> wait_on_own_token(std::shared_ptr<CancelToken> token, std::shared_ptr<CancelToken> other,
                                  FreedFlag flag, std::atomic<int>& waiting) {
    using namespace boost::asio::experimental::awaitable_operators;
    ++waiting;
    co_await (token->cancelled() || other->cancelled());
}

// Counts itself before it asks for the lock, so the counter alone does not prove that it is
// queued; the test checks waiter_count as well.
awaitable<void> wait_for_lock(std::shared_ptr<Mutex> mutex, FreedFlag flag, std::atomic<int>& waiting) {
    ++waiting;
    auto guard = co_await mutex->lock();
}

awaitable<void> wait_to_write(std::shared_ptr<RwLock> lock, FreedFlag flag, std::atomic<int>& waiting) {
    ++waiting;
    auto guard = co_await lock->write();
}

// A task parked in one of our primitives when the runtime goes is destroyed with it, as a task
// waiting on a timer is: one waiting on tokens its own frame holds would otherwise keep itself.
TEST(Runtime, TasksParkedInPrimitivesAreDestroyedWithTheRuntime) {
    std::vector<std::shared_ptr<std::atomic<bool>>> freed;
    // Called once per spawn in separate statements, so freed[i] belongs to the i-th task and the
    // message in the final loop names the right one.
    auto flag = [&] {
        freed.push_back(std::make_shared<std::atomic<bool>>(false));
        return FreedFlag(freed.back());
    };
    std::weak_ptr<CancelToken> token_seen;
    std::atomic<int> waiting{0};
    // The holds outlive the runtime, so nothing but its end lets the waiters go.
    auto mutex = std::make_shared<Mutex>();
    auto held = mutex->try_lock();
    auto lock = std::make_shared<RwLock>();
    // One reader is enough to keep the writer waiting, just as the mutex hold keeps the locker
    // waiting.
    auto reader = lock->try_read();
    {
        Runtime rt(2, 1);
        auto token = std::make_shared<CancelToken>();
        // Seen through a weak pointer only, as the test must not help to keep the token alive. The
        // shared pointer is moved into the coroutine in the next statement.
        token_seen = token;
        rt.spawn(wait_on_own_token(std::move(token), std::make_shared<CancelToken>(), flag(), waiting));
        rt.spawn(wait_for_lock(mutex, flag(), waiting));
        rt.spawn(wait_to_write(lock, flag(), waiting));
        // All three tasks must have passed their counter and also be registered with their
        // primitive. The token locked here is a local, let go at the end of each poll.
        ASSERT_TRUE(eventually([&] {
            auto token = token_seen.lock();
            return waiting.load() == 3 && token && token->waiter_count() == 1 && mutex->waiter_count() == 1 &&
                   lock->waiter_count() == 1;
        }));
        for (const auto& f : freed) EXPECT_FALSE(*f);
        rt.stop();
    }
    bool all_freed = token_seen.expired();
    for (std::size_t i = 0; i < freed.size(); ++i) {
        EXPECT_TRUE(*freed[i]) << "task " << i;
        all_freed = all_freed && *freed[i];
    }
    EXPECT_TRUE(token_seen.expired());
    // The guards are moved into heap objects that are never deleted, so their destructors, which
    // would release the locks, never run. This happens only when a task has survived.
    if (!all_freed) {
        // Letting go of the holds would hand a waiter still parked to the runtime that is gone.
        new auto(std::move(held));
        new auto(std::move(reader));
    }
}

TEST(Runtime, TheWalkPoolRunsOneJobPerCoreWhileTheBlockingPoolIsFull) {
    Runtime rt(1, 1);
    std::promise<void> release;
    auto held = release.get_future().share();
    // This job keeps the blocking pool occupied until release is set at the end. If the walk jobs
    // shared its threads, they could not all meet.
    boost::asio::post(rt.blocking_executor(), [held] { held.wait(); });
    // Every job waits for all the others: they all finish only when each has a thread.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::mutex m;
    std::condition_variable cv;
    unsigned arrived = 0;
    std::vector<std::future<bool>> met;
    for (unsigned i = 0; i < cores; ++i) {
        // The jobs refer to locals of this test. That holds because every future is read below
        // before those locals go out of scope.
        auto job = std::make_shared<std::packaged_task<bool()>>([&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            // The predicate form returns false if the count is not reached in time. With four
            // cores and only three threads, three jobs would sit at arrived == 3 for ten seconds,
            // return false and fail the test instead of hanging it.
            return cv.wait_for(lock, 10s, [&] { return arrived == cores; });
        });
        met.push_back(job->get_future());
        boost::asio::post(rt.walk_executor(), [job] { (*job)(); });
    }
    for (auto& f : met) EXPECT_TRUE(f.get());
    // Lets the blocked job return, so its pool thread is free again when the runtime goes.
    release.set_value();
}

// --- Mutex -----------------------------------------------------------------------------------------

awaitable<void> take_turn(Mutex& mutex, int id, Channel<int>& order) {
    auto guard = co_await mutex.lock();
    order.send(id);
    co_await yield_once();  // hold across a suspension so the next one truly waits
}

TEST(Mutex, ServesWaitersInArrivalOrder) {
    Mutex mutex;
    Channel<int> order;
    Runtime rt(4);
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    constexpr int waiters = 32;
    for (int i = 0; i < waiters; ++i) {
        rt.spawn(take_turn(mutex, i, order));
        // Spawned tasks may start on any of four threads, so each must be seen in the queue before
        // the next is spawned. Only then does the index equal the place in the queue.
        ASSERT_TRUE(eventually([&] { return mutex.waiter_count() == static_cast<std::size_t>(i + 1); }));
    }
    EXPECT_FALSE(mutex.try_lock()) << "a newcomer must not overtake the queue";
    // Releases the first waiter; from there each task passes the lock on as its guard goes out of
    // scope.
    held.reset();
    std::vector<int> got;
    for (int i = 0; i < waiters; ++i) got.push_back(*finish(rt, order.recv()));
    std::vector<int> expected;
    for (int i = 0; i < waiters; ++i) expected.push_back(i);
    EXPECT_EQ(got, expected);
}

struct Shared {
    Mutex mutex;
    int counter = 0;  // guarded by mutex
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
};

// Reads the counter, suspends, then writes back the old value plus one. If two tasks were inside
// at once, both could read 5 and both write 6, losing an increment.
awaitable<void> increment(Shared& s, int times, Channel<int>& done) {
    for (int i = 0; i < times; ++i) {
        auto guard = co_await s.mutex.lock();
        int now = ++s.inside;
        int seen = s.most_inside.load();
        // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop
        // ends once this value is stored or another thread has stored one at least as high.
        while (now > seen && !s.most_inside.compare_exchange_weak(seen, now)) {
        }
        int before = s.counter;
        co_await yield_once();
        s.counter = before + 1;
        --s.inside;
    }
    done.send(0);
}

TEST(Mutex, ExcludesUnderContentionAcrossThreads) {
    Shared s;
    Channel<int> done;
    Runtime rt(4);
    constexpr int tasks = 8, times = 200;
    for (int i = 0; i < tasks; ++i) rt.spawn(increment(s, times, done));
    // Each task sends once after its last increment, so after eight receives nobody touches the
    // counter any more and it can be read here without the mutex. Eight tasks of 200 rounds must
    // give 1600.
    for (int i = 0; i < tasks; ++i) finish(rt, done.recv());
    EXPECT_EQ(s.counter, tasks * times);
    EXPECT_EQ(s.most_inside.load(), 1);
}

// A lock request that is given up has to take itself out of the queue. If it stayed, the release
// below would grant the lock to a waiter nobody is running, and the final try_lock would fail.
TEST(Mutex, TimedOutLockLeavesTheQueueAndTheLockUsable) {
    Mutex mutex;
    Runtime rt;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    auto result = finish(rt, with_timeout(mutex.lock(), 20ms));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(mutex.waiter_count(), 0u);
    held.reset();
    EXPECT_TRUE(mutex.try_lock()) << "the lock must not have gone to the abandoned waiter";
}

// --- RwLock ----------------------------------------------------------------------------------------

TEST(RwLock, TryReadFailsWhileAWriterHoldsIt) {
    RwLock lock;
    auto writer = lock.try_write();
    ASSERT_TRUE(writer);
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
    writer.reset();
    auto r1 = lock.try_read();
    auto r2 = lock.try_read();
    EXPECT_TRUE(r1 && r2) << "readers share";
    // Two readers are still in, and a writer needs the lock to itself.
    EXPECT_FALSE(lock.try_write());
}

awaitable<void> write_then_report(RwLock& lock, Channel<std::string>& out) {
    auto guard = co_await lock.write();
    out.send("writer");
    co_await yield_once();
}

awaitable<void> read_then_report(RwLock& lock, Channel<std::string>& out) {
    auto guard = co_await lock.read();
    out.send("reader");
}

TEST(RwLock, AWaitingWriterGoesBeforeLaterReaders) {
    RwLock lock;
    Channel<std::string> out;
    Runtime rt(4);
    auto held = lock.try_read();
    ASSERT_TRUE(held);
    rt.spawn(write_then_report(lock, out));
    // The writer must be queued before the reader is spawned, or the reader could simply join the
    // first one and report ahead of it.
    ASSERT_TRUE(eventually([&] { return lock.waiter_count() == 1; }));
    EXPECT_FALSE(lock.try_read()) << "a waiting writer must not be starved by new readers";
    rt.spawn(read_then_report(lock, out));
    ASSERT_TRUE(eventually([&] { return lock.waiter_count() == 2; }));
    held.reset();
    EXPECT_EQ(*finish(rt, out.recv()), "writer");
    EXPECT_EQ(*finish(rt, out.recv()), "reader");
}

awaitable<void> write_unless_cancelled(RwLock& lock, CancelToken& token, Channel<std::string>& out) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The race gives a variant whose index tells the winner: 0 means the write lock was obtained,
    // 1 that the token was cancelled and the lock request abandoned.
    auto won = co_await (lock.write() || token.cancelled());
    out.send(won.index() == 0 ? "writer" : "writer gave up");
}

TEST(RwLock, AbandonedWriterAdmitsTheReadersQueuedBehindIt) {
    RwLock lock;
    CancelToken token;
    Channel<std::string> out;
    Runtime rt(4);
    auto held = lock.try_read();
    ASSERT_TRUE(held);
    rt.spawn(write_unless_cancelled(lock, token, out));
    ASSERT_TRUE(eventually([&] { return lock.waiter_count() == 1; }));
    rt.spawn(read_then_report(lock, out));
    ASSERT_TRUE(eventually([&] { return lock.waiter_count() == 2; }));
    // The first reader still holds the lock, so no release follows that could wake the queue. The
    // writer's departure alone must let the queued reader in beside it.
    token.cancel();
    // The two reports come from different tasks and may arrive either way round, hence a set.
    std::set<std::string> got{*finish(rt, out.recv()), *finish(rt, out.recv())};
    EXPECT_EQ(got, (std::set<std::string>{"writer gave up", "reader"}));
    EXPECT_EQ(lock.waiter_count(), 0u);
}

// --- Notifier --------------------------------------------------------------------------------------

TEST(Notifier, AWakeUpBetweenRegisterAndWaitIsNotLost) {
    Runtime rt;
    for (bool all : {true, false}) {
        Notifier notifier;
        auto registration = notifier.listen();
        if (all)
            notifier.notify_all();
        else
            notifier.notify_one();
        EXPECT_TRUE(registration.notified());
        finish(rt, registration.wait());  // completes although the wait started after the wake-up
    }
}

// Wake-ups go only to registrations that exist at that moment; with none, they vanish and a later
// listener starts fresh.
TEST(Notifier, AWakeUpBeforeRegisteringIsNotStored) {
    Notifier notifier;
    notifier.notify_all();
    notifier.notify_one();
    auto registration = notifier.listen();
    EXPECT_FALSE(registration.notified());
}

TEST(Notifier, NotifyOneWakesTheOldestAndAnUnusedWakeUpPassesOn) {
    Runtime rt;
    Notifier notifier;
    // Held in an optional so that the registration can be dropped at a chosen point with reset.
    std::optional<Notifier::Registration> first(notifier.listen());
    auto second = notifier.listen();
    notifier.notify_one();
    EXPECT_TRUE(first->notified());
    EXPECT_FALSE(second.notified());
    first.reset();  // dropped without waiting: the wake-up is owed to someone
    EXPECT_TRUE(second.notified());

    std::optional<Notifier::Registration> third(notifier.listen());
    auto fourth = notifier.listen();
    // The second registration is still there but already has its wake-up, so this one goes to the
    // third, the oldest still without one.
    notifier.notify_one();
    finish(rt, third->wait());
    third.reset();  // consumed: nothing passes on
    EXPECT_FALSE(fourth.notified());
}

// Registers before it sends 0. When the test reads that 0, the registration is in place, so the
// wake-up cannot be missed even if the wait has not begun.
awaitable<void> wait_and_report(Notifier& notifier, Channel<int>& out) {
    auto registration = notifier.listen();
    out.send(0);
    co_await registration.wait();
    out.send(1);
}

TEST(Notifier, WakesATaskWaitingOnAnotherThreadAndDropsRegistrations) {
    Notifier notifier;
    Channel<int> out;
    Runtime rt(4);
    rt.spawn(wait_and_report(notifier, out));
    EXPECT_EQ(*finish(rt, out.recv()), 0);
    std::thread waker([&] { notifier.notify_all(); });
    waker.join();
    EXPECT_EQ(*finish(rt, out.recv()), 1);
    // The registration is dropped when the coroutine ends, shortly after its last send, so the
    // count is polled rather than read once.
    EXPECT_TRUE(eventually([&] { return notifier.waiter_count() == 0; }));
}

// --- Channels --------------------------------------------------------------------------------------

TEST(Oneshot, DroppedSenderEndsTheWaitEmpty) {
    Runtime rt;
    auto [tx, rx] = oneshot<int>();
    // Starts on an io thread while the sender is dropped on this one. Whichever comes first, the
    // receive must end with nullopt.
    auto received = boost::asio::co_spawn(rt.make_strand(), rx.recv(), boost::asio::use_future);
    { auto dropped = std::move(tx); }
    ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(received.get(), std::nullopt);
}

TEST(Oneshot, DeliversAcrossThreadsOnce) {
    Runtime rt;
    auto [tx, rx] = oneshot<std::string>();
    std::thread sender([&tx] { EXPECT_TRUE(tx.send("reply")); });
    sender.join();
    // A oneshot carries a single value, so the second send is refused, and the second recv below
    // finds nothing instead of waiting.
    EXPECT_FALSE(tx.send("again"));
    EXPECT_EQ(finish(rt, rx.recv()), "reply");
    EXPECT_EQ(finish(rt, rx.recv()), std::nullopt);

    auto [tx2, rx2] = oneshot<int>();
    { auto dropped = std::move(rx2); }
    EXPECT_FALSE(tx2.send(1)) << "nobody is left to receive";
}

TEST(Oneshot, ReadyLeavesTheValueAndCloseTakesItOrRefusesLaterSends) {
    Runtime rt;
    auto [tx, rx] = oneshot<std::string>();
    // The check looks at whether with_timeout produced a result at all: false means ready was
    // still waiting when the 20 ms were up.
    EXPECT_FALSE(finish(rt, with_timeout(rx.ready(), 20ms))) << "nothing sent yet";
    EXPECT_TRUE(tx.send("reply"));
    EXPECT_TRUE(finish(rt, with_timeout(rx.ready(), 10s)));
    EXPECT_EQ(rx.close(), "reply") << "ready took nothing";
    EXPECT_EQ(rx.close(), std::nullopt);

    auto [tx2, rx2] = oneshot<std::string>();
    EXPECT_EQ(rx2.close(), std::nullopt);
    EXPECT_FALSE(tx2.send("late")) << "a closed receiver refuses the send";

    auto [tx3, rx3] = oneshot<int>();
    { auto dropped = std::move(tx3); }
    EXPECT_TRUE(finish(rt, with_timeout(rx3.ready(), 10s))) << "a dropped sender ends the wait";
    EXPECT_EQ(rx3.close(), std::nullopt);
}

TEST(Watch, ReceiversSeeTheLatestValue) {
    Runtime rt;
    auto [tx, rx] = watch<int>(0);
    // The value a channel is created with counts as seen, so changed waits for a later one.
    EXPECT_FALSE(finish(rt, with_timeout(rx.changed(), 20ms))) << "nothing changed yet";
    tx.send(1);
    tx.send(2);
    tx.send(3);
    // Only the newest value is kept: after 1, 2 and 3 a single changed returns 3, and the values
    // between are never handed out.
    EXPECT_EQ(finish(rt, rx.changed()), 3);
    EXPECT_EQ(rx.get(), 3);
    // A new subscriber counts the present value as seen too. Its changed must therefore give 4,
    // not the 3 that was current when it subscribed.
    auto late = tx.subscribe();
    auto waiting = boost::asio::co_spawn(rt.make_strand(), late.changed(), boost::asio::use_future);
    std::thread sender([&tx] { tx.send(4); });
    sender.join();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 4);
    { auto dropped = std::move(tx); }
    EXPECT_EQ(finish(rt, rx.changed()), 4) << "a newer value is handed out before the end";
    EXPECT_EQ(finish(rt, rx.changed()), std::nullopt);
}

// Ends when recv gives nullopt, which happens once the channel is closed and the values still
// queued have been taken.
awaitable<std::vector<int>> receive_all(Channel<int>& channel) {
    std::vector<int> got;
    while (auto value = co_await channel.recv()) got.push_back(*value);
    co_return got;
}

TEST(Channel, CarriesEveryValueFromManyThreadsThenCloses) {
    Channel<int> channel;
    Runtime rt(4);
    auto received = boost::asio::co_spawn(rt.make_strand(), receive_all(channel), boost::asio::use_future);
    constexpr int producers = 4, each = 1000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&channel, p] {
            for (int i = 0; i < each; ++i) channel.send(p * each + i);
        });
    // All producers are done before close, so none of their sends can be refused and the total
    // must be exactly 4000.
    for (auto& t : threads) t.join();
    channel.close();
    EXPECT_FALSE(channel.send(-1));
    ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
    auto got = received.get();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(producers * each));
    // Starting at -1 lets producer 0's first value, 0, pass the strict comparison. Dividing by
    // each recovers the producer: 2005 / 1000 is 2, so it is compared with last[2]. Values of
    // different producers may mix freely.
    std::vector<int> last(producers, -1);
    for (int v : got) {
        EXPECT_GT(v, last[v / each]) << "values of one producer arrive in order";
        last[v / each] = v;
    }
    EXPECT_EQ(finish(rt, channel.recv()), std::nullopt);
}

// --- Time-outs -------------------------------------------------------------------------------------

awaitable<int> five() { co_return 5; }
// Suspends first, so the failure comes while the race with the timer is already under way.
awaitable<int> fails() {
    co_await yield_once();
    throw std::runtime_error("boom");
}

TEST(WithTimeout, ReportsTimeOutsAndPassesResultsAndErrorsThrough) {
    Notifier never;
    Runtime rt;
    auto registration = never.listen();
    EXPECT_EQ(finish(rt, with_timeout(registration.wait(), 20ms)), std::unexpected(TimedOut{}));
    EXPECT_FALSE(registration.notified());

    // The result must come back without waiting for the timer, or the test would take an hour.
    EXPECT_EQ(finish(rt, with_timeout(five(), 1h)), 5);
    // A failure ends the race at once instead of waiting out the hour.
    EXPECT_THROW(finish(rt, with_timeout(fails(), 1h)), std::runtime_error);
}

// --- run_on ----------------------------------------------------------------------------------------

awaitable<int> after_yields(int yields, int value) {
    for (int i = 0; i < yields; ++i) co_await yield_once();
    co_return value;
}

// Cancelling the timer makes the wait throw, which is how the task notices. It rethrows after
// setting the flag, so the cancellation still ends it as a failure.
awaitable<void> sleeps_until_cancelled(std::atomic<bool>& cancelled) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 30s);
    try {
        co_await timer.async_wait(use_awaitable);
    } catch (const boost::system::system_error&) {
        cancelled = true;
        throw;
    }
}

TEST(RunOn, GivesBackTheResultAndTheFailure) {
    Runtime rt;
    EXPECT_EQ(finish(rt, run_on(rt.make_strand(), after_yields(2, 5))), 5);
    EXPECT_THROW(finish(rt, run_on(rt.make_strand(),
                                   []() -> awaitable<int> {
                                       throw std::runtime_error("x");
                                       // Makes the lambda a coroutine although it is never
                                       // reached. Without it the throw would happen at the call,
                                       // before run_on had a task to run.
                                       co_return 0;
                                   }())),
                 std::runtime_error);
}

TEST(RunOn, TheCallersCancellationReachesTheTask) {
    using namespace boost::asio::experimental::awaitable_operators;
    Runtime rt;
    std::atomic<bool> cancelled = false;
    // The references are parameters, not captures, so the coroutine frame keeps them itself and
    // does not depend on the lambda object.
    auto race = [](Runtime& rt, std::atomic<bool>& cancelled) -> awaitable<std::size_t> {
        boost::asio::steady_timer soon(co_await boost::asio::this_coro::executor, 20ms);
        auto won = co_await (run_on(rt.make_strand(), sleeps_until_cancelled(cancelled)) ||
                             soon.async_wait(use_awaitable));
        co_return won.index();
    };
    // The sleeper would take 30 s and the timer 20 ms, so index 1 wins and the sleeper is
    // cancelled through run_on, over on its own strand.
    EXPECT_EQ(finish(rt, race(rt, cancelled)), 1u);
    EXPECT_TRUE(eventually([&] { return cancelled.load(); }));
}

// The cancellation of the loser is on its way to the other strand while the
// loser ends there; the sanitizers see any read of what its end freed.
TEST(RunOn, ACancellationCrossingTheTasksEndTouchesNothingFreed) {
    using namespace boost::asio::experimental::awaitable_operators;
    Runtime rt(4, 1);
    auto races = [](Runtime& rt) -> awaitable<int> {
        int finished = 0;
        for (int n = 0; n < 2000; ++n) {
            // Over any six rounds in a row n % 3 and n % 2 go through all six pairings, so the two
            // sides end close together with either ahead. At n = 2 the task yields twice against
            // none; at n = 3 it yields not at all against once.
            auto won = co_await (run_on(rt.make_strand(), after_yields(n % 3, 1)) || after_yields(n % 2, 2));
            finished += won.index() == 0 ? std::get<0>(won) : std::get<1>(won);
        }
        co_return finished;
    };
    // A round adds 1 or 2 depending on who won, and timing decides that, so only the lower bound
    // for 2000 finished rounds is certain.
    EXPECT_GE(finish(rt, races(rt)), 2000);
}

}  // namespace
}  // namespace trelvin::async
