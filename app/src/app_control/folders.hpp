#pragma once
// app_control's folders, spaces and cloning.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app_control/tool.hpp"

namespace trelvin::app::app_control {

boost::asio::awaitable<Answer> open_folder(const Input& input, Call& call);
boost::asio::awaitable<Answer> spaces(const Input& input, Call& call);
boost::asio::awaitable<Answer> new_space(const Input& input, Call& call);
boost::asio::awaitable<Answer> clone(const Input& input, Call& call);

// owner/name from "owner/name", GitHub's web address or its SSH form; none
// when the text has not exactly two parts.
std::optional<std::string> github_full_name(std::string_view repo);

}  // namespace trelvin::app::app_control
