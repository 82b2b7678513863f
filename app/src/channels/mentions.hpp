#pragma once
// Questions the person asks tabs from another tab's chat: a thread and a
// prompt for each tagged tab, a question still without an answer (or a
// channel's waiting entry) asked again, and answers marked seen. Each runs
// as one store transaction. Blocking.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channels/turn_hooks.hpp"

namespace trelvin::app::channels {

// The newest threads the store keeps.
inline constexpr std::size_t kMentionThreads = 300;
// More tagged tabs than this need the person's confirmation.
inline constexpr std::size_t kUnconfirmedAsks = 3;

inline constexpr std::string_view kNothingToAsk = "Nothing to ask.";
inline constexpr std::string_view kAnsweredAlready = "Nothing to ask again: it was answered.";

// The prompt of a mention: the header the turn hooks read the tag back
// from, how to answer, and the question.
std::string mention_prompt_text(std::string_view asker, std::string_view tag, std::string_view question);

struct MentionAsk {
    MentionThread thread;
    Delivery delivery;
};

// One thread per tagged name, in order; "confirm:N" for four or more names
// not confirmed.
ChangeResult<std::vector<MentionAsk>> record_mention(ChannelStore& store, std::string_view asker,
                                                     const std::vector<std::string>& names,
                                                     std::string_view text, bool confirmed, std::int64_t at);

struct Reask {
    ChannelUpdate update;
    Delivery delivery;
};

// An unanswered thread with the tag, else the first waiting entry with it,
// made ready to be delivered again.
ChangeResult<Reask> prepare_reask(ChannelStore& store, std::string_view tag);

// The threads asked from `from` among `tags` that were not seen yet, now
// seen. Saves even when none changed.
ChangeResult<std::vector<MentionThread>> mark_mentions_seen(ChannelStore& store, std::string_view from,
                                                            const std::vector<std::string>& tags);

}  // namespace trelvin::app::channels
