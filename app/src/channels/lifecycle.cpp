/*
 * Changes the list of channels and their members inside store transactions, and holds the steps
 * that follow such a change: emitting the record, withdrawing queued prompts and removing files.
 * Archiving, deleting and changing members each hand back the waiting entries they took out, in
 * the form withdraw_dropped_waits accepts. The transactions themselves emit nothing and touch no
 * folder, so those steps belong after a change that succeeded.
 */
#include "channels/lifecycle.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "events/tab_message.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::channels {

namespace {

// The number of an id "c<digits>" that fits 64 bits.
std::optional<std::uint64_t> channel_number(std::string_view id) {
    // "c12" gives 12, while "c" and "c1x" give nothing. The digits are checked first, and
    // from_chars then reports a number too large for 64 bits.
    if (id.size() < 2 || id.front() != 'c') return std::nullopt;
    const std::string_view digits = id.substr(1);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string no_channel(const std::string& id) { return fmt::format("No channel `{}`.", id); }

Channel* find_channel(ChannelData& data, const std::string& id) {
    auto it = std::ranges::find(data.channels, id, &Channel::id);
    return it == data.channels.end() ? nullptr : &*it;
}

}  // namespace

bool is_word_char(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    const auto u = static_cast<UChar32>(c);
    // Numeric type covers more than decimal digits, so characters such as a superscript two or a
    // Roman numeral sign count as well.
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// "  ##Dev Ops! " is trimmed and loses its "#" signs, becomes "dev ops!", then "dev-ops-" and at
// last "dev-ops". Runs inside the name are kept, so "a & b" becomes "a---b".
std::string normalize_channel_name(std::string_view name) {
    std::string_view trimmed = util::trim(name);
    while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
    const std::string lower = util::to_lower(util::from_utf8_lossy(trimmed));
    std::string mapped;
    mapped.reserve(lower.size());
    for (std::size_t pos = 0; pos < lower.size();) {
        auto c = util::decode_utf8(lower, pos);
        const std::size_t length = c ? c->length : c.error().length;
        if (c && is_word_char(c->value))
            mapped.append(lower, pos, length);
        else
            mapped.push_back('-');
        pos += length;
    }
    const std::size_t first = mapped.find_first_not_of('-');
    // Nothing but dashes is left of a name like "!!!"; the empty result is what create_channel
    // refuses.
    if (first == std::string::npos) return {};
    return mapped.substr(first, mapped.find_last_not_of('-') - first + 1);
}

ChangeResult<Channel> create_channel(ChannelStore& store, std::string_view name,
                                     std::vector<std::string> members, std::int64_t now) {
    std::string normalized = normalize_channel_name(name);
    if (normalized.empty()) return std::unexpected("A channel needs a name.");
    if (members.empty()) return std::unexpected("Add at least one agent.");
    // Repeats are dropped and the first place kept. Comparing after the UTF-8 repair also merges
    // names that differed only in invalid bytes.
    std::vector<std::string> unique;
    for (std::string& member : members) {
        std::string valid = util::from_utf8_lossy(member);
        if (std::ranges::find(unique, valid) == unique.end()) unique.push_back(std::move(valid));
    }
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<Channel> {
        // Checked inside the transaction, so two creations at once cannot both take the name. An
        // archived channel does not block its name.
        for (const Channel& c : data.channels)
            if (!c.archived && c.name == normalized)
                return std::unexpected(fmt::format("#{} already exists.", normalized));
        // The counter also numbers prompts and mention threads, so channel ids may have gaps.
        // Taking the highest existing id into account keeps a new one unique even if the counter
        // lags: with seq at 4 and a channel c9, the next is c10.
        std::uint64_t highest = data.seq;
        for (const Channel& c : data.channels)
            if (auto n = channel_number(c.id)) highest = std::max(highest, *n);
        data.seq = highest + 1;
        Channel channel;
        channel.id = fmt::format("c{}", data.seq);
        channel.name = normalized;
        channel.members = unique;
        channel.created_at = now;
        data.channels.push_back(channel);
        return channel;
    });
}

ChangeResult<ChannelChange> archive_channel(ChannelStore& store, const std::string& id) {
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<ChannelChange> {
        Channel* channel = find_channel(data, id);
        if (!channel) return std::unexpected(no_channel(id));
        channel->archived = true;
        // Emptied before the record is copied, so the returned channel no longer lists entries
        // that are reported as dropped.
        std::vector<Wait> dropped = std::exchange(channel->waiting, {});
        tidy_channel(*channel);
        return ChannelChange{*channel, std::move(dropped)};
    });
}

ChangeResult<ChannelChange> delete_channel(ChannelStore& store, const std::string& id) {
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<ChannelChange> {
        auto it = std::ranges::find(data.channels, id, &Channel::id);
        if (it == data.channels.end()) return std::unexpected(no_channel(id));
        // Moved out before the erase, which destroys the element and makes the iterator invalid.
        Channel removed = std::move(*it);
        data.channels.erase(it);
        std::vector<Wait> dropped = std::exchange(removed.waiting, {});
        tidy_channel(removed);
        removed.deleted = true;
        // Its folder goes whole once the save succeeded.
        removed.files_to_remove.clear();
        return ChannelChange{std::move(removed), std::move(dropped)};
    });
}

ChangeResult<ChannelChange> set_channel_members(ChannelStore& store, const std::string& id,
                                                std::vector<std::string> members) {
    for (std::string& member : members) member = util::from_utf8_lossy(member);
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<ChannelChange> {
        Channel* channel = find_channel(data, id);
        if (!channel) return std::unexpected(no_channel(id));
        // Both lists keep the original order. An entry stays when its recipient is in the new
        // list, so an empty list drops them all.
        std::vector<Wait> kept;
        std::vector<Wait> dropped;
        for (Wait& wait : channel->waiting)
            (std::ranges::find(members, wait.to) != members.end() ? kept : dropped)
                .push_back(std::move(wait));
        channel->waiting = std::move(kept);
        channel->members = members;
        tidy_channel(*channel);
        return ChannelChange{*channel, std::move(dropped)};
    });
}

void emit_channel(events::EventSink& events, const Channel& channel) {
    events.emit("channel", channel_value(channel));
}

void emit_mention(events::EventSink& events, const MentionThread& thread) {
    events.emit("mention", thread_value(thread));
}

void withdraw_dropped_waits(events::EventSink& events, const std::vector<Wait>& dropped) {
    for (const Wait& wait : dropped) {
        // Without a tab there is no queued prompt to withdraw, and a taken one has already left
        // the queue. The rest are named by their tag, for example "mention:c2-7".
        if (wait.tab.empty() || wait.taken) continue;
        events::emit_tab_message(events, {wait.tab, "", "mention:" + wait.tag, true});
    }
}

void remove_channel_folder(const std::filesystem::path& files_dir, const std::string& id) {
    // Never through a linked files folder: only what lies in our own.
    std::error_code ec;
    // The id becomes part of a path that is removed recursively, so it is checked first; an empty
    // one would make files_dir / id name the whole files folder. symlink_status looks at the link
    // itself rather than its target, so a linked files_dir is not a directory here.
    if (!is_plain_channel_id(id) ||
        !std::filesystem::is_directory(std::filesystem::symlink_status(files_dir, ec)))
        return;
    // With the error code, a missing folder or a failed removal does not throw.
    std::filesystem::remove_all(files_dir / id, ec);
}

}  // namespace trelvin::app::channels
