/*
 * Reads and writes the records of a code review as JSON. Each record has one field table, used
 * both by the reader over parsed nodes and by the one over a cursor, so the two accept the same
 * keys. Writing goes the other way in a single pass: write_review_record walks the review and
 * appends text, with the key order set by the write functions. The word lists serve both
 * directions, which ties their order to the enums. A new field needs its entry in the table and
 * its line in the matching write function.
 */
#include "sessions/review_records.hpp"

#include <array>
#include <string_view>

#include "json/record.hpp"
#include "json/record_writer.hpp"
#include "sessions/stored_records.hpp"

namespace trelvin::app::sessions {

namespace {
// The position of a word is the value of its enumerator: WontFix is 4, and the word at index 4 is
// "wont_fix". A new state must go in at the same place in both, or stored words change their
// meaning.
constexpr std::array<std::string_view, 7> kCommentStates = {"pending",  "sent",     "addressed", "question",
                                                            "wont_fix", "no_reply", "resolved"};
// A list of its own, not a part of the one above: "wont_fix" is 1 here and 4 there, so a Reply
// cannot be cast to a CommentState.
constexpr std::array<std::string_view, 3> kReplies = {"fixed", "wont_fix", "question"};
constexpr std::array<std::string_view, 2> kAuthors = {"person", "agent"};
constexpr std::array<std::string_view, 2> kSides = {"old", "new"};
}  // namespace

json::ReadResult<void> read_value(const json::Node& node, CommentState& out) {
    return read_enum(node, kCommentStates, out);
}
json::ReadResult<void> read_value(const json::Node& node, Reply& out) {
    return read_enum(node, kReplies, out);
}
json::ReadResult<void> read_value(const json::Node& node, Author& out) {
    return read_enum(node, kAuthors, out);
}
json::ReadResult<void> read_value(const json::Node& node, Side& out) { return read_enum(node, kSides, out); }

namespace {

// Each record's fields, for both the Node and the streamed read.
auto anchor_fields(Anchor& out) {
    // The fields are bound to members of out, so the array must be used while out lives; the
    // callers pass it straight into the read. std::array deduces its length from the list, so
    // adding a field needs no count.
    return std::array{json::required("path", out.path), json::optional("side", out.side),
                      json::required("line", out.line), json::optional("end", out.end),
                      json::optional("code", out.code), json::optional("file_level", out.file_level),
                      json::optional("at", out.at)};
}

auto entry_fields(Entry& out) {
    // "reply" has to stay optional, because write_entry leaves the key out for a message without
    // one.
    return std::array{json::required("by", out.by), json::required("text", out.text),
                      json::required("at", out.at), json::optional("round", out.round),
                      json::optional("reply", out.reply)};
}

auto comment_fields(Comment& out) {
    // "before" has to stay optional too, as write_comment omits it when unset. The order differs
    // from the one written, which does no harm since keys are matched by name.
    return std::array{json::required("id", out.id),
                      json::required("anchor", out.anchor),
                      json::required("thread", out.thread),
                      json::required("state", out.state),
                      json::optional("outdated", out.outdated),
                      json::optional("resolved_in", out.resolved_in),
                      json::optional("round", out.round),
                      json::optional("before", out.before)};
}

auto round_fields(Round& out) {
    return std::array{json::required("n", out.n),
                      json::required("sent_at", out.sent_at),
                      json::required("tree", out.tree),
                      json::required("note", out.note),
                      json::required("comments", out.comments),
                      json::optional("ended_at", out.ended_at),
                      json::required("files_changed", out.files_changed),
                      json::optional("bridge", out.bridge)};
}

auto review_fields(Review& out) {
    // "unsent" is the key that write_review_record may omit; "queued" and "root" are written as
    // null when absent.
    return std::array{json::required("rounds", out.rounds),   json::required("comments", out.comments),
                      json::required("next_id", out.next_id), json::optional("queued", out.queued),
                      json::optional("unsent", out.unsent),   json::optional("root", out.root)};
}

}  // namespace

// The stream readers give only a bool, where the read_value overloads return the error itself. The
// overload for a nested value is picked by the member's type, so each type used in a field table
// needs one of both kinds.
bool stream_value(json::Cursor& cursor, CommentState& out) {
    return stream_enum(cursor, kCommentStates, out);
}
bool stream_value(json::Cursor& cursor, Reply& out) { return stream_enum(cursor, kReplies, out); }
bool stream_value(json::Cursor& cursor, Author& out) { return stream_enum(cursor, kAuthors, out); }
bool stream_value(json::Cursor& cursor, Side& out) { return stream_enum(cursor, kSides, out); }

json::ReadResult<void> read_value(const json::Node& node, Anchor& out) {
    return json::read_record(node, "struct Anchor", anchor_fields(out));
}
json::ReadResult<void> read_value(const json::Node& node, Entry& out) {
    return json::read_record(node, "struct Entry", entry_fields(out));
}
json::ReadResult<void> read_value(const json::Node& node, Comment& out) {
    return json::read_record(node, "struct Comment", comment_fields(out));
}
json::ReadResult<void> read_value(const json::Node& node, Round& out) {
    return json::read_record(node, "struct Round", round_fields(out));
}
// Reads the whole tree: the rounds and comments lists lead to the overloads above, and each
// comment to its anchor and thread. A failure in a nested record fails the review.
json::ReadResult<void> read_value(const json::Node& node, Review& out) {
    return json::read_record(node, "struct Review", review_fields(out));
}

bool stream_value(json::Cursor& cursor, Anchor& out) {
    return json::stream_record(cursor, anchor_fields(out));
}
bool stream_value(json::Cursor& cursor, Entry& out) { return json::stream_record(cursor, entry_fields(out)); }
bool stream_value(json::Cursor& cursor, Comment& out) {
    return json::stream_record(cursor, comment_fields(out));
}
bool stream_value(json::Cursor& cursor, Round& out) { return json::stream_record(cursor, round_fields(out)); }
bool stream_value(json::Cursor& cursor, Review& out) {
    return json::stream_record(cursor, review_fields(out));
}

// The index is not checked, so state must be one of the enumerators. The view points at static
// text and stays valid after the call.
std::string_view comment_state_name(CommentState state) {
    return kCommentStates[static_cast<std::size_t>(state)];
}
std::string_view reply_name(Reply reply) { return kReplies[static_cast<std::size_t>(reply)]; }

namespace {

using Out = json::RecordWriter;

void write_anchor(Out& o, const Anchor& a) {
    o.open('{');
    o.key("path").text(a.path);
    o.key("side").text(kSides[static_cast<std::size_t>(a.side)]);
    o.key("line").number(a.line);
    // "end" is optional and is written as null for a comment on a single line, so the key is there
    // either way.
    o.key("end").number(a.end);
    o.key("code").text(a.code);
    o.key("file_level").boolean(a.file_level);
    o.key("at").text(a.at);
    o.close('}');
}

void write_entry(Out& o, const Entry& e) {
    o.open('{');
    o.key("by").text(kAuthors[static_cast<std::size_t>(e.by)]);
    o.key("text").text(e.text);
    o.key("at").number(e.at);
    o.key("round").number(e.round);
    // Unlike "round", which becomes null when absent, this key is left out altogether.
    if (e.reply) o.key("reply").text(reply_name(*e.reply));
    o.close('}');
}

void write_comment(Out& o, const Comment& c) {
    o.open('{');
    o.key("id").text(c.id);
    // The key waits for its value, so write_anchor must come directly after it.
    o.key("anchor");
    write_anchor(o, c.anchor);
    o.key("thread").array(c.thread, write_entry);
    o.key("state").text(comment_state_name(c.state));
    o.key("outdated").boolean(c.outdated);
    o.key("round").number(c.round);
    o.key("resolved_in").number(c.resolved_in);
    if (c.before) o.key("before").text(comment_state_name(*c.before));
    o.close('}');
}

void write_round(Out& o, const Round& r) {
    o.open('{');
    o.key("n").number(r.n);
    o.key("sent_at").number(r.sent_at);
    o.key("tree").text(r.tree);
    o.key("note").text(r.note);
    // The list holds comment ids, not comments; the lambda gives the element writer the shape that
    // array calls, with the writer first and the item second.
    o.key("comments").array(r.comments, [](Out& out, const std::string& id) { out.text(id); });
    o.key("ended_at").number(r.ended_at);
    o.key("files_changed").number(r.files_changed);
    o.key("bridge").boolean(r.bridge);
    o.close('}');
}

}  // namespace

bool write_review_record(const Review& review, std::string& out) {
    // Taken before the move below, after which the size of out can no longer be relied on.
    const std::size_t before = out.size();
    Out o(false, std::move(out));
    o.open('{');
    o.key("rounds").array(review.rounds, write_round);
    o.key("comments").array(review.comments, write_comment);
    o.key("next_id").number(review.next_id);
    o.key("queued").text(review.queued);
    if (review.unsent) o.key("unsent").text(*review.unsent);
    o.key("root").text(review.root);
    o.close('}');
    // Asked once at the end, so a bad text does not stop the walk, and asked before release gives
    // the buffer away.
    const bool valid = o.valid();
    out = std::move(o).release();
    // Cuts off this record and keeps what the caller had: if out held 10 bytes on entry, it holds
    // the same 10 again.
    if (!valid) out.resize(before);
    return valid;
}

// Goes through the text and parses it back, so the key order and the omitted keys are settled in
// one place, at the cost of a second pass. The ordered type keeps the keys as written.
json::ordered_json review_record_json(const Review& review) {
    std::string text;
    if (!write_review_record(review, text)) return nullptr;
    return json::ordered_json::parse(text);
}

// Despite the singular name this takes the whole array of comments, as the next two take whole
// arrays of rounds and entries.
json::ReadResult<std::vector<Comment>> read_review_comment(const json::Node& node) {
    return json::get<std::vector<Comment>>(node);
}
json::ReadResult<std::vector<Round>> read_review_round(const json::Node& node) {
    return json::get<std::vector<Round>>(node);
}
json::ReadResult<std::vector<Entry>> read_comment_thread(const json::Node& node) {
    return json::get<std::vector<Entry>>(node);
}
json::ReadResult<Anchor> read_anchor(const json::Node& node) { return json::get<Anchor>(node); }

}  // namespace trelvin::app::sessions
