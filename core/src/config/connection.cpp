#include "config/connection.hpp"

#include <fmt/format.h>

#include <span>

#include "json/record.hpp"

namespace trelvin::config {
namespace {

// A word of an enumeration as the JSON reader takes it: a string, or a
// table whose one key is the word (which TOML, having no null, can never
// complete).
ReadResult<std::size_t> read_word(const ::toml::node& node, std::span<const std::string_view> words) {
    auto lookup = [&](std::string_view word) -> ReadResult<std::size_t> {
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words[i] == word) return i;
        return std::unexpected(
            error_at(node, fmt::format("unknown variant `{}`, expected {}", word, json::one_of(words))));
    };
    if (const auto* s = node.as_string()) return lookup(s->get());
    const ::toml::table* table = node.as_table();
    if (!table) return std::unexpected(invalid_type(node, "string or map"));
    if (table->size() != 1)
        return std::unexpected(error_at(node, "invalid value: map, expected map with a single key"));
    auto only = table->begin();
    TRY_VOID(lookup(only->first.str()));
    return std::unexpected(invalid_type(only->second, "unit"));
}

// The field templates find readers by the value's namespace; the driver's
// is the SQL layer's, so its TOML reader is named here.
Field driver_field(sql::Driver& out) {
    return {"driver", true, [&out](const ::toml::node& n) { return from_toml(n, out); }};
}

}  // namespace

std::string_view ssl_mode_name(SslMode m) { return kSslModeNames[static_cast<std::size_t>(m)]; }

ReadResult<void> from_toml(const ::toml::node& node, sql::Driver& out) {
    out = static_cast<sql::Driver>(TRY(read_word(node, sql::kDriverNames)));
    return {};
}

ReadResult<void> from_toml(const ::toml::node& node, SslMode& out) {
    out = static_cast<SslMode>(TRY(read_word(node, kSslModeNames)));
    return {};
}

ReadResult<void> from_toml(const ::toml::node& node, SshConfig& out) {
    return read_record(node, "struct SshConfig",
                       {required_field("host", out.host), optional_field("port", out.port),
                        optional_field("user", out.user)});
}

ReadResult<void> from_toml(const ::toml::node& node, ConnectionConfig& out) {
    return read_record(node, "struct ConnectionConfig",
                       {driver_field(out.driver), optional_field("host", out.host),
                        optional_field("port", out.port), required_field("database", out.database),
                        optional_field("user", out.user), optional_field("read_only", out.read_only),
                        optional_field("ssh", out.ssh), optional_field("ssl", out.ssl)});
}

ReadResult<ConnectionMap> read_connections(const ::toml::node& node) {
    ConnectionMap out;
    TRY_VOID(from_toml(node, out));
    return out;
}

}  // namespace trelvin::config
