#pragma once
// Pure helpers around a stored connection: the driver URL shown for it, the
// TLS mode it ends up with, and the cleaning of a driver's error text before
// people see it.
#include <optional>
#include <string>
#include <string_view>

#include "config/connection.hpp"
#include "sql/dialect.hpp"

namespace trelvin::db {

// The driver URL of the connection, user, password and database name
// percent-encoded. For display and for tools that take URLs; the drivers
// here connect with keyword parameters instead.
std::string connection_url(const config::ConnectionConfig& config,
                           const std::optional<std::string>& password);

// The configured mode, else prefer for a local or absent host and require
// for every other host.
config::SslMode effective_ssl_mode(const config::ConnectionConfig& config);

// The text people see for a driver's error: an explanation for a server
// without TLS, otherwise the text with the password part of every URL in it
// replaced by four asterisks.
std::string clean_db_error(std::string_view text);

}  // namespace trelvin::db
