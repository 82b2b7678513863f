/*
 * Converts an AdapterCommand to and from JSON and uses that form for the command files in an
 * agent's install folder. Writing goes from the struct to an ordered object to compact text;
 * reading goes through a parsed document and the record reader. read_current_command builds on the
 * parser, while rollback_install only renames files and never looks inside them.
 */
#include "agents/adapter_command.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "agents/versions.hpp"
#include "json/record.hpp"
#include "util/fs.hpp"

namespace trelvin::agents {

namespace {

// The fields are filled in place, so a failed read can leave `out` half written;
// parse_adapter_command returns its command only after success.
json::ReadResult<void> read_value(const json::Node& node, AdapterCommand& out) {
    return json::read_record(node, "struct AdapterCommand",
                             {json::required("program", out.program), json::required("args", out.args),
                              json::optional("env", out.env), json::required("installed", out.installed)});
}

}  // namespace

json::ordered_json adapter_command_json(const AdapterCommand& command) {
    json::ordered_json env = json::ordered_json::array();
    // Each variable becomes a two-element array instead of an object key, so order and repeated
    // names survive: [["A","1"],["A","2"]].
    for (const auto& [name, value] : command.env) env.push_back(json::ordered_json::array({name, value}));
    json::ordered_json out = json::ordered_json::object();
    out["program"] = command.program;
    out["args"] = command.args;
    out["env"] = std::move(env);
    out["installed"] = command.installed;
    return out;
}

json::WriteResult<std::string> adapter_command_text(const AdapterCommand& command) {
    return json::write_compact(adapter_command_json(command));
}

json::ReadResult<AdapterCommand> parse_adapter_command(std::string_view text) {
    // Later duplicates of unknown keys are harmless; the record reader still
    // refuses a known key given twice.
    json::Document doc = TRY(json::read_document(text, {.duplicates = json::Duplicates::KeepLast}));
    AdapterCommand command;
    TRY_VOID(read_value(doc.root(), command));
    return command;
}

// Every failure ends as none, so a caller cannot tell an absent file from a damaged one. A link in
// place of the file is followed.
std::optional<AdapterCommand> read_current_command(std::string_view key) {
    auto text = util::read_regular_file(agent_install_dir(key) / kCurrentCommandFile,
                                        util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text) return std::nullopt;
    auto command = parse_adapter_command(*text);
    if (!command) return std::nullopt;
    return std::move(*command);
}

Result<void> rollback_install(std::string_view key) {
    const auto dir = agent_install_dir(key);
    const auto previous = dir / kPreviousCommandFile;
    const auto current = dir / kCurrentCommandFile;
    // Both names lie in one folder, and rename replaces the target in a single step, so
    // current.json is either the old or the new one. On success previous.json is gone, and a
    // second rollback fails until another is written.
    if (std::rename(previous.c_str(), current.c_str()) != 0)
        return std::unexpected(CoreError::provider(fmt::format("there is no earlier {} to go back to", key)));
    return {};
}

}  // namespace trelvin::agents
