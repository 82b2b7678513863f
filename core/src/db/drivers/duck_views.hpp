#pragma once
// A DuckDB connection over a folder of data files offers each file lying
// directly in the folder as a view named after it. refresh_views keeps the
// views in step with the folder; a file is read again only when its
// modification time changes.
#include <duckdb.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::db {

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// What the view table remembers of one view.
struct ViewSource {
    std::filesystem::path path;
    std::optional<FileTime> modified;  // absent when it could not be read
    bool operator==(const ViewSource&) const = default;
};

// View name to the file it was last made from (or tried to be made from).
using ViewTable = std::map<std::string, ViewSource>;

// "read_csv_auto", "read_json_auto" or "read_parquet" by the file name's
// last extension (ASCII case ignored), or nothing.
std::optional<std::string_view> reader_for_file(const std::filesystem::path& path);

// Drops the views whose files are gone and (re)makes those whose files are
// new or changed. Never fails: a file DuckDB refuses gives one warning line
// on stderr and is not tried again until it changes. Without a folder, or
// when the folder cannot be listed, nothing changes.
void refresh_views(duckdb_connection connection, const std::optional<std::filesystem::path>& folder,
                   ViewTable& views);

}  // namespace trelvin::db
