#pragma once
// Starting a task without waiting for it. It runs on a strand of its own,
// and since nobody awaits it, a failure is reported on stderr instead of
// being lost.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <string_view>
#include <utility>

namespace trelvin::async {

// One line on stderr: "warning: {what} failed: {reason}".
void report_failure(std::string_view what, std::exception_ptr error);

// Starts `task` on a new strand of `executor`. `what` names the task in the
// report (a text that lives for the program's whole run); `done` runs after
// the task has ended, whether or not it failed.
template <typename Done>
void spawn_reported(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    const char* what, Done done) {
    boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task),
                          [what, done = std::move(done)](std::exception_ptr error) mutable {
                              if (error) report_failure(what, error);
                              done();
                          });
}

inline void spawn_reported(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                           const char* what) {
    spawn_reported(executor, std::move(task), what, [] {});
}

}  // namespace trelvin::async
