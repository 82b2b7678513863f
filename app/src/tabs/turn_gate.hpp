#pragma once
// Admission of turns into a tab. Ordinary prompts share the tab; a channel
// prompt holds it alone. A stop (which raises the gate's generation) or a
// close refuses every prompt still waiting; a prompt that started waiting
// after the stop is not affected.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sessions/session.hpp"

namespace trelvin::app::tabs {

inline constexpr std::chrono::seconds kAdmissionWait{600};
inline constexpr std::string_view kNotSent = "Not sent: ";
inline constexpr std::string_view kBusyTail =
    "this tab was still busy with another turn after 10 minutes. Send it again when it is free.";
inline constexpr std::string_view kStoppedTail = "stopped before it started.";
inline constexpr std::string_view kClosedTail = "the tab is closed.";

// What an admitted turn holds until it ends; dropping it lets the next
// waiting prompt look again.
class TurnHold {
public:
    TurnHold(sessions::SessionPtr tab, std::uint64_t generation, bool exclusive)
        : tab_(std::move(tab)), generation_(generation), exclusive_(exclusive) {}
    TurnHold(TurnHold&& other) noexcept
        : tab_(std::move(other.tab_)), generation_(other.generation_), exclusive_(other.exclusive_) {}
    TurnHold& operator=(TurnHold&&) = delete;
    TurnHold(const TurnHold&) = delete;
    ~TurnHold() { release(); }

    std::uint64_t generation() const { return generation_; }
    bool exclusive() const { return exclusive_; }
    // Lowers the holders (and clears `exclusive` for an exclusive hold), then
    // wakes every waiter. Later calls do nothing.
    void release();

private:
    sessions::SessionPtr tab_;
    std::uint64_t generation_ = 0;
    bool exclusive_ = false;
};

enum class GateRefusal { Busy, Stopped, Closed, Withdrawn };

class ChannelTurns;

inline constexpr std::string_view kWithdrawn = "withdrawn: ";

// The refusal's text, "Not sent: " included (Withdrawn: "withdrawn: " and
// the tag).
std::string refusal_text(GateRefusal refusal, std::string_view tag = {});

// Waits until the tab admits the turn, it is stopped or closed, or `wait`
// has passed. `exclusive` is true for a channel prompt; with `channel_tag`
// each look first asks whether the item is still open for the tab, and
// every change of the channels wakes the wait.
boost::asio::awaitable<std::expected<TurnHold, GateRefusal>> enter_gate(
    sessions::SessionPtr tab, bool exclusive, std::chrono::steady_clock::duration wait = kAdmissionWait,
    std::shared_ptr<ChannelTurns> channels = nullptr, std::optional<std::string> channel_tag = std::nullopt);

// An exclusive hold taken only when no turn runs now; never waits.
std::optional<TurnHold> try_exclusive_hold(const sessions::SessionPtr& tab);

// Under the gate's lock: none while the hold's turn may run, else the text
// of why not ("the tab is closed." or "stopped before it started.").
std::optional<std::string> gate_refusal(sessions::Session& tab, const TurnHold& hold);

}  // namespace trelvin::app::tabs
