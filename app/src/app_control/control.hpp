#pragma once
// The front-end's side of app control as the backend hears it: the answers
// to its requests and whether the main window has the focus. The desktop
// installs the one over its windows; without a window the null one answers.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::app::app_control {

// The front-end's answers to the requests, with the label of the page that
// sent each (none when C++ sent it).
class AppControl {
public:
    virtual ~AppControl() = default;
    virtual void on_app_invoke_result(const json::ordered_json& payload,
                                      std::optional<std::string_view> source) = 0;
    // Whether the main window is there and has the focus.
    virtual boost::asio::awaitable<bool> main_focused() = 0;
};

class NullAppControl final : public AppControl {
public:
    void on_app_invoke_result(const json::ordered_json&, std::optional<std::string_view>) override {}
    boost::asio::awaitable<bool> main_focused() override { co_return false; }
};

}  // namespace trelvin::app::app_control
