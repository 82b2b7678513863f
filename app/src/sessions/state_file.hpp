#pragma once
// Reading the application's state files (tabs.json, discussions.json …) at
// start. A missing file is an empty state. A file that is there but cannot
// be read, or does not read as its records, is set aside beside itself with
// a "warning: " line, so the next save cannot overwrite what it held.
#include <cstddef>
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

// State files larger than this are refused (and set aside).
inline constexpr std::size_t kMaxStateFileBytes = util::kMaxStateFileBytes;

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

// The file's JSON array, each element read as T, in file order (tabs.json,
// discussions.json); empty when the file is missing or was set aside.
template <typename T>
std::vector<T> load_stored_items(const std::filesystem::path& path) {
    std::vector<T> items;
    read_state_file(path, [&](const json::Node& root) -> json::ReadResult<void> {
        auto read = json::get<std::vector<T>>(root);
        if (!read) return std::unexpected(std::move(read).error());
        items = std::move(*read);
        return {};
    });
    return items;
}

}  // namespace trelvin::app::sessions
