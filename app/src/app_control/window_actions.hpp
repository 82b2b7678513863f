#pragma once
// app_control's `ui`, `setting` and `toolbar`: a palette command run in every
// window, and one setting or toolbar change the main window makes and checks.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <string_view>

#include "app_control/tool.hpp"

namespace trelvin::app::app_control {

// Settings that are the person's alone; the backend refuses them before the
// window is asked.
const std::array<std::string_view, 6>& refused_settings();

boost::asio::awaitable<Answer> run_ui(const Input& input, Call& call);
boost::asio::awaitable<Answer> change_setting(const Input& input, Call& call);
boost::asio::awaitable<Answer> change_toolbar(const Input& input, Call& call);

}  // namespace trelvin::app::app_control
