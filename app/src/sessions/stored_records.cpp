/*
 * Turns parsed JSON into the words, records, sets and maps of stored discussions and channels, and
 * writes turns back out. The read_value overloads each fill one word or record from a node; the
 * named readers further down return whole values through json::get or the templates read_numbered
 * and read_set. An error is returned at once, so the named readers never hand out a partly filled
 * collection. The two word tables serve both directions: reading turns a word into its index, and
 * state_word and turn_kind_word turn the index back into the word.
 */
#include "sessions/stored_records.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace trelvin::app::sessions {

namespace {

// The position of a word is the numeric value of its enumerator: "no_agreement" is at index 4, as
// is DiscussionState::NoAgreement. Reordering one side alone would give stored files another
// meaning, and changing a word would make records that hold the old one unreadable.
constexpr std::array<std::string_view, 7> kDiscussionStates = {
    "open", "waiting_owner", "stalled", "agreed", "no_agreement", "ended_by_owner", "stopped"};
// Follows the order of TurnKind in the same way, from "say" at 0 to "note" at 7.
constexpr std::array<std::string_view, 8> kTurnKinds = {"say",   "proposal", "agree",   "question",
                                                        "owner", "person",   "skipped", "note"};

// The digits of a collection key and nothing else: no sign, spaces or
// fraction.
template <typename K>
std::optional<K> parse_key(std::string_view key) {
    // from_chars would take a leading minus for a signed K, so the first character is checked
    // here.
    if (key.empty() || key.front() < '0' || key.front() > '9') return std::nullopt;
    K value{};
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
    // Both tests are needed. "12x" parses as 12 but stops before the x, so `end` falls short;
    // "4294967296" is consumed whole, yet `ec` reports that it does not fit 32 bits. Leading zeros
    // pass, so "007" gives 7.
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return value;
}

// Reads an object with numeric keys into a map; `key_kind` only supplies the type name for the
// error text. Any bad key or value fails the whole map.
template <typename K, typename V>
json::ReadResult<std::map<K, V>> read_numbered(const json::Node& node, std::string_view key_kind) {
    if (!node->is_object()) return std::unexpected(node.invalid_type("a map"));
    // The document may have been parsed with the later of two equal keys kept, so a repeat is
    // asked for explicitly before the members are walked.
    if (auto repeated = node.repeated_keys(); !repeated.empty())
        return std::unexpected(
            json::ReadError(fmt::format("duplicate field `{}`", repeated.front().key), repeated.front().at));
    std::map<K, V> out;
    for (auto [key, child] : node.members()) {
        const std::optional<K> number = parse_key<K>(key);
        if (!number)
            return std::unexpected(child.error(fmt::format("invalid value: string {}, expected {} as a key",
                                                           json::debug_quote(key), key_kind)));
        V value{};
        TRY_VOID(json::read_value(child, value));
        // Catches keys that differ as text but not as numbers: "7" and "07" pass the check above,
        // and both become 7.
        if (!out.try_emplace(*number, std::move(value)).second)
            return std::unexpected(child.error(fmt::format("duplicate field `{}`", key)));
    }
    return out;
}

template <typename T>
json::ReadResult<std::set<T>> read_set(const json::Node& node) {
    // Goes through a vector, so one unreadable element fails the set before any of it is built;
    // order and repeats in the file are then lost.
    const std::vector<T> items = TRY(json::get<std::vector<T>>(node));
    return std::set<T>(items.begin(), items.end());
}

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, DiscussionState& out) {
    return read_enum(node, kDiscussionStates, out);
}
json::ReadResult<void> read_value(const json::Node& node, TurnKind& out) {
    return read_enum(node, kTurnKinds, out);
}

std::string_view state_word(DiscussionState state) {
    // The index is not checked against the table, so `state` has to be one of the declared
    // enumerators.
    return kDiscussionStates[static_cast<std::size_t>(state)];
}
std::string_view turn_kind_word(TurnKind kind) { return kTurnKinds[static_cast<std::size_t>(kind)]; }

// The keys have to match those that read_value for Turn asks for. Six of the seven are required
// there, so leaving one out would make the written turns unreadable; only "reply_to" may be
// absent.
void write_discussion_turns(json::RecordWriter& o, const std::vector<Turn>& turns) {
    o.array(turns, [](json::RecordWriter& w, const Turn& turn) {
        w.open('{');
        w.key("n").number(turn.n);
        w.key("who").text(turn.who);
        w.key("model").text(turn.model);
        w.key("at").number(turn.at);
        w.key("kind").text(turn_kind_word(turn.kind));
        w.key("text").text(turn.text);
        w.key("reply_to").number(turn.reply_to);
        w.close('}');
    });
}

json::ReadResult<void> read_value(const json::Node& node, Turn& out) {
    return json::read_record(
        node, "struct Turn",
        {json::required("n", out.n), json::required("who", out.who), json::required("model", out.model),
         json::required("at", out.at), json::required("kind", out.kind), json::required("text", out.text),
         json::optional("reply_to", out.reply_to)});
}

json::ReadResult<void> read_value(const json::Node& node, Conclusion& out) {
    return json::read_record(node, "struct Conclusion",
                             {json::required("text", out.text), json::required("positions", out.positions)});
}

