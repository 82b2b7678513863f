#include "startup/lib.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/deep_link.hpp"
#include "platform/self_restart.hpp"
#include "startup/context_builder.hpp"
#include "startup/services.hpp"
#include "startup/setup.hpp"
#include "startup/startup_env.hpp"
#include "util/login_shell.hpp"

#if TRELVIN_HAS_SHELL
#include "async/runtime.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "notes/sql_functions.hpp"
#include "paths/paths.hpp"
#include "platform/opened_links.hpp"
#include "shell/app.hpp"
#include "shell/cad_addon_scheme.hpp"
#include "shell/menubar.hpp"
#include "shell/plugins.hpp"
#include "windows/global_shortcuts.hpp"
#include "windows/main_window_close.hpp"
#include "windows/quitting.hpp"
#include "windows/windows.hpp"
#endif
#if TRELVIN_TEST_HOOKS
#include <chrono>

#include "secrets/keychain.hpp"
#include "shell/test_hooks/test_control.hpp"
#endif

namespace trelvin::desktop {
namespace {

void print(const std::string& text) { std::fputs(text.c_str(), stderr); }

AppContext build_for_this_program(const AssetTable& assets) {
#if TRELVIN_TEST_HOOKS
    // Lets the tests see how start-up ends when the context cannot be built.
    if (std::getenv("TRELVIN_TEST_FAIL_CONTEXT") != nullptr)
        throw std::runtime_error("failure forced by TRELVIN_TEST_FAIL_CONTEXT");
#endif
    return build_app_context(assets);
}

#if TRELVIN_HAS_SHELL
// The main window outlives its close button: it hides at once, and the
// application keeps running for the menu-bar item and the background work,
// or quits when no menu bar shows the item.
void on_window_event(const AppHandle& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::CloseRequested && window.label() == kMainWindowLabel) {
        event.prevent_close = true;
        window.hide();
        shell::ask_menubar_shown(app, [app](bool shown) { main_window_closed(app, shown); });
    }
}

std::expected<void, std::string> setup(shell::App& app, const std::vector<std::string>& start_links) {
    auto state = put_app_state_in_place(app.handle(), app_services(app.handle()));
    if (!state) return std::unexpected(state.error());
    // The front-end asks for these once it has loaded; nothing is announced.
    keep_opened_links(start_links);
    start_background_tasks(app.handle(), *state);
    end_on_signals(app.handle());
    if (auto* main = app.window(kMainWindowLabel)) main->set_focus();
    shell::provide_menubar(app);
    if (app.context().config.identifier == kDesktopIdentifier) {
        start_desktop_edition_tasks(app.handle(), *state);
        if (auto installed = shell::install_menubar_item(app); !installed)
            print(fmt::format("warning: could not install the menubar item: {}\n", installed.error()));
    } else if (app.context().config.identifier == kNotesIdentifier) {
        constexpr std::string_view capture_shortcut = "ctrl+alt+space";
        if (auto registered = register_global_shortcut(app.handle(), capture_shortcut); !registered)
            print(fmt::format("warning: could not register {} for capture: {}\n", capture_shortcut,
                              registered.error()));
    }
    return {};
}

void on_second_start(shell::App& app, const std::vector<std::string>& args) {
    shell::open_links_of_second_start(app, args);
    show_main_window(app.handle());
}

void on_shortcut(shell::App& app, const shell::ShortcutEvent& event) {
    open_capture_bar(app.handle(), Shortcut{event.alt, event.control, event.shift, event.super, event.key},
                     event.pressed ? ShortcutState::Pressed : ShortcutState::Released);
}

int run_shell(AppContext ctx, std::vector<std::string> start_links) {
#if TRELVIN_TEST_HOOKS
    // Lets a test see a keyring that never answers let go within its time.
    if (const char* bound = std::getenv("TRELVIN_TEST_KEYRING_BOUND_MS"); bound != nullptr)
        secrets::set_keyring_bound(std::chrono::milliseconds(std::strtoll(bound, nullptr, 10)));
#endif
    // Before anything opens a database: only later connections get embed and cosine.
    trelvin::notes::register_notes_sql_functions();
    // Outlives the App: its tasks answer calls through the main thread.
    async::Runtime runtime;
    AppHandle handle(runtime);
    shell::Builder builder(handle);
    builder.plugin(shell::single_instance_plugin(on_second_start))
        .plugin(shell::deep_link_plugin())
        .plugin(shell::opener_plugin())
        .plugin(shell::dialog_plugin())
        .plugin(shell::notification_plugin())
        .plugin(shell::updater_plugin())
        .plugin(shell::process_plugin())
        .register_uri_scheme("cadaddon", shell::cad_addon_scheme(handle))
        .plugin(shell::global_shortcut_plugin(on_shortcut))
        .plugin(shell::window_host_plugin())
        .plugin(shell::core_plugin())
        .on_window_event([handle](shell::Window& window, shell::WindowEvent& event) {
            on_window_event(handle, window, event);
        })
        .on_run_event([handle](shell::App&, RunEvent& event) { quit_app(handle, event); })
        .setup([links = std::move(start_links)](shell::App& app) { return setup(app, links); })
        .invoke_handler([handle](Invocation& call) {
#if TRELVIN_TEST_HOOKS
            shell::note_invoked(call.window, call.command);
#endif
            return dispatch_command(command_table(), handle, call);
        });
    auto app = builder.build(std::move(ctx), shell::ShellOptions{paths::data_dir()});
    if (!app) {
        print(fmt::format("failed to start the Trelvin app: {}\n", app.error()));
        return 101;
    }
#if TRELVIN_TEST_HOOKS
    // A start handed to the running instance must not take over its socket.
    if (const char* control = std::getenv("TRELVIN_TEST_CONTROL"); control != nullptr && !(*app)->exiting()) {
        if (auto installed = shell::install_test_control(**app, control); !installed) {
            print(fmt::format("failed to start the Trelvin app: {}\n", installed.error()));
            return 101;
        }
    }
#endif
    const int code = (*app)->run();
    // No task reaches the windows once the loop has ended.
    runtime.stop();
    if (runtime.abandoned()) {
        // A job let go at the bound may still hold what the teardown would free: the state is
        // saved, so the process ends here.
        std::fflush(nullptr);
        std::_Exit(code == kRestartExitCode ? 1 : code);
    }
    if (code == kRestartExitCode) {
        app->reset();
        print(fmt::format("warning: could not restart Trelvin: {}\n", restart_program(program_arguments())));
        return 1;
    }
    return code;
}
#endif

}  // namespace

