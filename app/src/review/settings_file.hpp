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

// Each group of the file's table to `read_one`; a group whose setting does
// not read is left out. A file that does not read, or a group left out, is
// said once in the run (a "warning: " line and the notice): the defaults
// stand for them. Blocking.
void read_settings_table(
    const std::filesystem::path& path,
    const std::function<json::ReadResult<void>(const std::string&, const json::Node&)>& read_one);

// The read of rewrite_settings_file that keeps the good groups.
json::ReadResult<void> read_groups_of(
    const json::Node& root,
    const std::function<json::ReadResult<void>(const std::string&, const json::Node&)>& read_one);

template <typename Setting>
std::map<std::string, Setting> load_settings_table(const std::filesystem::path& path) {
    std::map<std::string, Setting> table;
    read_settings_table(path,
                        [&](const std::string& group, const json::Node& node) -> json::ReadResult<void> {
                            auto got = json::get<Setting>(node);
                            if (!got) return std::unexpected(std::move(got).error());
                            table.insert_or_assign(group, std::move(*got));
                            return {};
                        });
    return table;
}

// Puts `value` under `group` in the file's table, keeping the other groups;
// `text` writes the table.
template <typename Setting>
std::expected<void, std::string> put_space_setting(
    const std::filesystem::path& path, const std::string& group, Setting value,
    std::string (*text)(const std::map<std::string, Setting>&)) {
    std::map<std::string, Setting> table;
    auto read = [&table](const json::Node& root) -> json::ReadResult<void> {
        return read_groups_of(root,
                              [&](const std::string& key, const json::Node& node) -> json::ReadResult<void> {
                                  auto got = json::get<Setting>(node);
                                  if (!got) return std::unexpected(std::move(got).error());
                                  table.insert_or_assign(key, std::move(*got));
                                  return {};
                              });
    };
    auto next = [&] {
        table.insert_or_assign(group, std::move(value));
        return text(table);
    };
    return rewrite_settings_file(path, read, next);
}

}  // namespace trelvin::app::review
