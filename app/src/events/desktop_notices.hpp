#pragma once
// Desktop notifications: a title and a body shown by the desktop's
// notification service. Callers other than the front-end ignore the
// outcome, so a desktop without the service never stops them.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

namespace trelvin::app::events {

class DesktopNotices {
public:
    virtual ~DesktopNotices() = default;
    virtual boost::asio::awaitable<std::expected<void, std::string>> notify(std::string title,
                                                                            std::string body) = 0;
};

class NullDesktopNotices final : public DesktopNotices {
public:
    boost::asio::awaitable<std::expected<void, std::string>> notify(std::string, std::string) override {
        co_return std::unexpected(std::string("this build shows no notifications"));
    }
};

}  // namespace trelvin::app::events
