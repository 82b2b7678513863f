#pragma once
// The records and values nested in the stored discussions and channels
// (discussions.json, channels.json), with the shared reading rules of every
// stored record: keys in any order, unknown keys skipped with their values,
// a known key twice or a required key missing fails the record, absent
// optional keys take fixed defaults, null only where a value is optional,
// integers must fit their width, words are one of their list (case
// included). A failure anywhere fails everything that contains it.
//
// Files are read with json::Duplicates::KeepLast: a discussion's "seen"
// keeps the later of a repeated key; records and a channel's numbered
// collections refuse it. Their words and the turns' JSON form are written
// here too, for both files.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/try.hpp"
#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/record.hpp"
#include "json/record_writer.hpp"

namespace trelvin::app::sessions {

// A word of `words` into the enumeration value of the same index.
template <typename E, std::size_t N>
json::ReadResult<void> read_enum(const json::Node& node, const std::array<std::string_view, N>& words,
                                 E& out) {
    const std::size_t index = TRY(json::read_word(node, words));
    out = static_cast<E>(index);
    return {};
}
// The same, straight from the text (json::stream_word).
template <typename E, std::size_t N>
bool stream_enum(json::Cursor& cursor, const std::array<std::string_view, N>& words, E& out) {
    std::size_t index = 0;
    if (!json::stream_word(cursor, words, index)) return false;
    out = static_cast<E>(index);
    return true;
}

enum class DiscussionState : std::uint8_t {
    Open,
    WaitingOwner,
    Stalled,
    Agreed,
    NoAgreement,
    EndedByOwner,
    Stopped
};
enum class TurnKind : std::uint8_t { Say, Proposal, Agree, Question, Owner, Person, Skipped, Note };

json::ReadResult<void> read_value(const json::Node& node, DiscussionState& out);
json::ReadResult<void> read_value(const json::Node& node, TurnKind& out);

std::string_view state_word(DiscussionState state);
std::string_view turn_kind_word(TurnKind kind);

// The person's name among the speakers of a discussion or a channel.
inline constexpr std::string_view kPerson = "you";

// A message of a discussion or a channel.
struct Turn {
    std::uint32_t n = 0;
    std::string who;
    std::string model;
    std::int64_t at = 0;
    TurnKind kind = TurnKind::Say;
    std::string text;
    std::optional<std::uint32_t> reply_to;
    bool operator==(const Turn&) const = default;
};

// How a discussion ended.
struct Conclusion {
    std::string text;
    std::vector<std::pair<std::string, std::string>> positions;
    bool operator==(const Conclusion&) const = default;
};

// A turn-taking discussion among tabs (discussions.json), its 21 fields in
// the order of its JSON form.
struct Discussion {
    std::string id;
    std::string topic;
    std::optional<std::string> brief;
    std::string owner;
    std::vector<std::string> participants;
    std::uint8_t max_rounds = 3;
    DiscussionState state = DiscussionState::Open;
    std::uint64_t floor = 0;
    std::vector<Turn> turns;
    std::optional<std::uint32_t> proposal;
    std::vector<std::string> agreed;
    // Written in key order; a repeated key read keeps the later number.
    std::map<std::string, std::uint32_t> seen;
    bool nudged = false;
    bool picked_up = false;
    bool asked = false;
    std::uint8_t skips = 0;
    std::uint32_t epoch = 0;
    std::optional<std::string> why;
    std::optional<Conclusion> conclusion;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> ended_at;
    bool operator==(const Discussion&) const = default;
};

// A question put to a tab, with its answer state (channels.json "threads").
struct Thread {
    std::string tag;
    std::string from;
    std::string to;
    std::string q;
    std::int64_t at = 0;
    std::optional<std::string> answer;
    bool failed = false;
    std::optional<std::int64_t> answered_at;
    bool seen = false;
    bool interrupted = false;
    std::uint64_t rev = 0;
    bool operator==(const Thread&) const = default;
};

// A prompt a channel sent to a tab and still waits on.
struct Wait {
    std::string tag;
    std::string to;
    std::uint8_t hops = 0;
    std::string from;
    std::string text;
    bool interrupted = false;
    std::uint64_t root = 0;
    std::string tab;
    bool open = false;
    std::uint32_t asked_in = 0;
    // In memory only: the bound tab turn (0 for none), and whether a turn
    // took the prompt up from the tab's queue.
    std::uint64_t bound_turn = 0;
    bool taken = false;
    bool operator==(const Wait&) const = default;
};

json::ReadResult<void> read_value(const json::Node& node, Turn& out);
json::ReadResult<void> read_value(const json::Node& node, Conclusion& out);
json::ReadResult<void> read_value(const json::Node& node, Discussion& out);
json::ReadResult<void> read_value(const json::Node& node, Thread& out);
json::ReadResult<void> read_value(const json::Node& node, Wait& out);

// The turns' JSON form, in discussions.json and channels.json alike.
void write_discussion_turns(json::RecordWriter& out, const std::vector<Turn>& turns);

json::ReadResult<TurnKind> read_turn_kind(const json::Node& node);
json::ReadResult<DiscussionState> read_discussion_state(const json::Node& node);
// A discussion's "seen": any key to a u32; a repeated key keeps the later value.
json::ReadResult<std::unordered_map<std::string, std::uint32_t>> read_discussion_part(const json::Node& node);
// An array of strings, in order; null is refused.
json::ReadResult<std::vector<std::string>> read_string_list(const json::Node& node);
// An array of u32 as a set: repeats collapse.
json::ReadResult<std::set<std::uint32_t>> read_number_set(const json::Node& node);

json::ReadResult<std::vector<Turn>> read_turn(const json::Node& node);
// null: no conclusion.
json::ReadResult<std::optional<Conclusion>> read_discussion_text(const json::Node& node);
json::ReadResult<std::vector<Thread>> read_channel_thread(const json::Node& node);
json::ReadResult<std::vector<Wait>> read_channel_wait(const json::Node& node);

// A channel's numbered collections: objects whose keys are decimal integers
// of the stated width written as strings, held in ascending key order; a
// number given twice is refused.
json::ReadResult<std::map<std::uint64_t, std::uint8_t>> read_channel_spent(const json::Node& node);
json::ReadResult<std::map<std::uint32_t, std::uint32_t>> read_channel_quiet(const json::Node& node);
json::ReadResult<std::map<std::uint32_t, std::vector<std::string>>> read_channel_files(
    const json::Node& node);
json::ReadResult<std::map<std::uint32_t, std::vector<std::string>>> read_channel_reactions(
    const json::Node& node);
// "noted": a set of u64; "pinned": a list of u32, repeats kept.
json::ReadResult<std::set<std::uint64_t>> read_channel_noted(const json::Node& node);
json::ReadResult<std::vector<std::uint32_t>> read_channel_pinned(const json::Node& node);

}  // namespace trelvin::app::sessions
