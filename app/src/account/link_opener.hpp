#pragma once
// The desktop's default handler for web addresses, as the account and
// GitHub sign-ins reach it. The desktop implements it over its opener.
#include <expected>
#include <string>

namespace trelvin::app::account {

// Blocking: run it off the runtime's I/O threads.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual std::expected<void, std::string> open_link(const std::string& url) = 0;
};

}  // namespace trelvin::app::account
