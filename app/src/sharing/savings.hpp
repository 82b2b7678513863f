#pragma once
// The one writer of the savings table: an occasion on which a feature of
// the system kept tokens away from an agent, for the tab's stored
// conversation.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace trelvin::app::sessions {
class Session;
class SessionsManager;
}  // namespace trelvin::app::sessions

namespace trelvin::app::sharing {

// One row; nothing for an incognito tab or without a store. Never fails: a
// refused insert is one warning line.
boost::asio::awaitable<void> record_saving(sessions::SessionsManager& manager, sessions::Session& tab,
                                           std::string kind, std::optional<std::int64_t> before,
                                           std::optional<std::int64_t> after);

}  // namespace trelvin::app::sharing
