/*
 * Gives agents reading, writing, name lookup and content search over a shared WorkspaceFs. A call
 * parses its JSON arguments into a small struct, awaits the filesystem and turns the outcome into
 * text, with failures returned as error results. Reading records a file's time in ReadTimes;
 * writing checks that record first and renews it afterwards, so the two tools must be given the
 * same object for the check to cover what was read. The tool classes are private to this source
 * and are reached through the make_ functions, while number_lines is also open to other callers.
 */
#include "tools/files/fs_tools.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "json/schema.hpp"
#include "tools/input.hpp"
#include "util/diff.hpp"

namespace trelvin::tools {
namespace {

using boost::asio::awaitable;
using json::FieldType;
using json::InputSchema;
using json::ordered_json;

constexpr const char* kPathText = "Path relative to the working directory.";

// Schema of a whole number that may be left out. The minimum of 0 lets an offset of 0 through,
// which number_lines then treats as 1.
FieldType optional_count() {
    return FieldType::inline_schema({{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}).optional();
}

// The optionals keep "not given" apart from 0: without a limit number_lines shows up to
// kReadLineCap lines, while a limit of 0 shows none and only says how many there are.
struct ReadFileInput {
    std::string path;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
};
json::ReadResult<void> read_value(const json::Node& node, ReadFileInput& in) {
    return json::read_record(node, "struct ReadFileInput",
                             {json::required("path", in.path), json::optional("offset", in.offset),
                              json::optional("limit", in.limit)});
}

struct WriteFileInput {
    std::string path;
    std::string content;
};
json::ReadResult<void> read_value(const json::Node& node, WriteFileInput& in) {
    return json::read_record(node, "struct WriteFileInput",
                             {json::required("path", in.path), json::required("content", in.content)});
}

struct GlobInput {
    std::string pattern;
};
json::ReadResult<void> read_value(const json::Node& node, GlobInput& in) {
    return json::read_record(node, "struct GlobInput", {json::required("pattern", in.pattern)});
}

struct SearchFilesInput {
    std::string pattern;
};
json::ReadResult<void> read_value(const json::Node& node, SearchFilesInput& in) {
    return json::read_record(node, "struct SearchFilesInput", {json::required("pattern", in.pattern)});
}

// read_file's lines: split at line feeds, one carriage return before a line
// feed dropped with it, no line after a final line feed.
std::vector<std::string_view> text_lines(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
    // "b", a lone line feed gives one empty line, and empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        // The last line has no line feed, so it is kept as it is, even with a carriage return at
        // its end. The break is needed: npos + 1 wraps to 0, so the remove_prefix below would take
        // nothing off and the loop would never end.
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Reads the whole file and lets number_lines cut out the range, so offset and limit shorten the
// answer, not the work on disk.
class ReadFileTool final : public AgentTool {
public:
    ReadFileTool(std::shared_ptr<WorkspaceFs> fs, std::shared_ptr<ReadTimes> times)
        : fs_(std::move(fs)), times_(std::move(times)) {}

    std::string name() const override { return "read_file"; }
    std::string description() const override {
        return "Read a UTF-8 text file from the working directory. Returns line-numbered text. Prefer "
               "reading a "
               "range — pass `offset` (1-based start line) and `limit` — over pulling a whole file; use "
               "search_files to find the line first.";
    }
    ordered_json input_schema() const override {
        return InputSchema("ReadFileInput")
            .field("path", kPathText, FieldType::string())
            .field("offset", "1-based line to start at. Omit to start at the top.", optional_count(), nullptr)
            .field("limit", "Maximum lines to return. Omit for the default cap.", optional_count(), nullptr)
            .build();
    }
    awaitable<ToolOutput> call(ordered_json args, calls::CallContext) override {
        auto input = read_input<ReadFileInput>(args);
        // The error from read_input is already a tool answer and is returned as it stands, unlike
        // the filesystem errors, which error_result has to wrap.
        if (!input) co_return input.error();
        auto text = co_await fs_->read_text(input->path);
        if (!text) co_return error_result(text.error().message());
        // Recorded once the read has succeeded, so a failed read does not count as having seen the
        // file. The time is kept for the whole file even when the agent is shown a few lines.
        co_await record_read_time(*fs_, times_.get(), input->path);
        co_return text_result(number_lines(*text, input->offset, input->limit));
    }

private:
    std::shared_ptr<WorkspaceFs> fs_;
    std::shared_ptr<ReadTimes> times_;
};

// Replaces a whole file. The old contents are read just to build the diff and the `before` value
// in the structured answer; they do not affect what is written.
class WriteFileTool final : public AgentTool {
public:
    WriteFileTool(std::shared_ptr<WorkspaceFs> fs, std::shared_ptr<ReadTimes> times,
                  std::shared_ptr<AuditSink> audit)
        : fs_(std::move(fs)), times_(std::move(times)), audit_(std::move(audit)) {}

    std::string name() const override { return "write_file"; }
    std::string description() const override {
        return "Replace a file's contents in the working directory. Returns a unified diff.";
    }
    ordered_json input_schema() const override {
        return InputSchema("WriteFileInput")
            .field("path", kPathText, FieldType::string())
            .field("content", "Full new contents of the file.", FieldType::string())
            .build();
    }
    awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<WriteFileInput>(args);
        if (!input) co_return input.error();
        const std::string& path = input->path;
        // Has to come before the write, because a refusal must leave the file untouched.
        if (auto stale = co_await check_not_stale(*fs_, times_.get(), path)) co_return std::move(*stale);
        // A file that cannot be read (not there yet) counts as empty.
        auto previous = co_await fs_->read_text(path);
        // With an empty `before`, the diff for a new file shows all its text as added.
        std::string before = previous ? std::move(*previous) : std::string();
        auto written = co_await fs_->write_text(path, input->content);
        if (!written) co_return error_result(written.error().message());
        // Renews the recorded time after the tool's own write, so that a following write is not
        // held back by it.
        co_await record_read_time(*fs_, times_.get(), path);
        if (audit_)
            audit_->append_audit(
                new_held_call(agent_origin(context), fs_->audit_label(), path, "write_file", 1));
        std::string diff = util::diff_texts(util::Diff{path, before, input->content});
        // The comparison comes after the write, so identical contents are still written and
        // logged; the answer then has no structured part.
        if (diff.empty()) co_return text_result(fmt::format("{}: no change", path));
        // Must stay ahead of the next statement, which moves `diff` away.
        ToolOutput out = text_result(diff);
        out.structured =
            ordered_json{{"path", path}, {"diff", std::move(diff)}, {"before", std::move(before)}};
        co_return out;
    }

private:
    std::shared_ptr<WorkspaceFs> fs_;
    std::shared_ptr<ReadTimes> times_;
    std::shared_ptr<AuditSink> audit_;
};

class GlobTool final : public AgentTool {
public:
    explicit GlobTool(std::shared_ptr<WorkspaceFs> fs) : fs_(std::move(fs)) {}

    std::string name() const override { return "glob"; }
    std::string description() const override {
        return "Find files by name or path glob under the working directory — `*.rs`, `src/**/*.test.ts`, "
               "`Dockerfile`. Honors .gitignore. Use this to locate a file; use search_files for contents.";
    }
    ordered_json input_schema() const override {
        return InputSchema("GlobInput")
            .field("pattern",
                   "Glob over workspace-relative paths: `*.rs` finds by name at any depth,\n`src/**/*.rs` "
                   "scopes "
                   "by path. `*`, `**`, `?` supported.",
                   FieldType::string())
            .build();
    }
    awaitable<ToolOutput> call(ordered_json args, calls::CallContext) override {
        auto input = read_input<GlobInput>(args);
        if (!input) co_return input.error();
        auto paths = co_await fs_->glob_paths(input->pattern);
        if (!paths) co_return error_result(paths.error().message());
        // Finding nothing is a normal answer, not an error, so the agent can tell it from a failed
        // lookup.
        if (paths->empty()) co_return text_result("no files match\n");
        std::string text;
        // The cap limits the answer, not the lookup, so the number left out is exact: 620 paths
        // give 500 lines and "… 120 more", while exactly 500 give no closing line.
        std::size_t shown = std::min(paths->size(), kGlobPathCap);
        for (std::size_t i = 0; i < shown; ++i) {
            text += (*paths)[i];
            text += '\n';
        }
        if (paths->size() > kGlobPathCap)
            text += fmt::format("… {} more; narrow the pattern.\n", paths->size() - kGlobPathCap);
        co_return text_result(std::move(text));
    }

private:
    std::shared_ptr<WorkspaceFs> fs_;
};

class SearchFilesTool final : public AgentTool {
public:
    explicit SearchFilesTool(std::shared_ptr<WorkspaceFs> fs) : fs_(std::move(fs)) {}

    std::string name() const override { return "search_files"; }
    std::string description() const override {
        return "Search file contents under the working directory with a regular expression. Honors "
               ".gitignore.";
    }
    ordered_json input_schema() const override {
        return InputSchema("SearchFilesInput")
            .field("pattern", "Regular expression to search for in file contents.", FieldType::string())
            .build();
    }
    awaitable<ToolOutput> call(ordered_json args, calls::CallContext) override {
        auto input = read_input<SearchFilesInput>(args);
        if (!input) co_return input.error();
        auto report = co_await fs_->search_text(input->pattern);
        if (!report) co_return error_result(report.error().message());
        if (report->empty()) co_return text_result("no matches\n");
        // The report goes out as search_text built it; no cap on its length is applied here.
        co_return text_result(std::move(*report));
    }

private:
    std::shared_ptr<WorkspaceFs> fs_;
};

}  // namespace

std::string number_lines(std::string_view text, std::optional<std::uint64_t> offset,
                         std::optional<std::uint64_t> limit) {
    std::vector<std::string_view> lines = text_lines(text);
    const std::uint64_t count = lines.size();
    // Handled first, since the default start of 1 would otherwise be reported as past the end of a
    // file with 0 lines.
    if (count == 0) return "(empty file)\n";
    std::uint64_t start = offset.value_or(1);
    // Keeps start - 1 and lines[n - 1] below from wrapping around.
    if (start == 0) start = 1;
    if (start > count) return fmt::format("(file has {} lines; offset {} is past the end)\n", count, start);
    std::uint64_t take = limit.value_or(kReadLineCap);
    std::uint64_t last = start - 1;
    // Adds without overflow. With offset 2 and the largest possible limit, 1 + limit would wrap to
    // 0 and nothing would be shown; instead `last` stays at the maximum and `end` becomes the line
    // count.
    last = take > std::numeric_limits<std::uint64_t>::max() - last ? std::numeric_limits<std::uint64_t>::max()
                                                                   : last + take;
    const std::uint64_t end = std::min(count, last);
    const std::size_t width = fmt::formatted_size("{}", end);
    std::string out;
    for (std::uint64_t n = start; n <= end; ++n)
        fmt::format_to(std::back_inserter(out), "{:>{}}\t{}\n", n, width, lines[n - 1]);
    // end + 1 is the first line not shown, so an agent that follows the hint neither skips nor
    // repeats a line.
    if (end < count)
        fmt::format_to(std::back_inserter(out), "\n… {} more line(s). Read from offset {} to continue.\n",
                       count - end, end + 1);
    return out;
}

std::shared_ptr<AgentTool> make_read_file_tool(std::shared_ptr<WorkspaceFs> fs,
                                               std::shared_ptr<ReadTimes> times) {
    return std::make_shared<ReadFileTool>(std::move(fs), std::move(times));
}
// `audit` may be null; writes are then made without an audit entry.
std::shared_ptr<AgentTool> make_write_file_tool(std::shared_ptr<WorkspaceFs> fs,
                                                std::shared_ptr<ReadTimes> times,
                                                std::shared_ptr<AuditSink> audit) {
    return std::make_shared<WriteFileTool>(std::move(fs), std::move(times), std::move(audit));
}
std::shared_ptr<AgentTool> make_glob_tool(std::shared_ptr<WorkspaceFs> fs) {
    return std::make_shared<GlobTool>(std::move(fs));
}
std::shared_ptr<AgentTool> make_search_files_tool(std::shared_ptr<WorkspaceFs> fs) {
    return std::make_shared<SearchFilesTool>(std::move(fs));
}

}  // namespace trelvin::tools
