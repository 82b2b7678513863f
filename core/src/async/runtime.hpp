#pragma once
// The asynchronous runtime: one io_context run by a few threads for I/O, timers and tasks, one
// thread pool for blocking work (file reads, git, the keyring), one for database statements and
// one for the helpers of walks and searches. Every thread it starts is joined by stop() or the destructor,
// unless one is still stuck when stop()'s bound has passed: then the runtime lets its threads go unjoined
// (see stop()).
//
// Tasks are Asio coroutines (boost::asio::awaitable). Each task started by spawn() or block_on()
// runs on its own strand: its parts (including both branches of a `||` race and the cancellation
// between them) never run at the same time, while different tasks use all the I/O threads.
//
// Shutdown: a task suspended in a primitive (mutex, channel, token...) is owned by that primitive
// until woken. Wake, close or cancel such waits before the runtime goes away; a primitive that
// still holds a suspended task must not outlive the runtime.
#include "async/blocking.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace trelvin::async {

class Runtime {
public:
    static constexpr std::size_t kDefaultIoThreads = 2;
    static constexpr std::size_t kDefaultBlockingThreads = 4;
    // Statements wait on servers, not on this machine: enough that the few each tab may run at
    // once leave room for the others'.
    static constexpr std::size_t kStatementThreads = 16;
    // How long stop() waits for its threads: a job blocked in the keyring, a name lookup or a stuck
    // file system must not hold the quit, which has three seconds in all.
    static constexpr std::chrono::milliseconds kStopBound{1500};

    // Starts the threads at once; counts below 1 are taken as 1.
    // `walk_threads` 0: one per core.
    explicit Runtime(std::size_t io_threads = kDefaultIoThreads,
                     std::size_t blocking_threads = kDefaultBlockingThreads, std::size_t walk_threads = 0);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    boost::asio::io_context& context() { return *io_; }
    // The io_context's own executor (not a strand).
    boost::asio::any_io_executor executor() { return io_->get_executor(); }
    // A new strand on the io_context.
    boost::asio::any_io_executor make_strand();

    // Starts `task` on its own strand and does not wait for it. A task that ends with an exception
    // is reported on stderr as one "warning: " line.
    void spawn(boost::asio::awaitable<void> task);

    // Runs fn on the blocking pool and resumes the awaiting task on its own executor with fn's result;
    // an exception from fn is rethrown to the awaiter. Cancelling the wait stops waiting at once
    // (operation_aborted) while fn runs to its end with its result dropped, so fn must own what it
    // uses. With g++ 12, name a lambda with by-value captures before the co_await (its captures are
    // otherwise destroyed twice):
    //
    //     auto job = [path = std::move(path)] { return read_file(path); };
    //     auto text = co_await rt.run_blocking(std::move(job));
    template <typename F>
    boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
        return detail::run_on_pool(threads_->pool.get_executor(), std::move(fn));
    }

    // run_blocking on the statement pool: a database statement, which may run for as long as its
    // server takes, never holds a thread that file reads and the rest of the app wait for. Started
    // on first use.
    template <typename F>
    boost::asio::awaitable<std::invoke_result_t<F&>> run_statement(F fn) {
        return detail::run_on_pool(statement_executor(), std::move(fn));
    }

    // The blocking pool itself, for work that spreads over it (a search's helpers): what is posted
    // there must own what it uses and catch what it throws.
    boost::asio::thread_pool::executor_type blocking_executor() { return threads_->pool.get_executor(); }

    // The pool the helpers of walks and searches run on, sized to the machine: apart from the
    // blocking pool, so a search spreads over every core and never takes the threads that
    // statements and file reads wait for. Started on first use; what is posted there must own what
    // it uses and catch what it throws.
    boost::asio::thread_pool::executor_type walk_executor();
    boost::asio::thread_pool::executor_type statement_executor();

    // Runs `task` on its own strand and blocks the calling thread until it ends; returns its result
    // or rethrows its exception. For tests and synchronous callers: never call it from an I/O thread
    // (throws std::logic_error), nor after stop().
    template <typename T>
    T block_on(boost::asio::awaitable<T> task);

    // Whether the calling thread is one of the I/O threads.
    bool in_io_thread();

    // Stops the io_context at once and joins every thread; blocking jobs already running finish,
    // queued ones are dropped. Tasks not finished are not resumed again. Idempotent; never call it
    // from an I/O thread.
    //
    // A thread still running after `bound` (a job that never returns) is let go unjoined, with one
    // "warning: " line: the threads, the pools and the io_context are then kept for the rest of the
    // process, so a job that returns later finds everything it reaches still there, and the
    // process may exit around it. abandoned() says so afterwards.
    void stop(std::chrono::milliseconds bound = kStopBound);
    bool abandoned() const { return abandoned_.load(); }

private:
    static void run_io(boost::asio::io_context& io);
    boost::asio::thread_pool::executor_type lazy_executor(std::unique_ptr<boost::asio::thread_pool>& pool,
                                                          std::size_t threads);

    // Lets the destructor destroy the tasks still waiting in the io_context before the pool goes.
    class IoContext : public boost::asio::io_context {
    public:
        using boost::asio::io_context::shutdown;
    };

    // Every thread the runtime starts, shared with the thread that joins them in stop(), so that
    // threads let go at its bound keep what they run on.
    struct Threads {
        explicit Threads(std::size_t blocking) : pool(blocking) {}
        boost::asio::thread_pool pool;
        std::unique_ptr<boost::asio::thread_pool> walk_pool;
        std::unique_ptr<boost::asio::thread_pool> statement_pool;
        std::vector<std::thread> io;
        std::atomic<bool> io_joined{false};
    };

    // Destroyed in reverse order: the pools are joined while the io_context still exists, so results
    // they post have somewhere to go.
    std::unique_ptr<IoContext> io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::shared_ptr<Threads> threads_;
    std::size_t walk_threads_;
    std::mutex lazy_mutex_;  // guards the making and stopping of the two lazy pools
    std::mutex stop_mutex_;  // serialises stop(); never held by a task
    std::atomic<bool> stopped_{false};
    std::atomic<bool> abandoned_{false};
};

namespace detail {

template <typename T>
boost::asio::awaitable<void> fulfil(boost::asio::awaitable<T> task, std::promise<T> promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise.set_value();
        } else {
            promise.set_value(co_await std::move(task));
        }
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
}

}  // namespace detail

template <typename T>
T Runtime::block_on(boost::asio::awaitable<T> task) {
    if (in_io_thread()) throw std::logic_error("block_on called from an I/O thread");
    if (stopped_) throw std::logic_error("block_on called after the runtime stopped");
    std::promise<T> promise;
    auto done = promise.get_future();
    boost::asio::co_spawn(make_strand(), detail::fulfil(std::move(task), std::move(promise)),
                          boost::asio::detached);
    return done.get();
}

}  // namespace trelvin::async
