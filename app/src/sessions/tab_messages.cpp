/*
 * Builds a message with the given role and one text block, moving the text in.
 */
#include "sessions/tab_messages.hpp"

#include <utility>

namespace trelvin::app::sessions {

provider::Message text_message(provider::Role role, std::string text) {
    provider::Message message;
    message.role = role;
    message.content.push_back(provider::Text{std::move(text)});
    return message;
}

}  // namespace trelvin::app::sessions
