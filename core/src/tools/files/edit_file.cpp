// The edit_file tool: replaces one piece of a file found by the matching
// tiers, or every exact occurrence with replace_all.
#include <fmt/format.h>

#include "json/schema.hpp"
#include "tools/files/fs_tools.hpp"
#include "tools/files/matching.hpp"
#include "tools/input.hpp"
#include "util/diff.hpp"

namespace trelvin::tools {
namespace {

using boost::asio::awaitable;
using json::FieldType;
using json::ordered_json;

// The arguments of one edit_file call. replace_all starts as false, the same default the schema
// gives, so a call that leaves it out asks for a single match.
struct EditFileInput {
    std::string path;
    std::string old_string;
    std::string new_string;
    bool replace_all = false;
};
json::ReadResult<void> read_value(const json::Node& node, EditFileInput& in) {
    return json::read_record(
        node, "struct EditFileInput",
        {json::required("path", in.path), json::required("old_string", in.old_string),
         json::required("new_string", in.new_string), json::optional("replace_all", in.replace_all)});
}

// The whole file after the edit, not just the changed piece. `tier` says how the old text was
// found: replace_every sets "exact", find_match supplies its own, and call() adds a warning to the
// answer for anything but "exact".
struct NewText {
    std::string text;
    std::string tier;
};

// Every occurrence, scanning on after the end of each one.
std::optional<NewText> replace_every(const std::string& text, const EditFileInput& in) {
    // `from` is the end of the last replaced piece in the original text. Replacing "aa" by "b" in
    // "aaa" matches at 0, moves `from` to 2, finds nothing more and appends the remaining "a",
    // giving "ba". in.old_string must not be empty: `from` would then never move and the loop
    // would not end. call() refuses that case beforehand.
    std::string out;
    std::size_t from = 0, found = 0;
    for (std::size_t at = text.find(in.old_string); at != std::string::npos;
         at = text.find(in.old_string, from)) {
        out.append(text, from, at - from);
        out += in.new_string;
        // The search goes on in the original text and not in `out`, so a new_string that contains
        // old_string is not replaced again.
        from = at + in.old_string.size();
        ++found;
    }
    // An empty optional means nothing was found, which the caller reports as an error instead of
    // writing an unchanged file.
    if (found == 0) return std::nullopt;
    out.append(text, from, std::string::npos);
    return NewText{std::move(out), "exact"};
}

class EditFileTool final : public AgentTool {
public:
    EditFileTool(std::shared_ptr<WorkspaceFs> fs, std::shared_ptr<ReadTimes> times,
                 std::shared_ptr<AuditSink> audit)
        : fs_(std::move(fs)), times_(std::move(times)), audit_(std::move(audit)) {}

    std::string name() const override { return "edit_file"; }
    std::string description() const override {
        return "Replace an exact piece of text in a file, leaving the rest untouched. Prefer this over "
               "write_file "
               "for changing an existing file. `old_string` must match exactly, including indentation, and "
               "must "
               "appear exactly once unless replace_all is true. Returns a unified diff.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("EditFileInput")
            .field("path", "Path relative to the working directory.", FieldType::string())
            .field("old_string", "The exact text to replace, including its indentation.", FieldType::string())
            .field("new_string", "What to put in its place.", FieldType::string())
            .field("replace_all", "Replace every occurrence instead of requiring exactly one.",
                   FieldType::boolean(), false)
            .build();
    }

    // Nothing is written until the input, the stale check, the read and the match have all
    // succeeded, so each early error return leaves the file as it was.
    awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<EditFileInput>(args);
        if (!input) co_return input.error();
        const EditFileInput& in = *input;
        const std::string& path = in.path;
        if (in.old_string == in.new_string) co_return error_result("old_string and new_string are identical");
        // The empty text occurs between every two characters: replacing all of
        // them would scatter new_string through the file.
        if (in.old_string.empty() && in.replace_all)
            co_return error_result(fmt::format(
                "{}: old_string is empty. Give the exact text to replace, including its indentation.", path));
        if (auto stale = co_await check_not_stale(*fs_, times_.get(), path)) co_return std::move(*stale);
        auto read = co_await fs_->read_text(path);
        if (!read) co_return error_result(read.error().message());
        // `before` refers into `read`, which lives as long as the coroutine, so the old text is
        // still there for the diff after the write.
        const std::string& before = *read;

        NewText next;
        if (in.replace_all) {
            auto replaced = replace_every(before, in);
            if (!replaced)
                co_return error_result(fmt::format(
                    "{}: old_string was not found. It must match exactly, including indentation.", path));
            next = std::move(*replaced);
        } else {
            // An empty old_string without replace_all does reach find_match. Of the three
            // outcomes, just EditMatch leads to a write; the other two tell the agent how to
            // correct its call.
            MatchOutcome outcome = find_match(before, in.old_string);
            if (std::holds_alternative<NoMatch>(outcome))
                co_return error_result(
                    fmt::format("{}: old_string was not found, even allowing for indentation and "
                                "whitespace. Read the file and copy the text exactly.",
                                path));
            if (auto* several = std::get_if<SeveralMatches>(&outcome))
                co_return error_result(
                    fmt::format("{}: old_string matches {} places. Include more surrounding "
                                "context so it matches one, or set replace_all.",
                                path, several->count));
            const EditMatch& m = std::get<EditMatch>(outcome);
            // start and end are byte offsets into `before`, with end just past the match. For
            // "ab123cd" with start 2 and end 5, "ab" and "cd" are kept around the reindented new
            // text.
            next.text =
                before.substr(0, m.start) + reindent(in.new_string, m.extra_indent) + before.substr(m.end);
            next.tier = m.tier;
        }

        auto written = co_await fs_->write_text(path, next.text);
        if (!written) co_return error_result(written.error().message());
        // This has to follow the write: the tool's own change gives the file a new time, and with
        // the old one still recorded the next edit could be refused as stale.
        co_await record_read_time(*fs_, times_.get(), path);
        // Reached after a successful write, so failed edits leave no entry here. A null sink turns
        // the logging off.
        if (audit_)
            audit_->append_audit(
                new_held_call(agent_origin(context), fs_->audit_label(), path, "edit_file", 1));
        std::string diff = util::diff_texts(util::Diff{path, before, next.text});
        // The answer takes its copy of the diff before the string is moved into out.structured
        // below; the other way round its text would be empty.
        ToolOutput out = text_result(
            next.tier == "exact" ? diff
                                 : fmt::format("(matched ignoring {}; check the diff)\n{}", next.tier, diff));
        out.structured = ordered_json{{"path", path}, {"diff", std::move(diff)}, {"before", before}};
        co_return out;
    }

private:
    std::shared_ptr<WorkspaceFs> fs_;
    // Shared, so that a time recorded by another file tool holding the same object counts here
    // too.
    std::shared_ptr<ReadTimes> times_;
    std::shared_ptr<AuditSink> audit_;
};

}  // namespace

std::shared_ptr<AgentTool> make_edit_file_tool(std::shared_ptr<WorkspaceFs> fs,
                                               std::shared_ptr<ReadTimes> times,
                                               std::shared_ptr<AuditSink> audit) {
    return std::make_shared<EditFileTool>(std::move(fs), std::move(times), std::move(audit));
}

}  // namespace trelvin::tools
