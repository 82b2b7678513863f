#pragma once
// pg_dump piped into pg_restore and mysqldump piped into mysql. The dump
// flows through an operating-system pipe, never through our memory.
// Database names reach the programs only as a quoted conninfo (PostgreSQL)
// or after "--" (MySQL); passwords only through a 0600 file.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/connection.hpp"
#include "process/command.hpp"

namespace trelvin::db {

// A private 0700 folder holding the password file; removed when dropped.
class PasswordFolder {
public:
    PasswordFolder() = default;
    PasswordFolder(PasswordFolder&&) noexcept;
    PasswordFolder& operator=(PasswordFolder&&) noexcept;
    ~PasswordFolder();
    // Writes `text` as a 0600 file in a new private folder.
    static std::expected<PasswordFolder, std::string> write(const std::string& text);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path dir_, file_;
};

std::optional<std::string> find_mysql_tool_pair(std::string* mysql = nullptr);

// Arguments for pg_dump/pg_restore; `passfile` is the 0600 password file.
void pg_client_args(process::Command& cmd, const config::ConnectionConfig& config,
                    const std::optional<std::filesystem::path>& passfile, const std::string& database);
// `defaults` is a 0600 option file holding the password; it must come
// first among the arguments, so this is called on an empty argument list.
void mysql_client_args(process::Command& cmd, const config::ConnectionConfig& config,
                       const std::optional<std::filesystem::path>& defaults);

inline constexpr std::string_view kControlCharacterInPassword =
    "the password holds a control character (such as a line feed), which a password file cannot hold safely";

// The password file texts; refused when the password holds a control
// character.
std::expected<std::string, std::string> pgpass_line(const std::string& password);
std::expected<std::string, std::string> mysql_option_file(const std::string& password);

// Nothing on success, else the first line of the failing program's error
// output (the producer's first).
boost::asio::awaitable<std::optional<std::string>> run_dump_pipeline(process::Command producer,
                                                                     process::Command consumer);

}  // namespace trelvin::db
