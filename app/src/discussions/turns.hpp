#pragma once
// The rule book of a discussion: the floor prompt, who may speak when, what
// each reply does, how the floor moves on, silent turns, stalls and the
// four endings with their notices. Pure: each rule changes the record in
// place and returns the messages to deliver; the caller holds the lock,
// saves, lets go and delivers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "discussions/record.hpp"

namespace trelvin::app::discussions {

inline constexpr std::size_t kTurnChars = 4000;

// Every line prefixed by two spaces; a CR before a line break is dropped,
// a trailing line break makes no extra line.
std::string indent_lines(std::string_view text);

struct SayRequest {
    std::string text;
    std::optional<std::uint32_t> reply_to;
    bool propose = false;
    bool agree = false;
    bool ask_owner = false;
};

struct Said {
    std::string reply;
    std::vector<DiscussionMessage> messages;
};
// A refusal sentence, or the reply and the messages.
using SayResult = std::variant<std::string, Said>;

// Raises epoch, clears picked_up; the prompt to the floor holder.
DiscussionMessage discussion_prompt(Discussion& d, std::optional<std::string_view> reminder = std::nullopt);

SayResult say_in_discussion(Discussion& d, std::string_view who, std::string_view model,
                            const SayRequest& request, std::int64_t at);

std::vector<DiscussionMessage> advance_floor(Discussion& d, std::int64_t at);

std::vector<DiscussionMessage> turn_ended_without_say(Discussion& d, std::string_view tab,
                                                      std::string_view model,
                                                      const std::optional<std::string>& failure,
                                                      std::int64_t at);

std::vector<DiscussionMessage> stalled_notice(Discussion& d, std::string_view why);

std::vector<DiscussionMessage> conclude_discussion(Discussion& d, DiscussionState state,
                                                   const std::optional<std::string>& conclusion,
                                                   std::int64_t at);

// The floor prompt's first line: "[Discussion {id} · … · your turn, …]".
// The id, or none for any other prompt.
std::optional<std::string> discussion_turn_id(std::string_view prompt);

}  // namespace trelvin::app::discussions
