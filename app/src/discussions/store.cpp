/*
 * Keeps the list of discussions: repairs it on loading, answers lookups, and starts new
 * discussions. A start is checked against the list, given an id, granted a place by dropping an
 * old record if the list is full, put at the front and saved, all under one hold of the lock.
 * Front insertion is what makes the back of the list the oldest, which both the repair and the
 * making of room rely on. Messages are not sent here but returned to the caller with the changed
 * records.
 */
#include "discussions/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "discussions/turns.hpp"
#include "sessions/state_file.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::app::discussions {

namespace {

bool same_id(std::string_view a, std::string_view b) {
    // The size test must come first: this form of std::equal reads as many characters from `b` as
    // `a` has. `D12` matches `d12`, but `d+12` does not.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// "d" and a decimal number that fits 32 bits, a "+" before it allowed.
std::optional<std::uint32_t> id_number(std::string_view id) {
    if (!id.starts_with('d')) return std::nullopt;
    id.remove_prefix(1);
    if (id.starts_with('+')) id.remove_prefix(1);
    // from_chars takes no plus sign, hence the strip above; requiring a digit here turns away `d`,
    // `d++5` and `d+-5`.
    if (id.empty() || id.front() < '0' || id.front() > '9') return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    // The whole rest must be used up: `d7x` stops early and `d4294967296` overflows, so neither
    // yields a number.
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return n;
}

// Gives the first reason against a start, or nothing when it may go ahead. It only reads its
// arguments, so it can run on a copy as well as on the locked list.
std::optional<std::string> start_refusal(const std::string& owner, std::string_view topic,
                                         const std::vector<std::string>& participants,
                                         const std::vector<Discussion>& list) {
    if (util::trim(topic).empty()) return "A discussion needs a topic.";
    if (participants.size() < kMinParticipants || participants.size() > kMaxParticipants)
        return fmt::format("A discussion is between 2 and {} tabs.", kMaxParticipants);
    for (std::size_t i = 0; i < participants.size(); ++i) {
        const std::string& name = participants[i];
        if (name == owner)
            return std::string(
                "You own the discussion, so you are not one of its participants: you get the conclusion, "
                "and can `say` into it at any time.");
        // Searches only the names before position i, so in `a, b, a` the third entry is the one
        // reported.
        if (std::find(participants.begin(), participants.begin() + static_cast<std::ptrdiff_t>(i), name) !=
            participants.begin() + static_cast<std::ptrdiff_t>(i))
            return fmt::format("{} is listed twice.", name);
        for (const Discussion& d : list) {
            // Ended discussions don't bind their tabs; only a live one blocks a new start.
            if (!is_live(d) || std::ranges::find(d.participants, name) == d.participants.end()) continue;
            return fmt::format(
                "{} is already in discussion {} (\u201c{}\u201d). A tab is in one discussion at a time: wait "
                "for it, or end it with end_discussion.",
                name, d.id, d.topic);
        }
    }
    return std::nullopt;
}

// Makes room for one more: ended discussions go first, oldest first; a
// live one only when all are live, stopped so that its tabs hear of it.
std::optional<Change> make_room(std::vector<Discussion>& list, std::int64_t now) {
    if (list.size() < kMaxDiscussions) return std::nullopt;
    // Walks from the back, so the oldest ended record is met first.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (is_live(*it)) continue;
        // A reverse iterator's base() lies one past its element, so next(it).base() is the element
        // itself. The erase invalidates the loop's iterators, which is why the function returns at
        // once.
        list.erase(std::next(it).base());
        return std::nullopt;
    }
    Change out;
    // Must run while the record is still whole in the list: it is concluded first, then moved out
    // with its notices, and only then is the emptied slot popped.
    out.messages = conclude_discussion(list.back(), DiscussionState::Stopped, std::nullopt, now);
    out.discussion = std::move(list.back());
    list.pop_back();
    return out;
}

}  // namespace

