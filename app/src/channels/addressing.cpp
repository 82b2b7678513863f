#include "channels/addressing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "sessions/stored_records.hpp"
#include "util/text.hpp"

namespace trelvin::app::channels {

namespace {

using sessions::kPerson;

// How far up a thread a reply of the person looks for the members it concerns.
constexpr int kThreadWalk = 100;
constexpr std::size_t kConfirmTagged = 3;
constexpr std::size_t kConfirmOther = 6;

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An "@" right after one of these is inside a word or an e-mail address.
bool joins_word(char c) { return is_name_byte(c) || c == '.' || c == '@'; }

// The members by name, each at its first place in the list, so that a long
// text or thread is matched in one pass whatever the number of members.
class Members {
public:
    explicit Members(const std::vector<std::string>& list) : list_(list) {
        first_.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) first_.try_emplace(list[i], i);
    }

    bool contains(std::string_view name) const { return first_.contains(name); }

    std::vector<std::string> tagged(std::string_view text) const {
        std::vector<std::string> out;
        std::vector<bool> listed(list_.size());
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] != '@' || (i > 0 && joins_word(text[i - 1]))) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            // A dot belongs to the name only before more of it: a full stop ends it.
            while (end < text.size() &&
                   (is_name_byte(text[end]) ||
                    (text[end] == '.' && end + 1 < text.size() && is_name_byte(text[end + 1]))))
                ++end;
            const std::string_view name = text.substr(i + 1, end - i - 1);
            if (name == "everyone") return everyone();
            if (auto it = first_.find(name); it != first_.end() && !listed[it->second]) {
                listed[it->second] = true;
                out.emplace_back(name);
            }
            i = end;
        }
        return out;
    }

private:
    std::vector<std::string> everyone() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list_.size(); ++i)
            if (first_.at(list_[i]) == i) out.push_back(list_[i]);
        return out;
    }

    const std::vector<std::string>& list_;
    std::unordered_map<std::string_view, std::size_t> first_;
};

// The one rule of a recipient list, for an entry at `at` (the list's size
// when the name is not in it yet).
void add_at(std::vector<Recipient>& list, std::size_t at, std::string_view name, bool direct) {
    if (at < list.size()) {
        if (direct) list[at].indirect = false;
    } else {
        list.push_back({std::string(name), !direct});
    }
}

// A recipient list with an index by name, so that a long thread over many
// members stays linear.
class RecipientList {
public:
    void add(std::string_view name, bool direct) {
        auto it = at_.try_emplace(std::string(name), list_.size()).first;
        add_at(list_, it->second, name, direct);
    }
    std::vector<Recipient> take() { return std::move(list_); }

private:
    std::vector<Recipient> list_;
    std::unordered_map<std::string, std::size_t> at_;
};

// Adds the authors and tagged members of the thread above a reply of the
// person; only the author replied to is addressed directly.
void walk_thread(const Channel& channel, const Members& members, std::uint32_t reply_to,
                 RecipientList& recipients) {
    std::unordered_map<std::uint32_t, const Turn*> by_n;
    by_n.reserve(channel.turns.size());
    for (const Turn& turn : channel.turns) by_n.try_emplace(turn.n, &turn);
    std::optional<std::uint32_t> next = reply_to;
    // A message replying to itself or to a later one ends the thread there.
    for (int step = 0; next && step < kThreadWalk; ++step) {
        auto found = by_n.find(*next);
        if (found == by_n.end()) break;
        const Turn& message = *found->second;
        if (message.who != kPerson && members.contains(message.who)) recipients.add(message.who, step == 0);
        for (const std::string& name : members.tagged(message.text)) recipients.add(name, false);
        next = message.reply_to && *message.reply_to < message.n ? message.reply_to : std::nullopt;
    }
}

}  // namespace

const Turn* find_message(const Channel& channel, std::uint32_t n) {
    auto it = std::ranges::find(channel.turns, n, &Turn::n);
    return it == channel.turns.end() ? nullptr : &*it;
}

std::vector<std::string> tagged_members(std::string_view text, const std::vector<std::string>& members) {
    return Members(members).tagged(text);
}

void add_recipient(std::vector<Recipient>& list, std::string_view name, bool direct) {
    auto it = std::ranges::find(list, name, &Recipient::name);
    add_at(list, static_cast<std::size_t>(it - list.begin()), name, direct);
}

std::vector<Recipient> channel_recipients(const Channel& channel, std::string_view from,
                                          std::string_view text, std::optional<std::uint32_t> reply_to) {
    const Members members(channel.members);
    const std::vector<std::string> tagged = members.tagged(text);
    const bool person = from == kPerson;
    RecipientList recipients;
    if (person && reply_to) {
        walk_thread(channel, members, *reply_to, recipients);
        for (const std::string& name : tagged) recipients.add(name, true);
    } else if (!tagged.empty()) {
        for (const std::string& name : tagged) recipients.add(name, true);
    } else if (person) {
        for (const std::string& name : channel.members) recipients.add(name, false);
    }
    std::vector<Recipient> out = recipients.take();

    std::unordered_set<std::string_view> waited_on;
    // The person's own direct questions that still stand.
    std::unordered_set<std::string_view> asked;
    if (person) {
        for (const Wait& wait : channel.waiting) {
            waited_on.insert(wait.to);
            if (wait.from == kPerson && !wait.open && !wait.interrupted) asked.insert(wait.to);
        }
    }
    std::erase_if(out, [&](const Recipient& r) {
        if (r.name == from) return true;
        return r.indirect ? waited_on.contains(r.name) : asked.contains(r.name);
    });
    return out;
}

std::expected<void, std::string> check_channel_post(const Channel& channel, std::string_view text,
                                                    std::uint32_t confirmed,
                                                    std::optional<std::uint32_t> reply_to,
                                                    std::size_t file_count) {
    if (util::trim(text).empty() && file_count == 0) return std::unexpected("Nothing to post.");
    if (channel.archived) return std::unexpected(fmt::format("#{} is archived.", channel.name));
    if (reply_to && !find_message(channel, *reply_to))
        return std::unexpected("The message you replied to was deleted.");
    const std::size_t reached = channel_recipients(channel, kPerson, text, reply_to).size();
    const std::size_t threshold =
        !reply_to && !tagged_members(text, channel.members).empty() ? kConfirmTagged : kConfirmOther;
    if (reached > threshold && confirmed == 0) return std::unexpected(fmt::format("confirm:{}", reached));
    return {};
}

void append_channel_message(Channel& channel, std::string who, std::string model, sessions::TurnKind kind,
                            std::string text, std::int64_t at) {
    std::uint32_t n = channel.turns.empty() ? 1 : channel.turns.back().n + 1;
    n = std::max(n, channel.next_n);
    channel.next_n = n + 1;
    channel.turns.push_back({n, std::move(who), std::move(model), at, kind, std::move(text), std::nullopt});
    keep_newest_messages(channel, kChannelHistory);
}

}  // namespace trelvin::app::channels