// An array form holds all 21 values, the optional ones as null.
json::ReadResult<void> read_value(const json::Node& node, Discussion& out) {
    constexpr std::size_t kFields = 21;
    // The length is checked before the fields are read, so an array of 20 values fails with
    // "invalid length 20, expected struct Discussion with 21 elements". kFields has to change
    // together with the list below.
    if (node->is_array() && node->size() != kFields)
        return std::unexpected(node.error_after(fmt::format(
            "invalid length {}, expected struct Discussion with {} elements", node->size(), kFields)));
    // Sixteen fields are required and five optional. A default in the struct does not stand in for
    // a missing required key: without "max_rounds" the record fails rather than taking 3.
    return json::read_record(node, "struct Discussion",
                             {json::required("id", out.id),
                              json::required("topic", out.topic),
                              json::optional("brief", out.brief),
                              json::required("owner", out.owner),
                              json::required("participants", out.participants),
                              json::required("max_rounds", out.max_rounds),
                              json::required("state", out.state),
                              json::required("floor", out.floor),
                              json::required("turns", out.turns),
                              json::optional("proposal", out.proposal),
                              json::required("agreed", out.agreed),
                              json::required("seen", out.seen),
                              json::required("nudged", out.nudged),
                              json::required("picked_up", out.picked_up),
                              json::required("asked", out.asked),
                              json::required("skips", out.skips),
                              json::required("epoch", out.epoch),
                              json::optional("why", out.why),
                              json::optional("conclusion", out.conclusion),
                              json::required("started_at", out.started_at),
                              json::optional("ended_at", out.ended_at)});
}

// The first five fields are required. The rest describe the answer and later state, so a thread
// stored with only its question still reads.
json::ReadResult<void> read_value(const json::Node& node, Thread& out) {
    return json::read_record(
        node, "struct Thread",
        {json::required("tag", out.tag), json::required("from", out.from), json::required("to", out.to),
         json::required("q", out.q), json::required("at", out.at), json::optional("answer", out.answer),
         json::optional("failed", out.failed), json::optional("answered_at", out.answered_at),
         json::optional("seen", out.seen), json::optional("interrupted", out.interrupted),
         json::optional("rev", out.rev)});
}

// bound_turn and taken are not listed, so reading leaves them as they are in `out`: 0 and false in
// a fresh Wait. Equality does compare them, so a bound wait differs from the same wait read back.
json::ReadResult<void> read_value(const json::Node& node, Wait& out) {
    return json::read_record(
        node, "struct Wait",
        {json::required("tag", out.tag), json::required("to", out.to), json::required("hops", out.hops),
         json::optional("from", out.from), json::optional("text", out.text),
         json::optional("interrupted", out.interrupted), json::optional("root", out.root),
         json::optional("tab", out.tab), json::optional("open", out.open),
         json::optional("asked_in", out.asked_in)});
}

json::ReadResult<TurnKind> read_turn_kind(const json::Node& node) { return json::get<TurnKind>(node); }
json::ReadResult<DiscussionState> read_discussion_state(const json::Node& node) {
    return json::get<DiscussionState>(node);
}

json::ReadResult<std::unordered_map<std::string, std::uint32_t>> read_discussion_part(
    const json::Node& node) {
    if (!node->is_object()) return std::unexpected(node.invalid_type("a map"));
    std::unordered_map<std::string, std::uint32_t> out;
    for (auto [key, child] : node.members()) {
        std::uint32_t value = 0;
        TRY_VOID(json::read_value(child, value));
        // There is no check for repeated keys here, unlike read_numbered; insert_or_assign lets a
        // later value replace an earlier one.
        out.insert_or_assign(key, value);
    }
    return out;
}

json::ReadResult<std::vector<std::string>> read_string_list(const json::Node& node) {
    return json::get<std::vector<std::string>>(node);
}
// As an example, [5, 3, 5] gives the set {3, 5}.
json::ReadResult<std::set<std::uint32_t>> read_number_set(const json::Node& node) {
    return read_set<std::uint32_t>(node);
}

// Takes the whole array of turns, in file order; one unreadable turn fails them all.
json::ReadResult<std::vector<Turn>> read_turn(const json::Node& node) {
    return json::get<std::vector<Turn>>(node);
}
json::ReadResult<std::optional<Conclusion>> read_discussion_text(const json::Node& node) {
    return json::get<std::optional<Conclusion>>(node);
}
json::ReadResult<std::vector<Thread>> read_channel_thread(const json::Node& node) {
    return json::get<std::vector<Thread>>(node);
}
json::ReadResult<std::vector<Wait>> read_channel_wait(const json::Node& node) {
    return json::get<std::vector<Wait>>(node);
}

// Keys may use the full 64 bits, but each value has to fit 8 bits, so 255 is the largest accepted.
json::ReadResult<std::map<std::uint64_t, std::uint8_t>> read_channel_spent(const json::Node& node) {
    return read_numbered<std::uint64_t, std::uint8_t>(node, "u64");
}
json::ReadResult<std::map<std::uint32_t, std::uint32_t>> read_channel_quiet(const json::Node& node) {
    return read_numbered<std::uint32_t, std::uint32_t>(node, "u32");
}
// Each number leads to a list of strings whose order and repeats are kept; an empty list still
// leaves its key in the map.
json::ReadResult<std::map<std::uint32_t, std::vector<std::string>>> read_channel_files(
    const json::Node& node) {
    return read_numbered<std::uint32_t, std::vector<std::string>>(node, "u32");
}
json::ReadResult<std::map<std::uint32_t, std::vector<std::string>>> read_channel_reactions(
    const json::Node& node) {
    return read_numbered<std::uint32_t, std::vector<std::string>>(node, "u32");
}
json::ReadResult<std::set<std::uint64_t>> read_channel_noted(const json::Node& node) {
    return read_set<std::uint64_t>(node);
}
// A vector rather than a set, so [5, 2, 5] comes back unchanged, where read_channel_noted would
// give {2, 5}.
json::ReadResult<std::vector<std::uint32_t>> read_channel_pinned(const json::Node& node) {
    return json::get<std::vector<std::uint32_t>>(node);
}

}  // namespace trelvin::app::sessions
