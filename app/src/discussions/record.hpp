#pragma once
// A discussion's record as the rule book works on it: its states, turns,
// the round arithmetic every rule shares, the messages an operation asks to
// have delivered, and the one JSON form in which a discussion leaves the
// process (discussions.json, the `discussions` answer, the "discussion"
// event).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_writer.hpp"
#include "json/writer.hpp"
#include "sessions/stored_records.hpp"

namespace trelvin::app::discussions {

using sessions::Conclusion;
using sessions::Discussion;
using sessions::DiscussionState;
using sessions::Turn;
using sessions::TurnKind;

using sessions::kPerson;
using sessions::state_word;
using sessions::turn_kind_word;
using sessions::write_discussion_turns;

// What an operation asks to have said to a tab once the discussions lock is
// let go. `replace`: queued under "discussion:" and the id (floor prompts,
// end notices to participants); the owner's notices are not.
struct DiscussionMessage {
    std::string to;
    std::string text;
    bool replace = false;
    bool operator==(const DiscussionMessage&) const = default;
};

// open, waiting_owner and stalled.
bool is_live(DiscussionState state);
inline bool is_live(const Discussion& d) { return is_live(d.state); }

// Appends a turn (text trimmed, a reply_to that names no earlier turn
// dropped) and gives its number.
std::uint32_t push_turn(Discussion& d, std::string_view who, std::string_view model, TurnKind kind,
                        std::string_view text, std::optional<std::uint32_t> reply_to, std::int64_t at);

const std::string& floor_holder(const Discussion& d);

// say, proposal, agree and skipped turns: the ones rounds count.
bool is_speaking(TurnKind kind);
std::size_t speaking_turns(const Discussion& d);
// S / P + 1.
std::size_t round_in_progress(const Discussion& d);
bool is_final_round(const Discussion& d);
bool rounds_exhausted(const Discussion& d);
// ceil(S / P), at least 1.
std::size_t rounds_reported(const Discussion& d);

// Writers refuse invalid UTF-8; every outside text goes through this first.
std::string valid_text(std::string_view text);

// Field writers of the JSON form; the turns' writer is the stored records'.
void write_discussion_seen(json::RecordWriter& out, const Discussion& d);
void write_discussion_conclusion(json::RecordWriter& out, const std::optional<Conclusion>& conclusion);
void write_discussion(json::RecordWriter& out, const Discussion& d);

// The compact form of one discussion.
std::string discussion_json_text(const Discussion& d);
json::ordered_json discussion_json(const Discussion& d);
// The text of discussions.json: an array in list order, indented by two.
std::string discussions_file_text(const std::vector<Discussion>& list);

}  // namespace trelvin::app::discussions
