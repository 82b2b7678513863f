/*
 * Turns a discussion into its JSON form and does the counting that its rounds rest on. Turns enter
 * through one append function that cleans the text and numbers them; the round questions are then
 * worked out afresh from the stored turns, so no separate counter has to be kept in step. The
 * single-discussion text, the parsed JSON value and the file text all go through the same object
 * writer, so a field added there reaches all three.
 */
#include "discussions/record.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::discussions {

namespace {

using Out = json::RecordWriter;

void put_text(Out& o, const std::string& value) { o.text(value); }

void put_discussion(Out& o, const Discussion& d) { write_discussion(o, d); }

}  // namespace

bool is_live(DiscussionState state) {
    return state == DiscussionState::Open || state == DiscussionState::WaitingOwner ||
           state == DiscussionState::Stalled;
}

std::string valid_text(std::string_view text) {
    return util::is_valid_utf8(text) ? std::string(text) : util::from_utf8_lossy(text);
}

std::uint32_t push_turn(Discussion& d, std::string_view who, std::string_view model, TurnKind kind,
                        std::string_view text, std::optional<std::uint32_t> reply_to, std::int64_t at) {
    const auto n = static_cast<std::uint32_t>(d.turns.size() + 1);
    // Numbers start at 1 and follow the vector's length, so turns may only be appended. For turn 4
    // a reply to 1, 2 or 3 stays, while 0, 4 or 9 is dropped and the turn is still stored.
    if (reply_to && (*reply_to < 1 || *reply_to >= n)) reply_to.reset();
    d.turns.push_back(Turn{n, valid_text(who), valid_text(model), at, kind,
                           std::string(util::trim(valid_text(text))), reply_to});
    return n;
}

// The reference points into `d`, or to a static empty string when there are no participants, so it
// is good only while the participants stay unchanged. A floor past the end falls back to the first
// participant.
const std::string& floor_holder(const Discussion& d) {
    // Loading repairs a stored record; this holds even for one it missed.
    static const std::string kNobody;
    if (d.participants.empty()) return kNobody;
    return d.participants[d.floor < d.participants.size() ? d.floor : 0];
}

bool is_speaking(TurnKind kind) {
    return kind == TurnKind::Say || kind == TurnKind::Proposal || kind == TurnKind::Agree ||
           kind == TurnKind::Skipped;
}

std::size_t speaking_turns(const Discussion& d) {
    return static_cast<std::size_t>(
        std::count_if(d.turns.begin(), d.turns.end(), [](const Turn& t) { return is_speaking(t.kind); }));
}

namespace {
// At least 1, because the round arithmetic divides by it.
std::size_t participant_count(const Discussion& d) { return std::max<std::size_t>(d.participants.size(), 1); }
}  // namespace

// With 3 participants, 6 speaking turns give 6 / 3 + 1 = 3: two rounds are full and the third is
// open.
std::size_t round_in_progress(const Discussion& d) { return speaking_turns(d) / participant_count(d) + 1; }

bool is_final_round(const Discussion& d) { return round_in_progress(d) >= d.max_rounds; }

// With 3 participants and 3 rounds this turns true at the 9th speaking turn, whereas the final
// round is already under way from the 6th.
bool rounds_exhausted(const Discussion& d) {
    return speaking_turns(d) >= participant_count(d) * static_cast<std::size_t>(d.max_rounds);
}

std::size_t rounds_reported(const Discussion& d) {
    const std::size_t p = participant_count(d);
    // Adding p - 1 rounds up, so a begun round counts: 7 turns among 3 give 9 / 3 = 3, 6 give 8 /
    // 3 = 2, and none gives 0, raised to 1.
    return std::max<std::size_t>((speaking_turns(d) + p - 1) / p, 1);
}

void write_discussion_seen(Out& o, const Discussion& d) {
    o.open('{');
    for (const auto& [name, n] : d.seen) o.key(name).number(n);
    o.close('}');
}

void write_discussion_conclusion(Out& o, const std::optional<Conclusion>& conclusion) {
    if (!conclusion) {
        o.null();
        return;
    }
    o.open('{');
    o.key("text").text(conclusion->text);
    o.key("positions").array(conclusion->positions, [](Out& w, const std::pair<std::string, std::string>& p) {
        w.open('[');
        // An array opened by hand needs element() before each item; inside array() the item
        // callbacks go without it.
        w.element();
        w.text(p.first);
        w.element();
        w.text(p.second);
        w.close(']');
    });
    o.close('}');
}

void write_discussion(Out& o, const Discussion& d) {
    o.open('{');
    o.key("id").text(d.id);
    o.key("topic").text(d.topic);
    o.key("brief").text(d.brief);
    o.key("owner").text(d.owner);
    o.key("participants").array(d.participants, put_text);
    o.key("max_rounds").number(d.max_rounds);
    o.key("state").text(state_word(d.state));
    o.key("floor").number(d.floor);
    o.key("turns");
    write_discussion_turns(o, d.turns);
    o.key("proposal").number(d.proposal);
    o.key("agreed").array(d.agreed, put_text);
    o.key("seen");
    write_discussion_seen(o, d);
    o.key("nudged").boolean(d.nudged);
    o.key("picked_up").boolean(d.picked_up);
    o.key("asked").boolean(d.asked);
    o.key("skips").number(d.skips);
    o.key("epoch").number(d.epoch);
    o.key("why").text(d.why);
    o.key("conclusion");
    write_discussion_conclusion(o, d.conclusion);
    o.key("started_at").number(d.started_at);
    o.key("ended_at").number(d.ended_at);
    o.close('}');
}

std::string discussion_json_text(const Discussion& d) {
    Out o(false);
    write_discussion(o, d);
    // Every text entered through valid_text or a JSON reader: always valid.
    return std::move(o).take().value_or("null");
}

json::ordered_json discussion_json(const Discussion& d) {
    // Parsing the written text keeps this value and the text form identical, and ordered_json
    // preserves the field order.
    return json::ordered_json::parse(discussion_json_text(d));
}

std::string discussions_file_text(const std::vector<Discussion>& list) {
    Out o(true);
    o.array(list, put_discussion);
    return std::move(o).take().value_or("[]");
}

}  // namespace trelvin::app::discussions
