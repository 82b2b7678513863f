#pragma once
// Creating, archiving and deleting channels, setting their members, and
// the events that tell the windows.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channels/store.hpp"
#include "events/event_sink.hpp"

namespace trelvin::app::channels {

// An ASCII letter or digit, "_", or any Unicode letter or number.
bool is_word_char(char32_t c);

// Trimmed, without leading "#", lower-cased; every character that is not a
// letter, a number or "_" becomes "-"; "-" trimmed from both ends.
std::string normalize_channel_name(std::string_view name);

// A channel together with the waiting entries a change took out of it.
struct ChannelChange {
    Channel channel;
    std::vector<Wait> dropped;
};

ChangeResult<Channel> create_channel(ChannelStore& store, std::string_view name,
                                     std::vector<std::string> members, std::int64_t now);
ChangeResult<ChannelChange> archive_channel(ChannelStore& store, const std::string& id);
// The removed record, marked deleted.
ChangeResult<ChannelChange> delete_channel(ChannelStore& store, const std::string& id);
// Replaces the member list as given; entries to anyone else are dropped.
ChangeResult<ChannelChange> set_channel_members(ChannelStore& store, const std::string& id,
                                                std::vector<std::string> members);

// "channel" and "mention": one record in compact form.
void emit_channel(events::EventSink& events, const Channel& channel);
void emit_mention(events::EventSink& events, const MentionThread& thread);

// Withdraws from the tabs' queues the prompts of the entries that were
// delivered to a tab and not yet taken up, in order.
void withdraw_dropped_waits(events::EventSink& events, const std::vector<Wait>& dropped);

// Removes the channel's folder of files with everything in it; a failure is
// ignored.
void remove_channel_folder(const std::filesystem::path& files_dir, const std::string& id);

}  // namespace trelvin::app::channels