int app_main(int argc, char** argv) {
    remember_program_arguments(argc, argv);
    // Children speak over pipes; a child that goes away must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    // The table is read-only data of the program: nothing is decompressed here.
    const AssetTable& assets = embedded_assets();
    auto ctx = build_context_on_thread([&assets] { return build_for_this_program(assets); });
    if (!ctx) {
        if (ctx.error().kind == ContextBuildFailure::Kind::Panicked)
            print(std::string(kContextPanicNotice));
        else
            print(ctx.error().message + "\n");
        return 101;
    }
    const std::vector<const char*> args(argv + std::min(argc, 1), argv + argc);
    return run_app(std::move(*ctx), deep_links_of_args(args, kDeepLinkSchemes));
}

int run_app(AppContext ctx, std::vector<std::string> start_links) {
    if (!has_graphical_session()) {
        print(std::string(kNoDisplayMessage));
        return 1;
    }
    settle_login_shell(util::login_shell(), stderr);
    raise_open_file_limit(stderr);
    paths::remove_leftover_temporaries();
#if TRELVIN_HAS_SHELL
    return run_shell(std::move(ctx), std::move(start_links));
#else
    (void)ctx;
    (void)start_links;
    print("warning: this build has no window shell (configured with TRELVIN_BUILD_SHELL=OFF)\n");
    return 1;
#endif
}

}  // namespace trelvin::desktop
