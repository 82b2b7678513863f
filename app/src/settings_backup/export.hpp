#pragma once
// settings_export: this machine's settings gathered in one pass and
// written as the backup text. Nothing is written to disk; where the text is
// saved is the front-end's affair.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "json/value.hpp"
#include "settings_backup/services.hpp"

namespace trelvin::app::settings_backup {

// The local calendar date of the moment, "%Y-%m-%d".
std::string local_date(std::chrono::system_clock::time_point when);

// The backup as pretty JSON text without a final newline, or the
// configuration's error text when config.toml does not load.
boost::asio::awaitable<std::expected<std::string, std::string>> settings_export(
    const BackupServices& services, json::ordered_json ui);

}  // namespace trelvin::app::settings_backup
