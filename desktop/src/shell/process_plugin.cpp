// The process plugin: the pages ask the application to end, or to end and
// start again. Both go through the run-event handler like any exit request;
// the restart itself happens once the loop has ended (start-up).
#include <array>
#include <cstdint>
#include <optional>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/plugin_commands.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "windows/run_event.hpp"

namespace trelvin::shell {
namespace {

using namespace desktop::marks;
using desktop::body;
using desktop::command;
using desktop::CommandResult;
constexpr desktop::CommandKind sync = desktop::CommandKind::Sync;

CommandResult exit_app(const desktop::AppHandle& handle, std::optional<std::int32_t> code) {
    desktop::request_app_exit(handle, code.value_or(0));
    return nullptr;
}

CommandResult restart_app(const desktop::AppHandle& handle) {
    desktop::request_app_exit(handle, desktop::kRestartExitCode);
    return nullptr;
}

constexpr desktop::StaticCommandTable kProcessCommands{std::array{
    command<body<&exit_app>>("exit", sync, app, "code"),
    command<body<&restart_app>>("restart", sync, app),
}};

class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }

    std::expected<void, std::string> setup(App& a) override {
        static constexpr desktop::CommandTable table = kProcessCommands.table();
        desktop::add_plugin_commands(a.handle(), "process", table);
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace trelvin::shell
