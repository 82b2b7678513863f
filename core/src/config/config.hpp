#pragma once
// The person's settings, read from config.toml. Every key may be left out
// and takes its default, so an empty text and a missing file give the same
// record; keys no record knows are skipped at every level; a value of the
// wrong kind anywhere fails the whole read. The record is never written
// back: edits change the file in place (config/edit.hpp).
#include <toml++/toml.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/acp.hpp"
#include "config/connection.hpp"
#include "config/mcp.hpp"
#include "config/sections.hpp"
#include "config/style.hpp"
#include "config/toml_read.hpp"
#include "error/error.hpp"
#include "sql/policy.hpp"

namespace trelvin::config {

struct Config {
    ApiConfig api;
    // Legacy plain-text connections of config.toml; after a load with the
    // connection store, the store's whole map.
    ConnectionMap connections;
    ShellConfig shell;
    GithubConfig github;
    AgentsConfig agents;
    BudgetConfig budget;
    SkillsConfig skills;
    StyleConfig style;
    sql::Policy policy;
    AcpAgents acp;
    // None offers every tool; an empty list offers none.
    std::optional<std::vector<std::string>> tools;
    McpConfig mcp;
    bool operator==(const Config&) const = default;
};

// What an empty config.toml gives (api.base_url is service_base_url() now).
Config default_config();

// The root table of a parsed document.
ReadResult<Config> read_config(const ::toml::table& root);

// Text to record. A failure is CoreError::config with the reader's
// description: "TOML parse error at line L, column C", the offending line
// with a caret under the column, then what is wrong, ending in a line end.
Result<Config> parse_config(std::string_view text);

// Where and why a failed load of config.toml failed, in one line for the
// person: "line L, column C: what is wrong" for a fault in its text, the
// error's own sentence for a file that cannot be read.
std::string config_fault_summary(const CoreError& error);

// config.toml in the configuration folder.
std::filesystem::path config_file();

// The file as it is now, nothing cached. A missing file gives the defaults;
// an unreadable or non-UTF-8 one CoreError::io.
Result<Config> load_config_file();

}  // namespace trelvin::config
