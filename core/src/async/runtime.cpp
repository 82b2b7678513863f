#include "async/runtime.hpp"
#include "async/spawn.hpp"

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <cassert>

namespace trelvin::async {

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads, std::size_t walk_threads)
    : work_(boost::asio::make_work_guard(io_)),
      pool_(std::max<std::size_t>(blocking_threads, 1)),
      walk_threads_(walk_threads ? walk_threads : std::max(1u, std::thread::hardware_concurrency())) {
    io_threads = std::max<std::size_t>(io_threads, 1);
    threads_.reserve(io_threads);
    for (std::size_t i = 0; i < io_threads; ++i) threads_.emplace_back([this] { run_io(); });
}

Runtime::~Runtime() {
    stop();
    // The tasks left suspended in the io_context are destroyed while both contexts still exist:
    // what they free may hold a strand of either.
    io_.shutdown();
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
    return lazy_executor(walk_pool_, walk_threads_);
}

boost::asio::thread_pool::executor_type Runtime::statement_executor() {
    return lazy_executor(statement_pool_, kStatementThreads);
}

boost::asio::any_io_executor Runtime::make_strand() { return boost::asio::make_strand(io_); }

void Runtime::spawn(boost::asio::awaitable<void> task) {
    spawn_reported(executor(), std::move(task), "a background task");
}

bool Runtime::in_io_thread() { return io_.get_executor().running_in_this_thread(); }

void Runtime::run_io() {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (...) {
            // One failing handler must not take an I/O thread down with it.
            report_failure("an I/O handler", std::current_exception());
        }
    }
}

void Runtime::stop() {
    assert(!in_io_thread() && "Runtime::stop called from an I/O thread");
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    pool_.stop();
    pool_.join();
    std::lock_guard lazy_lock(lazy_mutex_);
    for (auto* pool : {&walk_pool_, &statement_pool_}) {
        if (!*pool) continue;
        (*pool)->stop();
        (*pool)->join();
    }
}

}  // namespace trelvin::async
