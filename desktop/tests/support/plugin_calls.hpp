#pragma once
// Runs commands of plugins' tables as the shell would after the permission
// check, from a window of the test's choosing, with a real application
// handle and no display. Commands are named "plugin|command".
#include <map>
#include <string>

#include "async/runtime.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"

namespace trelvin::testing {

class PluginCalls {
public:
    explicit PluginCalls(std::map<std::string, desktop::CommandTable> tables) : tables_(std::move(tables)) {}

    desktop::CommandResult call(const std::string& window, const std::string& command,
                                const nlohmann::ordered_json& args = nlohmann::ordered_json::object());
    const desktop::AppHandle& app() const { return app_; }

private:
    std::map<std::string, desktop::CommandTable> tables_;
    LoopThread loop_;
    async::Runtime runtime_{1, 1};
    desktop::AppHandle app_{runtime_, loop_.context()};
    Answers answers_;
};

}  // namespace trelvin::testing
