#pragma once
// What making and dropping copies share: a short-lived connection on the
// server's maintenance database, one-line error texts, and the marks that
// prove a database or file is a copy of ours.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/connection.hpp"
#include "db/client.hpp"
#include "db/copies/records.hpp"

namespace trelvin::db {

// "TVCP" read most significant first: the application_id of SQLite copies.
inline constexpr std::int64_t kSqliteCopyMark = 0x54564350;

// The text kept for an error: a database error's display text (with its
// "database error: " prefix), a configuration error's own text, the
// system's text of an I/O error.
std::string error_text(const CoreError& e);
std::string first_line(std::string_view text);

// Blocking. PostgreSQL on "postgres", then "template1"; MySQL with no
// database selected. "could not reach the server: {}" with the password
// hidden. The limits bound each connect attempt and each read.
std::expected<std::unique_ptr<ClientConnection>, std::string> connect_server(
    const config::ConnectionConfig& config, const std::optional<std::string>& password,
    std::chrono::seconds connect_timeout = std::chrono::seconds(10),
    std::chrono::milliseconds read_timeout = kReadTimeout);

std::optional<std::string> comment_copy_database(ClientConnection& conn, const CopyEntry& entry);
std::expected<std::int64_t, std::string> read_application_id(const std::filesystem::path& path);
std::vector<std::string> connected_clients(ClientConnection& conn, const std::string& database);

// The first column of the first row as text; none for no row or NULL.
std::expected<std::optional<std::string>, std::string> first_value(ClientConnection& conn,
                                                                   const std::string& sql);

}  // namespace trelvin::db