// The order matters: repeated ids go before the list is cut, so they take no places from others,
// and names are made unique before they are counted. A live discussion of `a, a` thus shrinks to
// one participant and is stopped. The floor comes last because the participant list may have
// become shorter.
std::vector<std::string> repair_discussions(std::vector<Discussion>& list, std::int64_t now) {
    std::vector<std::string> repairs;
    std::vector<std::string> seen_ids;
    // The first record with an id stays, which in a newest-first list is the newest; letter case
    // makes no difference.
    std::erase_if(list, [&](const Discussion& d) {
        if (std::ranges::any_of(seen_ids, [&](const std::string& id) { return same_id(id, d.id); })) {
            repairs.push_back(fmt::format("a second discussion {} was left out", d.id));
            return true;
        }
        seen_ids.push_back(d.id);
        return false;
    });
    if (list.size() > kMaxDiscussions) {
        repairs.push_back(fmt::format("{} discussions beyond the {} kept were left out",
                                      list.size() - kMaxDiscussions, kMaxDiscussions));
        list.resize(kMaxDiscussions);
    }
    for (Discussion& d : list) {
        std::vector<std::string> names;
        for (std::string& name : d.participants)
            if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
        // Moving the names out leaves the old vector's length as it was, so a difference means
        // duplicates were skipped.
        if (names.size() != d.participants.size())
            repairs.push_back(fmt::format("discussion {} named a participant twice", d.id));
        d.participants = std::move(names);
        if (d.participants.size() > kMaxParticipants) {
            repairs.push_back(
                fmt::format("discussion {} had more than {} participants", d.id, kMaxParticipants));
            d.participants.resize(kMaxParticipants);
        }
        if (d.max_rounds < 1 || d.max_rounds > kMaxRounds) {
            repairs.push_back(fmt::format("discussion {} had {} rounds", d.id, d.max_rounds));
            d.max_rounds = std::clamp<std::uint8_t>(d.max_rounds, 1, kMaxRounds);
        }
        if (is_live(d) && d.participants.size() < kMinParticipants) {
            repairs.push_back(fmt::format("discussion {} had fewer than {} participants and was stopped",
                                          d.id, kMinParticipants));
            d.state = DiscussionState::Stopped;
            d.why = "Its stored record named fewer than two participants.";
            if (!d.ended_at) d.ended_at = now;
        }
        // With no participants the bound is 1, so floor 0 counts as in range. An ended
        // discussion's floor is reset without a repair line.
        if (d.floor >= std::max<std::size_t>(d.participants.size(), 1)) {
            if (is_live(d)) repairs.push_back(fmt::format("discussion {} gave the floor to nobody", d.id));
            d.floor = 0;
        }
    }
    return repairs;
}

std::shared_ptr<Discussions> load_discussions(const std::filesystem::path& path) {
    // The repair works on the freshly read list before the shared object exists, so no lock is
    // involved.
    auto list = sessions::load_stored_items<Discussion>(
        path, [](std::vector<Discussion>& read) { return repair_discussions(read, now_seconds()); });
    return std::make_shared<Discussions>(path, std::move(list));
}

boost::asio::awaitable<void> save_discussions(async::Runtime& runtime, const Discussions& discussions) {
    // Path and text are copied into the job before it leaves for the blocking pool, so the worker
    // never reads the shared list.
    auto write = [path = discussions.path, text = discussions_file_text(discussions.list)] {
        return util::write_atomic_with_mode(path, text, 0600);
    };
    co_await runtime.run_blocking(std::move(write));
}

// The pointer leads into the vector and is good only until the list is next inserted into or
// erased from; nullptr when no id matches.
Discussion* find_discussion(std::vector<Discussion>& list, std::string_view id) {
    const std::string_view wanted = util::trim(id);
    for (Discussion& d : list)
        if (same_id(d.id, wanted)) return &d;
    return nullptr;
}

std::string no_discussion(std::string_view id) { return fmt::format("No discussion `{}`.", util::trim(id)); }

std::int64_t now_seconds() { return util::now_ms() / 1000; }

boost::asio::awaitable<std::vector<Discussion>> discussions_snapshot(Discussions& discussions) {
    auto guard = co_await discussions.lock.lock();
    // Copied while the guard is held; the caller then reads its copy without the lock and won't
    // see later changes.
    co_return discussions.list;
}

