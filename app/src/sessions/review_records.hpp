#pragma once
// The review records nested in reviews.json, read strictly: keys in any
// order, unknown keys skipped, a known key twice or a required key missing
// fails the record (and with it the file), absent optional keys take fixed
// defaults, integers must fit their width and words are one of their list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.hpp"
#include "json/document.hpp"
#include "json/read_error.hpp"

namespace trelvin::app::sessions {

enum class CommentState : std::uint8_t { Pending, Sent, Addressed, Question, WontFix, NoReply, Resolved };
enum class Reply : std::uint8_t { Fixed, WontFix, Question };
enum class Author : std::uint8_t { Person, Agent };
enum class Side : std::uint8_t { Old, New };

// Where a comment points.
struct Anchor {
    std::string path;
    Side side = Side::New;
    std::uint32_t line = 0;
    std::optional<std::uint32_t> end;  // last line of a range
    std::string code;
    bool file_level = false;
    std::string at;
    bool operator==(const Anchor&) const = default;
};

// One message in a comment's thread.
struct Entry {
    Author by = Author::Person;
    std::string text;
    std::int64_t at = 0;
    std::optional<std::uint32_t> round;
    std::optional<Reply> reply;
    bool operator==(const Entry&) const = default;
};

struct Comment {
    std::string id;
    Anchor anchor;
    std::vector<Entry> thread;
    CommentState state = CommentState::Pending;
    bool outdated = false;
    std::optional<std::uint32_t> resolved_in;
    std::optional<std::uint32_t> round;
    std::optional<CommentState> before;
    bool operator==(const Comment&) const = default;
};

// One sent review round.
struct Round {
    std::uint32_t n = 0;
    std::int64_t sent_at = 0;
    std::string tree;
    std::string note;
    std::vector<std::string> comments;
    std::optional<std::int64_t> ended_at;
    std::uint32_t files_changed = 0;
    bool bridge = true;
    bool operator==(const Round&) const = default;
};

// A person's code review of one chat's changes.
struct Review {
    std::vector<Round> rounds;
    std::vector<Comment> comments;
    std::uint32_t next_id = 0;          // the last comment number handed out
    std::optional<std::string> queued;  // the note of a round waiting for the turn to end
    std::optional<std::string> unsent;  // the note of a withdrawn round
    std::optional<std::string> root;    // the work tree holding the snapshot refs
    bool operator==(const Review&) const = default;
};

json::ReadResult<void> read_value(const json::Node& node, CommentState& out);
json::ReadResult<void> read_value(const json::Node& node, Reply& out);
json::ReadResult<void> read_value(const json::Node& node, Author& out);
json::ReadResult<void> read_value(const json::Node& node, Side& out);
json::ReadResult<void> read_value(const json::Node& node, Anchor& out);
json::ReadResult<void> read_value(const json::Node& node, Entry& out);
json::ReadResult<void> read_value(const json::Node& node, Comment& out);
json::ReadResult<void> read_value(const json::Node& node, Round& out);
json::ReadResult<void> read_value(const json::Node& node, Review& out);

// The same records straight from the text (json::stream_record): how
// reviews.json is loaded at start.
bool stream_value(json::Cursor& cursor, CommentState& out);
bool stream_value(json::Cursor& cursor, Reply& out);
bool stream_value(json::Cursor& cursor, Author& out);
bool stream_value(json::Cursor& cursor, Side& out);
bool stream_value(json::Cursor& cursor, Anchor& out);
bool stream_value(json::Cursor& cursor, Entry& out);
bool stream_value(json::Cursor& cursor, Comment& out);
bool stream_value(json::Cursor& cursor, Round& out);
bool stream_value(json::Cursor& cursor, Review& out);

// The words as reviews.json, the review event and the reply tool write them.
std::string_view comment_state_name(CommentState state);
std::string_view reply_name(Reply reply);

// Appends the compact JSON form of reviews.json and the review event: fixed
// key order, absent `unsent`, `before` and `reply` left out, other absent
// values null. False (nothing appended) for a text that is not UTF-8.
bool write_review_record(const Review& review, std::string& out);
// The same form as a value (null for a review that cannot be written).
json::ordered_json review_record_json(const Review& review);

// A Review's "comments" and "rounds"; a Comment's "thread" and "anchor".
json::ReadResult<std::vector<Comment>> read_review_comment(const json::Node& node);
json::ReadResult<std::vector<Round>> read_review_round(const json::Node& node);
json::ReadResult<std::vector<Entry>> read_comment_thread(const json::Node& node);
json::ReadResult<Anchor> read_anchor(const json::Node& node);

}  // namespace trelvin::app::sessions
