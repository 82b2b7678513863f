#pragma once
// Finding the command-line database programs (docker, pg_dump, pg_restore,
// mysqldump, mysql) on this machine. Only the file system is looked at:
// nothing is run, so a program's version is known only from Debian's
// versioned PostgreSQL folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::db {

inline const std::filesystem::path kDebianPostgresRoot = "/usr/lib/postgresql";

// One /usr/lib/postgresql/<major>/bin folder.
struct PgBinFolder {
    int version = 0;  // the major release as the server counts it: 150000, 90600
    std::string path;
};

// The versioned program folders under `root` (folders named like "16" or
// "9.6" holding a bin folder), the oldest first.
std::vector<PgBinFolder> postgres_bin_folders(const std::filesystem::path& root = kDebianPostgresRoot);

// The folders searched, in order: the extended program search path, the
// places macOS installers use, ~/.docker/bin, /usr/bin, then Debian's
// versioned PostgreSQL folders, the newest first.
std::vector<std::string> db_tool_folders(const std::filesystem::path& pg_root = kDebianPostgresRoot);

// The first regular file (links followed, execute bit not looked at) named
// `name` in db_tool_folders(), as that folder joined with the name.
std::optional<std::string> find_db_tool(std::string_view name,
                                        const std::filesystem::path& pg_root = kDebianPostgresRoot);

// A PostgreSQL program for a server of `server_version` (as the server
// reports it: 150004, 90624). A dump must not be made by a program older
// than the server: Debian's versioned folders of the server's release or
// newer come first, the closest release first; then the folders of
// find_db_tool, whose versions cannot be seen, except versioned folders
// older than the server.
std::optional<std::string> find_pg_tool(std::string_view name, int server_version,
                                        const std::filesystem::path& pg_root = kDebianPostgresRoot);

}  // namespace trelvin::db
