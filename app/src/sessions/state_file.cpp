/*
 * Reads JSON state files from disk or from text already in memory, and reports what could not be
 * used. The path readers share two steps: read_text fetches the bytes, then read_document_of
 * parses them and passes the root to the caller's callback; a failure in either ends in
 * set_aside_with_warning. The record-keeping readers add a RecordTally, which counts refusals
 * without failing the file, and say_left_out, which reports them and copies the original text.
 * read_items_of_text returns a parse failure to its caller instead of moving the file.
 */
#include "sessions/state_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "json/reader.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"

namespace trelvin::app::sessions {

namespace {

// Where a copy of a file repaired in place goes: beside it, under the name a
// set-aside file takes, never replacing an older one.
std::optional<std::filesystem::path> keep_copy(const std::filesystem::path& path, std::string_view text) {
    // One timestamp serves all eight tries, so names differ only in the suffix: for 1700 they run
    // .unreadable-1700, .unreadable-1700-1 and so on to .unreadable-1700-7.
    const std::int64_t ms = util::now_ms();
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::filesystem::path copy = path;
        copy +=
            attempt == 0 ? fmt::format(".unreadable-{}", ms) : fmt::format(".unreadable-{}-{}", ms, attempt);
        std::error_code ec;
        // symlink_status looks at the name itself, so a dangling link counts as taken too. A
        // failed write ends the search without trying another name.
        if (std::filesystem::exists(std::filesystem::symlink_status(copy, ec))) continue;
        if (util::write_atomic_with_mode(copy, text, 0600)) return copy;
        return std::nullopt;
    }
    return std::nullopt;
}

// A file read twice in a run (the start reads tabs.json for its SSH hosts,
// then for the tabs) is said and copied once while its text is the same.
bool first_time_said(const std::filesystem::path& path, std::string_view text) {
    static std::mutex lock;
    static std::set<std::string> said;
    // The set lasts as long as the process and is shared by its threads, hence the lock. insert
    // gives true just for a new key, so a file whose size changed is announced again.
    std::lock_guard guard(lock);
    return said
        .insert(fmt::format("{}:{}:{}", path.string(), text.size(), std::hash<std::string_view>{}(text)))
        .second;
}

void say(const std::filesystem::path& path, const std::string& line, const std::string& told) {
    std::fputs(line.c_str(), stderr);
    util::tell_person("state-file:" + path.string(), told, path.string());
}

// The one "warning: " line and notice for records left out or values
// repaired, once while the text is the same.
void say_left_out(const std::filesystem::path& path, std::string_view text, const RecordTally& tally,
                  const std::vector<std::string>& repairs) {
    // The order of the tests matters: first_time_said records the text as it answers, so a reading
    // with nothing to report must not reach it. Returning here also skips keep_copy, so a faulty
    // file read at every use does not gather a new copy each time.
    if ((tally.left_out == 0 && repairs.empty()) || !first_time_said(path, text)) return;
    std::string what;
    if (tally.left_out > 0) {
        auto copy = keep_copy(path, text);
        what = fmt::format(
            "{} of its {} records could not be read and were left out ({}); the others are kept{}",
            tally.left_out, tally.count, tally.first_fault,
            copy ? fmt::format(", and the file as it was is kept as {}", copy->string()) : std::string());
    }
    if (!repairs.empty()) {
        std::string repaired;
        for (const std::string& r : repairs) repaired += (repaired.empty() ? "" : "; ") + r;
        what += (what.empty() ? "" : "; ") + repaired + " (repaired; the rest is kept)";
    }
    warn_state_file(path, what);
}

// The file's text; none when it is missing or was set aside.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = util::read_regular_file(path, kMaxReadStateFileBytes);
    if (text) return std::move(*text);
    // Only ENOENT passes silently as an empty state; another failure moves the file away before a
    // later save can replace it.
    if (text.error().kind() != CoreError::Kind::Io || text.error().io_error().errnum != ENOENT)
        set_aside_with_warning(path, text.error().message());
    return std::nullopt;
}

std::optional<json::Document> read_document_of(
    const std::filesystem::path& path, std::string_view text,
    const std::function<json::ReadResult<void>(const json::Node&)>& read) {
    auto doc = json::read_document(text, {json::Duplicates::KeepLast});
    if (!doc) {
        set_aside_with_warning(path, doc.error().message());
        return std::nullopt;
    }
    // Text can be valid JSON and still be refused here, for instance when the root is not the type
    // `read` expects.
    if (auto ok = read(doc->root()); !ok) {
        set_aside_with_warning(path, ok.error().message());
        return std::nullopt;
    }
    return std::move(*doc);
}

}  // namespace

