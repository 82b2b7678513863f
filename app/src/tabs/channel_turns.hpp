#pragma once
// What a turn asks of the channels about the item its prompt's header
// names: whether it is still open while the prompt waits, binding the turn
// to it, its marks, and the answer when the turn ends. The application's
// channels implement it; without one a prompt's header binds nothing.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "async/notifier.hpp"
#include "channels/turn_hooks.hpp"
#include "sessions/session.hpp"
#include "tabs/turn_gate.hpp"

namespace trelvin::app::tabs {

class ChannelTurns {
public:
    virtual ~ChannelTurns() = default;
    // Woken after every saved change of the channels.
    virtual async::Notifier& changed() = 0;
    virtual boost::asio::awaitable<bool> in_play(std::string tag, std::string tab) = 0;
    // The error is the refused tag.
    virtual boost::asio::awaitable<std::expected<channels::TurnBinding, std::string>> bind_turn(
        std::string tab, std::string prompt) = 0;
    virtual boost::asio::awaitable<void> ask_started(std::string prompt) = 0;
    virtual boost::asio::awaitable<bool> wait_taken(std::string tag, std::string tab) = 0;
    virtual boost::asio::awaitable<void> release_ask(std::string tag, std::string tab,
                                                     std::uint64_t turn) = 0;
    // The bound item's tag and answer text, unbound. Never waits.
    virtual std::optional<std::pair<std::string, std::string>> take_answer(const std::string& tab,
                                                                           std::string_view reply) = 0;
    // Posts the answer (or the failure) on a task of its own, which keeps
    // `hold`, when given, until the answer is recorded.
    virtual void start_answer(sessions::SessionPtr tab, std::optional<std::string> tag, std::string text,
                              std::optional<std::string> error, std::optional<TurnHold> hold) = 0;
    // The delayed look for what the bound turn left behind.
    virtual void spawn_update(std::string tab, std::uint64_t turn) = 0;
};

// Made when a turn is bound; whichever way the turn's work ends, its end
// starts the channels' look at what the turn left behind, once.
class ChannelUpdateGuard {
public:
    ChannelUpdateGuard(std::shared_ptr<ChannelTurns> channels, std::string tab, std::uint64_t turn)
        : channels_(std::move(channels)), tab_(std::move(tab)), turn_(turn) {}
    ChannelUpdateGuard(const ChannelUpdateGuard&) = delete;
    ChannelUpdateGuard& operator=(const ChannelUpdateGuard&) = delete;
    ~ChannelUpdateGuard() {
        if (channels_) channels_->spawn_update(std::move(tab_), turn_);
    }

private:
    std::shared_ptr<ChannelTurns> channels_;
    std::string tab_;
    std::uint64_t turn_;
};

}  // namespace trelvin::app::tabs
