/*
 * Answers a refused call at once and hands an allowed one on, together with the rules that let it
 * through.
 */
#include "ipc/router.hpp"

#include "ipc/plugin_commands.hpp"

namespace trelvin::desktop {

void route_ipc_call(const PermissionAuthority& permissions, const AppHandle& app,
                    const CommandHandler& handler, Invocation call) {
    auto rules = permissions.check_call(call.command, call.window, call.webview, call.origin);
    if (!rules) {
        call.responder.respond(std::unexpected(std::move(rules.error())));
        return;
    }
    call.rules = std::move(*rules);
    if (call.command.starts_with(kPluginCommandPrefix)) {
        run_plugin_command(app, call);
        return;
    }
    // False means that the handler did not take the call, so the answer has to come from here.
    if (!handler(call)) call.responder.respond(std::unexpected(command_not_found(call.command)));
}

}  // namespace trelvin::desktop
