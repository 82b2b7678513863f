#pragma once
// Reading a SQLite file the way a person checking it would: one query, each
// row's cells joined by "|", NULL written as "NULL"; and filling one.
#include <filesystem>
#include <string>
#include <vector>

namespace trelvin::testing {

// The rows of `sql` on the file, opened read-only; none when the file cannot
// be opened or the query fails.
std::vector<std::string> sqlite_rows(const std::filesystem::path& file, const std::string& sql);
// Runs `sql` (several statements allowed) on the file, creating it; the
// error text, empty on success.
std::string sqlite_exec(const std::filesystem::path& file, const std::string& sql);

}  // namespace trelvin::testing