// The tab name is taken by value because the coroutine may be suspended waiting for the lock, and
// a reference could outlive its string.
boost::asio::awaitable<std::optional<Discussion>> live_discussion_of(Discussions& discussions,
                                                                     std::string tab) {
    auto guard = co_await discussions.lock.lock();
    for (const Discussion& d : discussions.list)
        if (is_live(d) && std::ranges::find(d.participants, tab) != d.participants.end()) co_return d;
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> shared_discussion(Discussions& discussions,
                                                                     std::string from, std::string to) {
    // The lock is free again once this returns, so the answer describes a moment that may have
    // passed.
    auto live = co_await live_discussion_of(discussions, from);
    if (!live || to == from) co_return std::nullopt;
    if (std::ranges::find(live->participants, to) == live->participants.end()) co_return std::nullopt;
    co_return live->id;
}

// Ids that id_number can't read are skipped: `d9`, `d12` and `x1` lead to `d13`, and an empty list
// to `d1`.
std::string next_discussion_id(const std::vector<Discussion>& list) {
    std::uint64_t largest = 0;
    for (const Discussion& d : list)
        if (auto n = id_number(d.id)) largest = std::max<std::uint64_t>(largest, *n);
    return "d" + std::to_string(largest + 1);
}

NewDiscussion new_discussion(std::string id, std::string_view topic, std::optional<std::string> brief,
                             std::string owner, std::vector<std::string> participants,
                             std::uint8_t max_rounds, std::int64_t started_at) {
    Discussion d;
    d.id = std::move(id);
    d.topic = std::string(util::trim(valid_text(topic)));
    if (brief) {
        std::string trimmed(util::trim(valid_text(*brief)));
        // A brief of nothing but whitespace is treated as if none was given.
        if (!trimmed.empty()) d.brief = std::move(trimmed);
    }
    d.owner = valid_text(owner);
    for (auto& p : participants) p = valid_text(p);
    d.participants = std::move(participants);
    // Out-of-range rounds are adjusted, not refused: 0 becomes 1 and 20 becomes 8.
    d.max_rounds = std::clamp<std::uint8_t>(max_rounds, 1, kMaxRounds);
    d.started_at = started_at;
    // Built once the fields above are set, and before `d` is moved away in the return.
    DiscussionMessage prompt = discussion_prompt(d);
    return {std::move(d), std::move(prompt)};
}

boost::asio::awaitable<std::expected<Started, std::string>> start_discussion_from_tool(
    async::Runtime& runtime, Discussions& discussions, std::string owner, std::string topic,
    std::optional<std::string> brief, std::vector<std::string> participants,
    std::optional<std::uint8_t> max_rounds) {
    using Out = std::expected<Started, std::string>;
    // The checks run on a snapshot first; under the lock they run again, so
    // two starts at once cannot put one tab in two live discussions.
    {
        auto snapshot = co_await discussions_snapshot(discussions);
        if (auto refused = start_refusal(owner, topic, participants, snapshot))
            co_return Out(std::unexpect, std::move(*refused));
    }
    auto guard = co_await discussions.lock.lock();
    if (auto refused = start_refusal(owner, topic, participants, discussions.list))
        co_return Out(std::unexpect, std::move(*refused));
    const std::int64_t now = now_seconds();
    // The id is chosen before room is made, so the record about to be dropped still counts and its
    // number can't be handed out again here.
    auto made =
        new_discussion(next_discussion_id(discussions.list), topic, std::move(brief), std::move(owner),
                       std::move(participants), max_rounds.value_or(kDefaultRounds), now);
    Started started;
    // Making room before the insert keeps the list within its bound: 50 records become 49, then 50
    // again.
    started.pushed_out = make_room(discussions.list, now);
    // Stores a copy, since the original is moved into the result below.
    discussions.list.insert(discussions.list.begin(), made.discussion);
    // Still under the lock, so no other start can change the list between the insert and the end
    // of the write.
    co_await save_discussions(runtime, discussions);
    started.started = Change{std::move(made.discussion), {std::move(made.prompt)}};
    co_return started;
}

}  // namespace trelvin::app::discussions
