#include "async/runtime.hpp"
#include "async/spawn.hpp"

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <cassert>

namespace trelvin::async {

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), pool_(std::max<std::size_t>(blocking_threads, 1)) {
    io_threads = std::max<std::size_t>(io_threads, 1);
    threads_.reserve(io_threads);
    for (std::size_t i = 0; i < io_threads; ++i) threads_.emplace_back([this] { run_io(); });
}

Runtime::~Runtime() { stop(); }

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
}

}  // namespace trelvin::async
