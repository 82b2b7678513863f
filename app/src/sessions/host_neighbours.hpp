#pragma once
// What a tab's agent host reaches in the parts of the application built
// beside it: the approval flow that decides a held tool call (the approvals
// registry through approvals::approvals_gate), the channel a tab may owe an answer, the
// finishing of an answer no prompt started, and the person's shell
// settings. The null services stand in where those parts are absent: every held
// call refused, no channel, nothing to finish, no rule.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "acp/host.hpp"
#include "config/sections.hpp"
#include "json/value.hpp"

namespace trelvin::app::sessions {

// A tool call held for a decision under the kind "tool".
struct HeldToolCall {
    std::string tab;
    std::string agent;    // the agent's label
    std::string preview;  // "{label}\n\n{input}"
    json::ordered_json tool_call;
    // The agent's own answers, shown for the person to pick from.
    std::vector<acp::PermissionOption> options{};
};

struct HoldOutcome {
    bool approved = false;
    // The approval did not come from the person at the desk (the phone, or
    // the parent tab's own permissions).
    bool once_only = false;
    // The tab's turn was stopped while the call waited.
    bool cancelled = false;
    // The agent's option the person picked.
    std::optional<std::string> option{};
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

// The channel a tab may owe an answer. Without channels no tab owes one:
// the defaults here stand in.
class ChannelAnswers {
public:
    virtual ~ChannelAnswers() = default;
    // The tab's answer for a channel starts at this byte of its reply.
    virtual void mark_channel_answer_start(const std::string&, std::size_t) {}
    virtual std::optional<ChannelAnswer> take_channel_answer(const std::string&, const std::string&) {
        return std::nullopt;
    }
    virtual boost::asio::awaitable<void> post_turn_answer_to_channel(std::string, ChannelAnswer) {
        co_return;
    }
};

class NullChannelAnswers final : public ChannelAnswers {};

class HostNeighbours : public ChannelAnswers {
public:
    // An answer the agent gave without a prompt of the person, finished like a turn.
    virtual boost::asio::awaitable<void> finish_unprompted_answer(std::string tab) = 0;
    // The shell section in force: its deny patterns and read-only switch
    // bound what an agent's terminal may start.
    virtual config::ShellConfig shell_settings() = 0;
};

class NullHostNeighbours final : public HostNeighbours {
public:
    boost::asio::awaitable<void> finish_unprompted_answer(std::string) override { co_return; }
    config::ShellConfig shell_settings() override { return {}; }
};

}  // namespace trelvin::app::sessions
