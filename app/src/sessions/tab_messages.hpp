#pragma once
// A message appended to a tab's conversation and stored with it, as the
// tabs keep their conversations; what the channels and the approvals write
// into a tab goes through here. The application's tabs implement it.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "provider/message.hpp"
#include "sessions/session.hpp"

namespace trelvin::app::sessions {

class TabMessages {
public:
    virtual ~TabMessages() = default;
    // `first_prompt` names a tab still called "New session". Failures are
    // reported, never returned.
    virtual boost::asio::awaitable<void> persist_messages(Session& tab, provider::Message message,
                                                          std::string first_prompt) = 0;
};

// A message of one text block.
provider::Message text_message(provider::Role role, std::string text);

}  // namespace trelvin::app::sessions
