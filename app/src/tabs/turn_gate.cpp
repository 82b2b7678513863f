#include "tabs/turn_gate.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

#include "tabs/channel_turns.hpp"

namespace trelvin::app::tabs {

using namespace boost::asio::experimental::awaitable_operators;

void TurnHold::release() {
    if (!tab_) return;
    {
        std::lock_guard lock(tab_->gate_mutex);
        if (tab_->gate.holders > 0) --tab_->gate.holders;
        if (exclusive_) tab_->gate.exclusive = false;
    }
    tab_->gate_changed.notify_all();
    tab_.reset();
}

std::string refusal_text(GateRefusal refusal, std::string_view tag) {
    switch (refusal) {
        case GateRefusal::Withdrawn:
            return std::string(kWithdrawn) + std::string(tag);
        case GateRefusal::Busy:
            return std::string(kNotSent) + std::string(kBusyTail);
        case GateRefusal::Closed:
            return std::string(kNotSent) + std::string(kClosedTail);
        case GateRefusal::Stopped:
            break;
    }
    return std::string(kNotSent) + std::string(kStoppedTail);
}

boost::asio::awaitable<std::expected<TurnHold, GateRefusal>> enter_gate(
    sessions::SessionPtr tab, bool exclusive, std::chrono::steady_clock::duration wait,
    std::shared_ptr<ChannelTurns> channels, std::optional<std::string> channel_tag) {
    using Out = std::expected<TurnHold, GateRefusal>;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(tab->gate_mutex);
        generation = tab->gate.generation;
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    // Without channels nothing else wakes the wait.
    async::Notifier no_channels;
    async::Notifier& channels_changed = channels && channel_tag ? channels->changed() : no_channels;
    for (;;) {
        // Registered before looking, so a wake-up between the look and the
        // wait is not lost.
        auto changed = tab->gate_changed.listen();
        auto channel_changed = channels_changed.listen();
        {
            std::lock_guard lock(tab->gate_mutex);
            // A closed tab is told apart from a stopped one, as the last
            // check before sending does.
            if (tab->gate.closed) co_return Out(std::unexpect, GateRefusal::Closed);
            if (tab->gate.generation != generation) co_return Out(std::unexpect, GateRefusal::Stopped);
        }
        if (channels && channel_tag) {
            const bool open = co_await channels->in_play(*channel_tag, tab->id);
            if (!open) co_return Out(std::unexpect, GateRefusal::Withdrawn);
        }
        {
            std::lock_guard lock(tab->gate_mutex);
            auto& gate = tab->gate;
            if (gate.closed) co_return Out(std::unexpect, GateRefusal::Closed);
            if (gate.generation != generation) co_return Out(std::unexpect, GateRefusal::Stopped);
            if (exclusive ? gate.holders == 0 : !gate.exclusive) {
                ++gate.holders;
                if (exclusive) gate.exclusive = true;
                co_return Out(std::in_place, tab, generation, exclusive);
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) co_return Out(std::unexpect, GateRefusal::Busy);
        auto woke = co_await (changed.wait() || channel_changed.wait() ||
                              timer.async_wait(boost::asio::use_awaitable));
        if (woke.index() == 2) co_return Out(std::unexpect, GateRefusal::Busy);
    }
}

std::optional<TurnHold> try_exclusive_hold(const sessions::SessionPtr& tab) {
    std::lock_guard lock(tab->gate_mutex);
    auto& gate = tab->gate;
    if (gate.closed || gate.holders != 0) return std::nullopt;
    gate.holders = 1;
    gate.exclusive = true;
    return std::optional<TurnHold>(std::in_place, tab, gate.generation, true);
}

std::optional<std::string> gate_refusal(sessions::Session& tab, const TurnHold& hold) {
    std::lock_guard lock(tab.gate_mutex);
    if (tab.gate.closed) return std::string(kNotSent) + std::string(kClosedTail);
    if (tab.gate.generation != hold.generation()) return std::string(kNotSent) + std::string(kStoppedTail);
    return std::nullopt;
}

}  // namespace trelvin::app::tabs
