#pragma once
// The answer styles a person can switch on in [style]: terse answers and
// lean code. The session commands send either the full texts or a one-line
// reminder of them with the prompts.
#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/toml_read.hpp"

namespace trelvin::config {

struct StyleConfig {
    bool terse = false;
    bool lean = false;
    bool operator==(const StyleConfig&) const = default;
};

ReadResult<StyleConfig> read_style_config(const ::toml::node& node);

extern const std::string_view kTerseText;
extern const std::string_view kLeanText;

// Both on: the terse text, "\n\n", the lean text; one on: its text; none: none.
std::optional<std::string> style_prompt(bool terse, bool lean);

// "[style: terse replies stay on; lean code stays on]", or with the one
// phrase that is on; none when neither is.
std::optional<std::string> style_reminder(bool terse, bool lean);

}  // namespace trelvin::config
