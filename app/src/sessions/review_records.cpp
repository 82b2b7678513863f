#include "sessions/review_records.hpp"

#include <array>
#include <string_view>

#include "json/record.hpp"
#include "sessions/stored_records.hpp"

namespace trelvin::app::sessions {

namespace {
constexpr std::array<std::string_view, 7> kCommentStates = {"pending",  "sent",     "addressed", "question",
                                                            "wont_fix", "no_reply", "resolved"};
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

json::ReadResult<void> read_value(const json::Node& node, Anchor& out) {
    return json::read_record(
        node, "struct Anchor",
        {json::required("path", out.path), json::optional("side", out.side), json::required("line", out.line),
         json::optional("end", out.end), json::optional("code", out.code),
         json::optional("file_level", out.file_level), json::optional("at", out.at)});
}

json::ReadResult<void> read_value(const json::Node& node, Entry& out) {
    return json::read_record(
        node, "struct Entry",
        {json::required("by", out.by), json::required("text", out.text), json::required("at", out.at),
         json::optional("round", out.round), json::optional("reply", out.reply)});
}

json::ReadResult<void> read_value(const json::Node& node, Comment& out) {
    return json::read_record(
        node, "struct Comment",
        {json::required("id", out.id), json::required("anchor", out.anchor),
         json::required("thread", out.thread), json::required("state", out.state),
         json::optional("outdated", out.outdated), json::optional("resolved_in", out.resolved_in),
         json::optional("round", out.round), json::optional("before", out.before)});
}

json::ReadResult<void> read_value(const json::Node& node, Round& out) {
    return json::read_record(
        node, "struct Round",
        {json::required("n", out.n), json::required("sent_at", out.sent_at), json::required("tree", out.tree),
         json::required("note", out.note), json::required("comments", out.comments),
         json::optional("ended_at", out.ended_at), json::required("files_changed", out.files_changed),
         json::optional("bridge", out.bridge)});
}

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
