#pragma once
// The read-change-write of a per-space settings file (checks.json,
// cross-review.json): one change at a time in the process, the file written
// whole through a temporary sibling (0666 less the umask), and a file that
// does not read set aside beside itself with a "warning: " line before the
// new table replaces it.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "json/record.hpp"

namespace trelvin::app::review {

// `read` is given the file's JSON when there is a readable file; `next`
// then gives the new content. The system's error text when the write fails.
// Blocking.
std::expected<void, std::string> rewrite_settings_file(
    const std::filesystem::path& path, const std::function<json::ReadResult<void>(const json::Node&)>& read,
    const std::function<std::string()>& next);

// Puts `value` under `group` in the file's table, keeping the other groups;
// `text` writes the table.
template <typename Setting>
std::expected<void, std::string> put_space_setting(
    const std::filesystem::path& path, const std::string& group, Setting value,
    std::string (*text)(const std::map<std::string, Setting>&)) {
    std::map<std::string, Setting> table;
    auto read = [&table](const json::Node& root) -> json::ReadResult<void> {
        auto got = json::get<std::map<std::string, Setting>>(root);
        if (!got) return std::unexpected(std::move(got).error());
        table = std::move(*got);
        return {};
    };
    auto next = [&] {
        table.insert_or_assign(group, std::move(value));
        return text(table);
    };
    return rewrite_settings_file(path, read, next);
}

}  // namespace trelvin::app::review
