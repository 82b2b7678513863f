/*
 * Finds a command's row by its "plugin|command" name, runs it with a made-up invocation and waits
 * for the answer.
 */
#include "support/plugin_calls.hpp"

#include "ipc/dispatcher.hpp"

namespace trelvin::testing {

desktop::CommandResult PluginCalls::call(const std::string& window, const std::string& command,
                                         const nlohmann::ordered_json& args) {
    const auto bar = command.find('|');
    auto table = tables_.find(command.substr(0, bar));
    // Without a bar, bar + 1 would wrap to 0, so such names are refused before the row is looked
    // up.
    const desktop::CommandRow* row = table == tables_.end() || bar == std::string::npos
                                         ? nullptr
                                         : table->second.find(command.substr(bar + 1));
    if (row == nullptr) return std::unexpected("no table has the command " + command);
    desktop::Invocation c;
    c.command = command.substr(bar + 1);
    c.body.bytes = args.dump();
    c.window = c.webview = window;
    c.responder = answers_.responder();
    // Earlier answers stay counted: with 2 already there, this call waits for the third.
    const std::size_t before = answers_.count();
    desktop::run_command(*row, app_, c);
    auto got = answers_.wait_for(before + 1);
    return got ? got->back().result : std::unexpected(std::string("no answer"));
}

}  // namespace trelvin::testing
