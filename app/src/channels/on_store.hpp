#pragma once
// A change of the channel store run on the blocking pool, as every caller
// on an I/O thread must.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <type_traits>
#include <utility>

#include "state/app_state.hpp"

namespace trelvin::app::channels {

// `change(ChannelStore&)` on the blocking pool; the job owns the store.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&, ChannelStore&>> on_store(
    const std::shared_ptr<state::AppState>& state, F change) {
    auto job = [store = state->channels, change = std::move(change)]() mutable { return change(*store); };
    co_return co_await state->runtime->run_blocking(std::move(job));
}

}  // namespace trelvin::app::channels
