#pragma once
// Reading the application's state files (tabs.json, discussions.json …) at
// start. A missing file is an empty state. A file that is there but cannot
// be read, or does not read as its records, is set aside beside itself with
// a "warning: " line, so the next save cannot overwrite what it held; the
// person is told of it once in the window too.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/record.hpp"
#include "util/fs.hpp"

namespace trelvin::app::sessions {

// The stores keep their files within this size.
inline constexpr std::size_t kMaxStateFileBytes = util::kMaxStateFileBytes;
// What the reader takes: more than the stores write, so that a file grown
// past their bound (by an older version, or a store without trimming) is
// still read whole rather than dropped; bounded all the same.
inline constexpr std::size_t kMaxReadStateFileBytes = std::size_t{256} << 20;

// The "warning: " line and the notice for a state file that could not be
// read as `why`, with the file set aside; false when it could not be moved.
bool set_aside_with_warning(const std::filesystem::path& path, const std::string& why);
// The same words for a fault that is repaired in place, the file kept:
// "warning: <path>: <what>", and the notice.
void warn_state_file(const std::filesystem::path& path, const std::string& what);
// The same, only while nothing was said of the file yet in this run: for a
// file read at every use.
void warn_state_file_once(const std::filesystem::path& path, const std::string& what);

// Reads the file and hands its JSON (read with a repeated key keeping the
// later value, for the records to refuse where they must) to `read`. None
// when the file is missing, or was set aside.
std::optional<json::Document> read_state_file(
    const std::filesystem::path& path, const std::function<json::ReadResult<void>(const json::Node&)>& read);

// The same, `stream` first trying the text straight (json::stream_text):
// when it reads the whole text, no value tree is built; when it refuses,
// the text is read through `read` as above, with the same set-aside and
// "warning: " line, so a faulty file fares exactly as there.
void read_state_file_streamed(const std::filesystem::path& path,
                              const std::function<bool(std::string_view)>& stream,
                              const std::function<json::ReadResult<void>(const json::Node&)>& read);

// The records of a file read one by one, those refused left out: how many
// were read and refused, and the first refusal.
struct RecordTally {
    std::size_t count = 0;
    std::size_t left_out = 0;
    std::string first_fault;
    // Reads one record; a refusal is counted rather than failing the file.
    void take(const json::Node& record,
              const std::function<json::ReadResult<void>(const json::Node&)>& read_one);
    // Each element of an array; what is not an array is refused.
    json::ReadResult<void> take_each(
        const json::Node& list, const std::function<json::ReadResult<void>(const json::Node&)>& read_one);
};

// Puts right, after the read, what the records hold but the rules never
// make; gives what it changed, in words.
using Repair = std::function<std::vector<std::string>()>;

// read_state_file for a file whose lists of records keep their good records:
// `read` reads them through the tally, then `repair` runs. When a record was
// left out or a value repaired, the file is kept with one "warning: " line
// saying what (said once while its text is the same), and a copy of the
// file as it was beside it when records were left out.
std::optional<json::Document> read_state_file_keeping(
    const std::filesystem::path& path,
    const std::function<json::ReadResult<void>(const json::Node&, RecordTally&)>& read,
    const Repair& repair = {});

// A file whose JSON is an array of records: each element goes to `read_one`
// in file order. An element it refuses is left out and the others kept,
// with one "warning: " line naming what was left out and a copy of the file
// as it was kept beside it. A file that is not an array is set aside whole.
void read_state_items(const std::filesystem::path& path,
                      const std::function<json::ReadResult<void>(const json::Node&)>& read_one,
                      const Repair& repair = {});

// The records of a file's text that is a JSON array, for a store that
// reads its file at every use: an element `read_one` refuses is left out
// and the others read, said once while the text is the same (one
// "warning: " line and the notice, with a copy of the file as it was kept
// beside it). What is not a JSON array gives why.
std::expected<void, std::string> read_items_of_text(
    const std::filesystem::path& path, std::string_view text,
    const std::function<json::ReadResult<void>(const json::Node&)>& read_one);

// The same as T, in file order.
template <typename T>
std::expected<std::vector<T>, std::string> items_of_text(const std::filesystem::path& path,
                                                         std::string_view text) {
    std::vector<T> items;
    auto read = read_items_of_text(path, text, [&](const json::Node& node) -> json::ReadResult<void> {
        auto one = json::get<T>(node);
        if (!one) return std::unexpected(std::move(one).error());
        items.push_back(std::move(*one));
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return items;
}

// The file's JSON array, each element read as T, in file order (tabs.json,
// discussions.json), then `repair` on them; empty when the file is missing
// or was set aside.
template <typename T>
std::vector<T> load_stored_items(
    const std::filesystem::path& path,
    const std::function<std::vector<std::string>(std::vector<T>&)>& repair = {}) {
    std::vector<T> items;
    read_state_items(
        path,
        [&](const json::Node& node) -> json::ReadResult<void> {
            auto read = json::get<T>(node);
            if (!read) return std::unexpected(std::move(read).error());
            items.push_back(std::move(*read));
            return {};
        },
        repair ? Repair([&] { return repair(items); }) : Repair());
    return items;
}

}  // namespace trelvin::app::sessions
