#pragma once
// A named database connection: which kind of database, where it is, which
// database on it, whether it may be written and whether it is reached
// through an SSH hop. No password: those live in the secret store.
#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/toml_read.hpp"
#include "sql/dialect.hpp"

namespace trelvin::config {

enum class SslMode { Disable, Prefer, Require, Verify, VerifyCa };

// The only names read and written, in the order of the enumeration.
inline constexpr std::array<std::string_view, 5> kSslModeNames = {"disable", "prefer", "require", "verify",
                                                                  "verify-ca"};

std::string_view ssl_mode_name(SslMode m);

struct SshConfig {
    std::string host;  // required
    std::optional<std::uint16_t> port;
    std::optional<std::string> user;
    bool operator==(const SshConfig&) const = default;
};

struct ConnectionConfig {
    sql::Driver driver = sql::Driver::postgres;  // required
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string database;  // required
    std::optional<std::string> user;
    bool read_only = false;
    std::optional<SshConfig> ssh;
    std::optional<SslMode> ssl;
    bool operator==(const ConnectionConfig&) const = default;
};

// Connection name to record, ordered by the names' bytes.
using ConnectionMap = std::map<std::string, ConnectionConfig>;

// The TOML form (the legacy [connections] table of config.toml), with the
// refusal texts of the JSON form.
ReadResult<void> from_toml(const ::toml::node& node, sql::Driver& out);
ReadResult<void> from_toml(const ::toml::node& node, SslMode& out);
ReadResult<void> from_toml(const ::toml::node& node, SshConfig& out);
ReadResult<void> from_toml(const ::toml::node& node, ConnectionConfig& out);

ReadResult<ConnectionMap> read_connections(const ::toml::node& node);

}  // namespace trelvin::config