// The move comes first because both messages depend on its outcome. The stderr line gives full
// paths and, after a failed move, its reason; the notice gives bare file names.
bool set_aside_with_warning(const std::filesystem::path& path, const std::string& why) {
    auto aside = util::set_aside(path);
    std::string line = aside ? fmt::format("warning: {} could not be read ({}); kept as {}\n", path.string(),
                                           why, aside->string())
                             : fmt::format("warning: {} could not be read ({}) nor set aside ({})\n",
                                           path.string(), why, aside.error().message());
    std::string told = aside ? fmt::format(
                                   "{} could not be read ({}), so it was set aside as {} and its "
                                   "contents are not in use.",
                                   path.filename().string(), why, aside->filename().string())
                             : fmt::format("{} could not be read ({}), so its contents are not in use.",
                                           path.filename().string(), why);
    say(path, line, told);
    return aside.has_value();
}

void warn_state_file(const std::filesystem::path& path, const std::string& what) {
    say(path, fmt::format("warning: {}: {}\n", path.string(), what),
        fmt::format("{}: {}", path.filename().string(), what));
}

void warn_state_file_once(const std::filesystem::path& path, const std::string& what) {
    // The stderr line follows only when tell_person returns true. The key is the one say uses, so
    // the notices of a file share one subject.
    if (util::tell_person("state-file:" + path.string(), fmt::format("{}: {}", path.filename().string(), what),
                          path.string()))
        std::fputs(fmt::format("warning: {}: {}\n", path.string(), what).c_str(), stderr);
}

std::optional<json::Document> read_state_file(
    const std::filesystem::path& path, const std::function<json::ReadResult<void>(const json::Node&)>& read) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    return read_document_of(path, *text, read);
}

void read_state_file_streamed(const std::filesystem::path& path,
                              const std::function<bool(std::string_view)>& stream,
                              const std::function<json::ReadResult<void>(const json::Node&)>& read) {
    auto text = read_text(path);
    // Nothing here undoes what a refusing `stream` has already stored, so `read` has to replace it
    // rather than add to it.
    if (!text || stream(*text)) return;
    (void)read_document_of(path, *text, read);
}

void RecordTally::take(const json::Node& record,
                       const std::function<json::ReadResult<void>(const json::Node&)>& read_one) {
    ++count;
    // The count is raised first, so records are numbered from 1, and the post-increment lets only
    // the first refusal set first_fault. With three records of which the second and third are
    // refused, count is 3, left_out is 2 and first_fault names record 2.
    if (auto ok = read_one(record); !ok && left_out++ == 0)
        first_fault = fmt::format("record {}: {}", count, ok.error().message());
}

json::ReadResult<void> RecordTally::take_each(
    const json::Node& list, const std::function<json::ReadResult<void>(const json::Node&)>& read_one) {
    // This is the only failure returned; refused elements show in the tally alone. A tally passed
    // over several lists keeps counting, so record numbers then run on from one list to the next.
    if (!list->is_array()) return std::unexpected(list.invalid_type("a sequence"));
    for (const json::Node element : list.elements()) take(element, read_one);
    return {};
}

std::optional<json::Document> read_state_file_keeping(
    const std::filesystem::path& path,
    const std::function<json::ReadResult<void>(const json::Node&, RecordTally&)>& read,
    const Repair& repair) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    RecordTally tally;
    auto doc = read_document_of(path, *text, [&](const json::Node& root) { return read(root, tally); });
    if (!doc) return doc;
    // The repair runs only once the document was accepted, and before the report, so that left-out
    // records and repaired values share one warning.
    const std::vector<std::string> repairs = repair ? repair() : std::vector<std::string>{};
    say_left_out(path, *text, tally, repairs);
    return doc;
}

std::expected<void, std::string> read_items_of_text(
    const std::filesystem::path& path, std::string_view text,
    const std::function<json::ReadResult<void>(const json::Node&)>& read_one) {
    auto doc = json::read_document(text, {json::Duplicates::KeepLast});
    if (!doc) return std::unexpected(doc.error().message());
    RecordTally tally;
    // An `ok` result can still hide refused elements; say_left_out reports those from the tally.
    if (auto ok = tally.take_each(doc->root(), read_one); !ok) return std::unexpected(ok.error().message());
    say_left_out(path, text, tally, {});
    return {};
}

void read_state_items(
const std::filesystem::path& path,
                      const std::function<json::ReadResult<void>(const json::Node&)>& read_one,
                      const Repair& repair) {
    (void)read_state_file_keeping(
        path, [&](const json::Node& root, RecordTally& tally) { return tally.take_each(root, read_one); },
        repair);
}

}  // namespace trelvin::app::sessions
