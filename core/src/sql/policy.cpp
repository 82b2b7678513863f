#include "sql/policy.hpp"
#include "util/ascii.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "sql/policy_toml.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::sql {
namespace {

std::string_view type_name(toml::node_type t) {
    switch (t) {
        case toml::node_type::table:
            return "table";
        case toml::node_type::array:
            return "array";
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "floating-point number";
        case toml::node_type::boolean:
            return "boolean";
        case toml::node_type::date:
            return "date";
        case toml::node_type::time:
            return "time";
        case toml::node_type::date_time:
            return "date-time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

std::string at(const toml::node& n) {
    const auto& b = n.source().begin;
    return fmt::format(" at line {} column {}", b.line, b.column);
}

std::string wrong_type(std::string_view key, std::string_view expected, const toml::node& n) {
    return fmt::format("invalid type for `{}`: expected {}, found {}{}", key, expected, type_name(n.type()),
                       at(n));
}

using util::ascii_iequal;

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += fmt::format("\\u{:04X}", u);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::expected<Policy, std::string> read_policy_table(const toml::node& node) {
    const toml::table* tbl = node.as_table();
    if (!tbl) return std::unexpected(wrong_type("policy", "a table", node));
    Policy p;
    if (const toml::node* v = tbl->get("require_where")) {
        auto b = v->as_boolean();
        if (!b) return std::unexpected(wrong_type("policy.require_where", "a boolean", *v));
        p.require_where = b->get();
    }
    if (const toml::node* v = tbl->get("max_rows")) {
        auto i = v->as_integer();
        if (!i) return std::unexpected(wrong_type("policy.max_rows", "a non-negative integer", *v));
        if (i->get() < 0)
            return std::unexpected(fmt::format(
                "invalid value for `policy.max_rows`: expected a non-negative integer, found {}{}", i->get(),
                at(*v)));
        p.max_rows = static_cast<std::uint64_t>(i->get());
    }
    if (const toml::node* v = tbl->get("protected_tables")) {
        auto arr = v->as_array();
        if (!arr) return std::unexpected(wrong_type("policy.protected_tables", "an array of strings", *v));
        for (std::size_t k = 0; k < arr->size(); ++k) {
            const toml::node& e = *arr->get(k);
            auto s = e.as_string();
            if (!s)
                return std::unexpected(
                    wrong_type(fmt::format("policy.protected_tables[{}]", k), "a string", e));
            p.protected_tables.push_back(s->get());
        }
    }
    return p;
}

// A repository's own file, read whole: bounded, and refused unless regular.
constexpr std::size_t kMaxPolicyFileBytes = 1 << 20;

std::expected<Policy, std::string> load_policy(const std::filesystem::path& folder) {
    const auto path = folder / ".trelvin" / "policy.toml";
    auto text = util::read_regular_file(path, kMaxPolicyFileBytes);
    if (!text) {
        const CoreError& e = text.error();
        if (e.kind() == CoreError::Kind::Io && e.io_error().errnum == ENOENT) return Policy{};
        std::string why = e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message();
        return std::unexpected(fmt::format("{} cannot be read: {}", path.string(), why));
    }
    if (!util::is_valid_utf8(*text))
        return std::unexpected(
            fmt::format("{} cannot be read: stream did not contain valid UTF-8", path.string()));
    return parse_policy(*text, path.string());
}

std::expected<Policy, std::string> parse_policy(std::string_view text, std::string_view path) {
    auto invalid = [&](std::string_view why) {
        return std::unexpected(fmt::format("{} is not a valid policy: {}", path, why));
    };
    toml::table doc;
    try {
        doc = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        const auto& b = e.source().begin;
        return invalid(fmt::format("{} at line {} column {}", e.description(), b.line, b.column));
    }
    const toml::node* node = doc.get("policy");
    if (!node) return Policy{};
    auto p = read_policy_table(*node);
    if (!p) return invalid(p.error());
    return p;
}

Policy merge_policies(const Policy& first, const Policy& second) {
    Policy out;
    out.protected_tables = first.protected_tables;
    for (const auto& name : second.protected_tables) {
        bool seen = false;
        for (const auto& have : out.protected_tables)
            if (ascii_iequal(have, name)) {
                seen = true;
                break;
            }
        if (!seen) out.protected_tables.push_back(name);
    }
    out.require_where = first.require_where || second.require_where;
    if (first.max_rows && second.max_rows)
        out.max_rows = std::min(*first.max_rows, *second.max_rows);
    else
        out.max_rows = first.max_rows ? first.max_rows : second.max_rows;
    return out;
}

std::string policy_to_toml(const Policy& policy) {
    std::string out = "[policy]\n";
    out += fmt::format("require_where = {}\n", policy.require_where ? "true" : "false");
    // TOML integers are signed 64-bit: a larger ceiling is written as the
    // largest one TOML holds, never dropped.
    if (policy.max_rows)
        out += fmt::format("max_rows = {}\n", std::min<std::uint64_t>(*policy.max_rows, INT64_MAX));
    out += "protected_tables = [";
    for (std::size_t k = 0; k < policy.protected_tables.size(); ++k) {
        if (k) out += ", ";
        out += toml_string(policy.protected_tables[k]);
    }
    out += "]\n";
    return out;
}

}  // namespace trelvin::sql
