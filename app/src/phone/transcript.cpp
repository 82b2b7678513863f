#include "phone/transcript.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "sessions/hosted_agent.hpp"
#include "sessions/session.hpp"
#include "sessions/turn_running.hpp"
#include "util/text.hpp"

namespace trelvin::app::phone {

namespace {

// The reply streamed so far; empty when the agent's slot is being filled
// (an agent start writes nothing yet), so the phone never waits on it.
std::string reply_so_far(sessions::Session& tab) {
    std::shared_ptr<sessions::ReplyBuffer> reply;
    if (auto hosted = tab.hosted.try_read(); hosted && **hosted) reply = (**hosted)->reply;
    if (!reply) return {};
    std::lock_guard lock(reply->mutex);
    return reply->text;
}

}  // namespace

boost::asio::awaitable<std::optional<std::vector<sessions::TranscriptEntry>>> phone_transcript(
    sessions::SessionsManager& manager, std::string id) {
    const sessions::SessionPtr tab = co_await sessions::find_session(manager, id);
    if (!tab) co_return std::nullopt;
    std::vector<sessions::TranscriptEntry> entries = tab->transcript.entries();
    if (!sessions::turn_running(*tab)) co_return entries;
    const std::string reply = reply_so_far(*tab);
    const std::string_view trimmed = util::trim(reply);
    if (!trimmed.empty())
        entries.push_back(
            sessions::TranscriptEntry{sessions::TranscriptRole::Agent, std::string(trimmed), {}});
    co_return entries;
}

json::ordered_json write_transcript_entries(std::span<const sessions::TranscriptEntry> entries) {
    json::ordered_json out = json::ordered_json::array();
    for (const sessions::TranscriptEntry& entry : entries) {
        json::ordered_json line = json::ordered_json::object();
        line["role"] = std::string(sessions::role_word(entry.role));
        line["text"] = entry.text;
        if (entry.tool) {
            const sessions::TranscriptCall& call = *entry.tool;
            json::ordered_json tool = json::ordered_json::object();
            tool["name"] = call.title;
            tool["input"] = call.input;
            tool["status"] = json::or_null(call.status);
            tool["content"] = call.output;
            tool["path"] = json::or_null(call.path);
            tool["add"] = call.added;
            tool["del"] = call.removed;
            line["tool"] = std::move(tool);
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace trelvin::app::phone
