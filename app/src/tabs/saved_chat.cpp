/*
 * Builds the JSON text of a conversation by appending to one string, with each message written by
 * write_stored_message. The first message or tab info that cannot be written ends the work, and
 * its error is returned instead of the partial text.
 */
#include "tabs/saved_chat.hpp"

#include "tabs/stored_messages.hpp"

namespace trelvin::app::tabs {

json::WriteResult<std::string> write_saved_chat(const SavedChat& chat) {
    // An empty chat gives {"messages":[],"saved_id":null,"times":[]}.
    std::string out = "{\"messages\":[";
    for (std::size_t i = 0; i < chat.messages.size(); ++i) {
        if (i > 0) out += ',';
        auto written = write_stored_message(chat.messages[i], out);
        if (!written) return std::unexpected(written.error());
    }
    out += "],\"saved_id\":";
    out += chat.saved_id ? std::to_string(*chat.saved_id) : "null";
    out += ",\"times\":[";
    for (std::size_t i = 0; i < chat.times.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(chat.times[i]);
    }
    out += ']';
    if (chat.opened) {
        auto info = json::write_compact(sessions::tab_info_json(*chat.opened));
        if (!info) return std::unexpected(info.error());
        out += ",\"opened\":";
        out += *info;
    }
    out += '}';
    return out;
}

}  // namespace trelvin::app::tabs
