#pragma once
// The launch command of an agent program, its JSON file form, and the
// current.json / previous.json pair that records a downloaded agent's command
// in its install folder.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "json/read_error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace trelvin::agents {

struct AdapterCommand {
    // A path, or a name the child's search path resolves.
    std::string program;
    std::vector<std::string> args;
    // Extra variables, in order.
    std::vector<std::pair<std::string, std::string>> env;
    // The program is on this machine; false when npx fetches it at start or
    // it runs on a remote host.
    bool installed = false;

    bool operator==(const AdapterCommand&) const = default;
};

// {"program":…,"args":[…],"env":[[name,value],…],"installed":…}
json::ordered_json adapter_command_json(const AdapterCommand& command);
// The compact text of that object; fails only for text that is not UTF-8.
json::WriteResult<std::string> adapter_command_text(const AdapterCommand& command);
// "program", "args" and "installed" required, "env" optional (empty), other
// keys skipped, a known key given twice refused; or the four values as an
// array in that order.
json::ReadResult<AdapterCommand> parse_adapter_command(std::string_view text);

inline constexpr std::string_view kCurrentCommandFile = "current.json";
inline constexpr std::string_view kPreviousCommandFile = "previous.json";

// The command in the agent's current.json; none when the file is missing or
// unreadable or does not parse.
std::optional<AdapterCommand> read_current_command(std::string_view key);

// Moves previous.json over current.json. Fails with Provider "there is no
// earlier {key} to go back to" when that rename fails.
Result<void> rollback_install(std::string_view key);

}  // namespace trelvin::agents
