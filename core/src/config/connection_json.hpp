#pragma once
// The JSON form of the connection map, the plaintext of connections.enc:
// one compact object, names in byte order, each record's members in field
// order with "host", "port" and "user" written as null when absent, and
// "ssh" and "ssl" only when set.
//
// Reading takes members in any order, null or absence alike for the
// optional ones, skips unknown members, and lets a connection name given
// twice keep its later record; a member given twice in one record is still
// refused.
#include <string>
#include <string_view>

#include "config/connection.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace trelvin::config {

json::ReadResult<void> read_value(const json::Node& node, SslMode& out);
json::ReadResult<void> read_value(const json::Node& node, SshConfig& out);
json::ReadResult<void> read_value(const json::Node& node, ConnectionConfig& out);

json::ordered_json connection_to_json(const ConnectionConfig& connection);

// Fails only for a text that is not UTF-8.
json::WriteResult<std::string> connections_to_json(const ConnectionMap& connections);

// Refusals end with " at line L column C" (ReadError::message()).
json::ReadResult<ConnectionMap> connections_from_json(std::string_view text);

}  // namespace trelvin::config
