#include "async/runtime.hpp"
#include "async/spawn.hpp"

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <cassert>
#include <cstdio>
#include <utility>

namespace trelvin::async {
namespace {

// What runtimes let go at their stop's bound: kept, and reachable, for the rest of the process, since
// a thread still running may reach any of it.
void keep_for_the_process(std::shared_ptr<void> what) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(what));
}

}  // namespace

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads, std::size_t walk_threads)
    : io_(std::make_unique<IoContext>()),
      work_(boost::asio::make_work_guard(*io_)),
      threads_(std::make_shared<Threads>(std::max<std::size_t>(blocking_threads, 1))),
      walk_threads_(walk_threads ? walk_threads : std::max(1u, std::thread::hardware_concurrency())) {
    io_threads = std::max<std::size_t>(io_threads, 1);
    threads_->io.reserve(io_threads);
    for (std::size_t i = 0; i < io_threads; ++i) threads_->io.emplace_back([io = io_.get()] { run_io(*io); });
}

Runtime::~Runtime() {
    stop();
    if (abandoned_) {
        // The tasks left in the io_context are destroyed only when no I/O thread may still be in it.
        if (threads_->io_joined) io_->shutdown();
        keep_for_the_process(std::shared_ptr<IoContext>(io_.release()));
        return;
    }
    // The tasks left suspended in the io_context are destroyed while both contexts still exist:
    // what they free may hold a strand of either.
    io_->shutdown();
}

boost::asio::thread_pool::executor_type Runtime::lazy_executor(
    std::unique_ptr<boost::asio::thread_pool>& pool, std::size_t threads) {
    std::lock_guard lock(lazy_mutex_);
    if (!pool) {
        pool = std::make_unique<boost::asio::thread_pool>(threads);
        // Stopped already: what is posted is dropped (a walk is left to its caller).
        if (stopped_) pool->stop();
    }
    return pool->get_executor();
}

boost::asio::thread_pool::executor_type Runtime::walk_executor() {
    return lazy_executor(threads_->walk_pool, walk_threads_);
}

boost::asio::thread_pool::executor_type Runtime::statement_executor() {
    return lazy_executor(threads_->statement_pool, kStatementThreads);
}

boost::asio::any_io_executor Runtime::make_strand() { return boost::asio::make_strand(*io_); }

void Runtime::spawn(boost::asio::awaitable<void> task) {
    spawn_reported(executor(), std::move(task), "a background task");
}

bool Runtime::in_io_thread() { return io_->get_executor().running_in_this_thread(); }

void Runtime::run_io(boost::asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            // One failing handler must not take an I/O thread down with it.
            report_failure("an I/O handler", std::current_exception());
        }
    }
}

void Runtime::stop(std::chrono::milliseconds bound) {
    assert(!in_io_thread() && "Runtime::stop called from an I/O thread");
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    std::vector<boost::asio::thread_pool*> pools{&threads_->pool};
    {
        std::lock_guard lazy_lock(lazy_mutex_);
        stopped_ = true;
        for (auto* pool : {&threads_->walk_pool, &threads_->statement_pool})
            if (*pool) pools.push_back(pool->get());
    }
    work_.reset();
    io_->stop();
    for (auto* pool : pools) pool->stop();

    // Joined from a thread of its own, so that a job that never returns holds this one no longer
    // than the bound.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread joiner([threads = threads_, pools, ended] {
        for (auto& t : threads->io) t.join();
        threads->io_joined = true;
        for (auto* pool : pools) pool->join();
        ended->set_value();
    });
    if (done.wait_for(bound) == std::future_status::ready) {
        joiner.join();
        threads_->io.clear();
        return;
    }
    abandoned_ = true;
    std::fprintf(stderr, "warning: a blocking job did not end within %lld ms; ending without it\n",
                 static_cast<long long>(bound.count()));
    // The joiner holds the threads; it ends, if ever, when the last job returns.
    keep_for_the_process(std::make_shared<std::thread>(std::move(joiner)));
    keep_for_the_process(threads_);
}

}  // namespace trelvin::async
