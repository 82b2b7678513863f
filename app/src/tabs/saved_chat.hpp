#pragma once
// SavedChat: how a conversation goes to the front-end (a stored one, the one
// a tab holds, or none beside the tab that shows it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "provider/message.hpp"
#include "sessions/tab_info.hpp"

namespace trelvin::app::tabs {

struct SavedChat {
    std::vector<provider::Message> messages;
    std::optional<std::int64_t> saved_id;
    // Empty, or one storing time (ms) per message.
    std::vector<std::uint64_t> times;
    // The tab that shows the conversation; the key is left out without one.
    std::optional<sessions::TabInfo> opened;
};

// {"messages":[…],"saved_id":…|null,"times":[…](,"opened":{…})}, compact.
json::WriteResult<std::string> write_saved_chat(const SavedChat& chat);

}  // namespace trelvin::app::tabs
