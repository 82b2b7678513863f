#pragma once
// A change of the channel store run on the blocking pool, as every caller
// on an I/O thread must.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <type_traits>
#include <utility>

#include "channels/services.hpp"

namespace trelvin::app::channels {

// `change(ChannelStore&)` on the blocking pool; the job owns the store.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&, ChannelStore&>> on_store(const ServicesPtr& services,
                                                                         F change) {
    auto job = [store = services->store, change = std::move(change)]() mutable { return change(*store); };
    co_return co_await services->runtime->run_blocking(std::move(job));
}

}  // namespace trelvin::app::channels
