#pragma once
// app_control's actions on one open tab, named by its agent name.
#include <boost/asio/awaitable.hpp>

#include "app_control/tool.hpp"

namespace trelvin::app::app_control {

boost::asio::awaitable<Answer> focus_tab(const Input& input, Call& call);
boost::asio::awaitable<Answer> rename_tab(const Input& input, Call& call);
boost::asio::awaitable<Answer> rename_agent(const Input& input, Call& call);
boost::asio::awaitable<Answer> close_tab(const Input& input, Call& call);

}  // namespace trelvin::app::app_control
