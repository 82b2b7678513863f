#pragma once
// What a tab's agent host reaches in the parts of the application built
// beside it: the approval flow that decides a held tool call (the approvals
// registry through approvals_gate), the channel a tab may owe an answer, the
// finishing of an answer no prompt started, and the person's shell deny
// rules. Until those parts exist the null services stand in: every held call
// refused, no channel, nothing to finish, no rule.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace trelvin::app::sessions {

// A tool call held for a decision under the kind "tool".
struct HeldToolCall {
    std::string tab;
    std::string agent;    // the agent's label
    std::string preview;  // "{label}\n\n{input}"
    json::ordered_json tool_call;
};

struct HoldOutcome {
    bool approved = false;
    // The approval did not come from the person at the desk (the phone, or
    // the parent tab's own permissions).
    bool once_only = false;
    // The tab's turn was stopped while the call waited.
    bool cancelled = false;
};

class PermissionGate {
public:
    virtual ~PermissionGate() = default;
    virtual boost::asio::awaitable<HoldOutcome> hold_tool_call(HeldToolCall call) = 0;
    // A "tool-permission" decision record, when the approvals keep them.
    virtual void record_decision(const std::string& agent, const std::string& tab,
                                 const std::string& text) = 0;
};

// Nothing decides yet, so nothing is allowed.
class RefusingPermissionGate final : public PermissionGate {
public:
    boost::asio::awaitable<HoldOutcome> hold_tool_call(HeldToolCall) override { co_return HoldOutcome{}; }
    void record_decision(const std::string&, const std::string&, const std::string&) override {}
};

// The channel item a tab is answering, with the answer text.
struct ChannelAnswer {
    json::ordered_json item;
    std::string text;
};

class HostNeighbours {
public:
    virtual ~HostNeighbours() = default;
    // The tab's answer for a channel starts at this byte of its reply.
    virtual void mark_channel_answer_start(const std::string& tab, std::size_t position) = 0;
    virtual std::optional<ChannelAnswer> take_channel_answer(const std::string& tab,
                                                             const std::string& reply) = 0;
    virtual boost::asio::awaitable<void> post_turn_answer_to_channel(std::string tab,
                                                                     ChannelAnswer answer) = 0;
    // An answer the agent gave without a prompt of the person, finished like a turn.
    virtual boost::asio::awaitable<void> finish_unprompted_answer(std::string tab) = 0;
    // The shell section's deny patterns in force.
    virtual std::vector<std::string> shell_deny() = 0;
};

class NullHostNeighbours final : public HostNeighbours {
public:
    void mark_channel_answer_start(const std::string&, std::size_t) override {}
    std::optional<ChannelAnswer> take_channel_answer(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    boost::asio::awaitable<void> post_turn_answer_to_channel(std::string, ChannelAnswer) override {
        co_return;
    }
    boost::asio::awaitable<void> finish_unprompted_answer(std::string) override { co_return; }
    std::vector<std::string> shell_deny() override { return {}; }
};

}  // namespace trelvin::app::sessions
