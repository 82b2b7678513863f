#pragma once
// The main window as the backend's requests reach it: events go to the page
// labelled "main" on the event bus; whether that window exists is read from
// the shell's record of its windows, whether it has the focus is asked on
// the main thread, where the window host lives.
#include "app_control/invoke.hpp"
#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

class DesktopMainWindow final : public app::app_control::MainWindowPort {
public:
    explicit DesktopMainWindow(const AppHandle& app) : app_(app) {}
    std::expected<void, std::string> emit_to_main(std::string event, json::ordered_json payload) override;
    boost::asio::awaitable<bool> main_exists() override;
    boost::asio::awaitable<bool> main_focused() override;

private:
    WeakAppHandle app_;  // the managed state holds the port
};

}  // namespace trelvin::desktop
