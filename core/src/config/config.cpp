/*
 * Turns the text of config.toml into one Config record, and a failure into a text that shows the
 * place. parse_config() parses the text, then read_config() starts from the defaults and lets one
 * reader per top-level key overwrite its field; the first refusal ends the read. Syntax errors and
 * refused values both pass through description(), whose layout config_fault_summary() takes apart
 * again, so those two have to change together.
 */
#include "config/config.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <functional>

#include "paths/paths.hpp"
#include "sql/policy_toml.hpp"
#include "toml/file_edit.hpp"

namespace trelvin::config {
namespace {

// The policy reader puts " at line L column C" at the end of its texts; the
// place moves into the error so that every refusal is shown the same way.
ReadError policy_error(const ::toml::node& node, std::string text) {
    constexpr std::string_view kAt = " at line ";
    // Searched from the end, because the message may itself quote these words before the real
    // place.
    std::size_t at = text.rfind(kAt);
    if (at != std::string::npos) {
        std::size_t line = 0, column = 0;
        const char* p = text.data() + at + kAt.size();
        const char* end = text.data() + text.size();
        auto r = std::from_chars(p, end, line);
        constexpr std::string_view kColumn = " column ";
        if (r.ec == std::errc{} && std::string_view(r.ptr, end).starts_with(kColumn)) {
            auto c = std::from_chars(r.ptr + kColumn.size(), end, column);
            if (c.ec == std::errc{} && c.ptr == end) {
                text.resize(at);
                return ReadError{std::move(text), line, column};
            }
        }
    }
    return error_at(node, std::move(text));
}

ReadResult<void> read_policy(const ::toml::node& node, sql::Policy& out) {
    auto policy = sql::read_policy_table(node);
    if (!policy) return std::unexpected(policy_error(node, std::move(policy).error()));
    out = std::move(*policy);
    return {};
}

// Fits a reader that returns a value to the shape of the key table, which fills a field in place.
// The function returned keeps a reference to `out`, so it must not outlive the record it fills. A
// failed reader leaves the field untouched.
template <typename T>
std::function<ReadResult<void>(const ::toml::node&)> into(T& out,
                                                          ReadResult<T> (*reader)(const ::toml::node&)) {
    return [&out, reader](const ::toml::node& n) -> ReadResult<void> {
        out = TRY(reader(n));
        return {};
    };
}

// Lines count from 1. The result is a view into `text` without its line end, a CR before the LF
// included; a line past the last one gives an empty view.
std::string_view nth_line(std::string_view text, std::size_t line) {
    std::size_t begin = 0;
    for (std::size_t l = 1; l < line; ++l) {
        std::size_t nl = text.find('\n', begin);
        if (nl == std::string_view::npos) return {};
        begin = nl + 1;
    }
    std::size_t end = text.find('\n', begin);
    std::string_view out = text.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (out.ends_with('\r')) out.remove_suffix(1);
    return out;
}

// The same layout as the editable document's syntax errors, so that every
// config.toml fault reads alike.
std::string description(std::string_view text, std::size_t line, std::size_t column, std::string_view cause) {
    std::string gutter(fmt::format("{}", line).size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line, column,
                       gutter, line, nth_line(text, line), gutter,
                       std::string(column > 0 ? column - 1 : 0, ' '), cause);
}

}  // namespace

Config default_config() {
    Config c;
    c.api = default_api_config();
    return c;
}

ReadResult<Config> read_config(const ::toml::table& root) {
    Config c = default_config();
    using Reader = std::function<ReadResult<void>(const ::toml::node&)>;
    // The readers refer to fields of `c` and are used up before it is returned. policy and tools
    // have lambdas of their own because their readers fill a field instead of returning a value.
    const std::array<std::pair<std::string_view, Reader>, 12> keys = {{
        {"api", into(c.api, read_api_config)},
        {"connections", into(c.connections, read_connections)},
        {"shell", into(c.shell, read_shell_config)},
        {"github", into(c.github, read_github_config)},
        {"agents", into(c.agents, read_agents_config)},
        {"budget", into(c.budget, read_budget_config)},
        {"skills", into(c.skills, read_skills_config)},
        {"style", into(c.style, read_style_config)},
        {"policy", [&c](const ::toml::node& n) { return read_policy(n, c.policy); }},
        {"acp", into(c.acp, read_acp_agents)},
        {"tools", [&c](const ::toml::node& n) { return from_toml(n, c.tools); }},
        {"mcp", into(c.mcp, read_mcp_config)},
    }};
    // Following the document rather than the table of keys makes the reported fault the one in the
    // first faulty section of the file. A key with no reader runs through the inner loop without a
    // match and is skipped.
    for (auto [key, value] : in_document_order(root)) {
        for (const auto& [name, read] : keys) {
            if (name == key) {
                TRY_VOID(read(*value));
                break;
            }
        }
    }
    return c;
}

Result<Config> parse_config(std::string_view text) {
    ::toml::table root;
    // toml++ reports a syntax error by throwing; it is caught here so that callers see a Result
    // for both kinds of fault.
    try {
        root = ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        const auto& at = e.source().begin;
        return std::unexpected(CoreError::config(description(text, at.line, at.column, e.description())));
    }
    auto config = read_config(root);
    if (!config) {
        const ReadError& e = config.error();
        return std::unexpected(CoreError::config(description(text, e.line, e.column, e.text)));
    }
    return std::move(*config);
}

std::string config_fault_summary(const CoreError& error) {
    if (error.kind() != CoreError::Kind::Config) return error.message();
    // The layout of description(): the place on the first line, what is
    // wrong on the last.
    std::string_view text = error.text();
    constexpr std::string_view kHead = "TOML parse error at ";
    // A config error from elsewhere, such as the store's "stored connections are unreadable", has
    // no place in this layout, so its first line is given; a text without a line end is given
    // whole.
    if (!text.starts_with(kHead)) return std::string(text.substr(0, text.find('\n')));
    const std::string_view place = text.substr(kHead.size(), text.find('\n') - kHead.size());
    while (text.ends_with('\n')) text.remove_suffix(1);
    const std::string_view cause = text.substr(text.rfind('\n') + 1);
    return fmt::format("{}: {}", place, cause);
}

std::filesystem::path config_file() { return paths::config_dir() / "config.toml"; }

Result<Config> load_config_file() {
    // A missing file reads as the empty text, which gives the defaults.
    std::string text = TRY(toml::read_text(config_file()));
    return parse_config(text);
}

}  // namespace trelvin::config
