#pragma once
// A definition's TOML text into a checked Workflow, or the first problem as
// one sentence the person or the agent is shown. Pure: no files, no state.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "workflows/model.hpp"

namespace trelvin::app::workflows {

// A refusal of the TOML reader: its own text and, when it knows it, the
// 1-based line it is about.
struct TomlError {
    std::string message;
    std::optional<std::size_t> line;
    bool operator==(const TomlError&) const = default;
};

// `id` is checked as given; the text is at most 64 KB. Notes that do not
// refuse the definition land in `issue`, joined by "; ".
std::expected<Workflow, std::string> parse_workflow(std::string_view id, std::string_view text);

// "line N `<the line, trimmed>`: <message><hint>", or the message alone when
// the error has no line. The hint names what retries, loops and timeout take.
std::string workflow_error_text(std::string_view text, const TomlError& error);

// "90s", "5m", "+10 s": seconds between 10 and 1800.
std::expected<std::uint64_t, std::string> parse_timeout(std::string_view text);

}  // namespace trelvin::app::workflows
