/*
 * Keeps the in-memory map of reviews and its JSON file in step. Loading fills the map, repairs it
 * and warns of what was changed, all without the lock, so it must end before other tasks see the
 * store. Afterwards each coroutine here that looks up or changes a review takes the store's lock
 * first, and a change writes the whole map out before letting go. Saving turns the map into text
 * and replaces the file with it.
 */
#include "review/store.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "json/writer.hpp"
#include "sessions/state_file.hpp"
#include "util/fs.hpp"

namespace trelvin::app::review {

namespace {

// The number of a comment id "c<n>", if it is one.
std::optional<std::uint32_t> comment_number(std::string_view id) {
    // "c12" gives 12, while "c", "12", "c1x" and a number too large for 32 bits give none. The end
    // check is what refuses trailing characters, since from_chars stops at them without an error.
    if (id.size() < 2 || id.front() != 'c') return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(id.data() + 1, id.data() + id.size(), n);
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return n;
}

}  // namespace

std::vector<std::string> repair_reviews(ReviewMap& reviews) {
    std::vector<std::string> repairs;
    for (auto& [key, review] : reviews) {
        std::set<std::string> ids;
        const std::size_t before = review.comments.size();
        // The insert fails for an id already seen, so the first comment with an id stays and later
        // ones go. The set is made anew for each review: two reviews may both hold "c1".
        std::erase_if(review.comments, [&](const sessions::Comment& c) { return !ids.insert(c.id).second; });
        if (review.comments.size() != before)
            repairs.push_back(fmt::format("the review of {} named a comment twice", key));
        // New comments are numbered past every stored one, so that no id
        // names two comments.
        std::uint32_t largest = review.next_id;
        for (const sessions::Comment& c : review.comments)
            if (auto n = comment_number(c.id)) largest = std::max(largest, *n);
        // The counter is only ever raised, and to the largest number itself, not one past it: with
        // next_id 3 and a stored "c7" it becomes 7. Ids of another form do not count.
        if (largest != review.next_id) {
            repairs.push_back(
                fmt::format("the review of {} numbered its comments behind the stored ones", key));
            review.next_id = largest;
        }
        for (sessions::Comment& c : review.comments)
            if (c.anchor.end && *c.anchor.end < c.anchor.line) {
                repairs.push_back(
                    fmt::format("comment {} of the review of {} ended before it began", c.id, key));
                c.anchor.end.reset();
            }
    }
    return repairs;
}

void read_review_record(ReviewStore& store, const std::filesystem::path& path) {
    store.path = path;
    store.reviews.clear();
    // Streamed: a store of thousands of comments loads without a value tree.
    auto stream = [&](std::string_view text) {
        // Parsed into a local map, so text that fails halfway leaves nothing of itself in the
        // store.
        ReviewMap reviews;
        if (!json::stream_text(text, reviews)) return false;
        store.reviews = std::move(reviews);
        return true;
    };
    sessions::read_state_file_streamed(path, stream, [&](const json::Node& root) -> json::ReadResult<void> {
        auto read = json::get<ReviewMap>(root);
        if (!read) return std::unexpected(std::move(read).error());
        store.reviews = std::move(*read);
        return {};
    });
    // Runs whichever callback filled the map. The repairs change memory only; the file keeps its
    // old content until a later save.
    if (auto repairs = repair_reviews(store.reviews); !repairs.empty()) {
        std::string what;
        for (const std::string& r : repairs) what += (what.empty() ? "" : "; ") + r;
        sessions::warn_state_file(path, what + " (repaired; the rest is kept)");
    }
}

namespace {

// About the length of the written text, so that it is built in one
// allocation rather than copied while it doubles.
std::size_t text_size_guess(const ReviewMap& reviews) {
    // The result only feeds reserve(), so the fixed amounts need not follow the written format
    // exactly: a low guess costs another allocation, not wrong text.
    std::size_t size = 2;
    for (const auto& [key, review] : reviews) {
        size += key.size() + 128;
        for (const auto& round : review.rounds)
            size += 160 + round.tree.size() + round.note.size() + round.comments.size() * 8;
        for (const auto& comment : review.comments) {
            size += 200 + comment.id.size() + comment.anchor.path.size() + comment.anchor.code.size() +
                    comment.anchor.at.size();
            for (const auto& entry : comment.thread) size += 64 + entry.text.size();
        }
    }
    return size;
}

}  // namespace

std::string reviews_text(const ReviewMap& reviews) {
    std::string text;
    text.reserve(text_size_guess(reviews));
    text += '{';
    bool first = true;
    for (const auto& [key, review] : reviews) {
        if (key.starts_with(kTabKeyPrefix)) continue;
        // Marked before the comma, so that a failed review takes its separator with it. `first`
        // changes only after a success; if the first review fails, the next one still starts
        // without a comma.
        const std::size_t mark = text.size();
        if (!first) text += ',';
        // Texts come from JSON and git in UTF-8; a review that still cannot
        // be written is left out rather than losing the others.
        bool written = json::append_string(text, key);
        if (written) {
            text += ':';
            written = sessions::write_review_record(review, text);
        }
        if (written)
            first = false;
        else
            text.resize(mark);
    }
    text += '}';
    return text;
}

Result<void> save_reviews(const std::optional<std::filesystem::path>& path, const ReviewMap& reviews) {
    if (!path) return {};
    return util::write_atomic_with_mode(*path, reviews_text(reviews), 0600);
}

boost::asio::awaitable<void> save_reviews_async(async::Runtime& runtime, const ReviewStore& store) {
    if (!store.path) co_return;
    // Path and text are copied here, before the write moves to the pool, so the worker never
    // touches the map. The caller keeps the reviews lock across the wait, or an older text could
    // land after a newer one.
    auto write = [path = *store.path, text = reviews_text(store.reviews)] {
        return util::write_atomic_with_mode(path, text, 0600);
    };
    co_await runtime.run_blocking(std::move(write));
}

boost::asio::awaitable<std::optional<Review>> get_review(ReviewStore& store, std::string_view key) {
    // The key is read only after this wait, so the characters behind the view must outlive the
    // call.
    auto guard = co_await store.lock.lock();
    auto found = store.reviews.find(std::string(key));
    if (found == store.reviews.end()) co_return std::nullopt;
    co_return found->second;
}

boost::asio::awaitable<std::optional<Review>> take_review(async::Runtime& runtime, ReviewStore& store,
                                                          std::string_view key) {
    auto guard = co_await store.lock.lock();
    std::optional<Review> taken;
    auto found = store.reviews.find(std::string(key));
    if (found != store.reviews.end()) {
        taken = std::move(found->second);
        store.reviews.erase(found);
    }
    co_await save_reviews_async(runtime, store);
    co_return taken;
}

boost::asio::awaitable<void> rekey_review(async::Runtime& runtime, ReviewStore& store, std::string_view from,
                                          std::string_view to) {
    auto guard = co_await store.lock.lock();
    // Checked before anything is removed, so a taken `to` leaves both reviews in place. This also
    // makes equal keys a no-op, without a save.
    if (store.reviews.contains(std::string(to))) co_return;
    auto found = store.reviews.find(std::string(from));
    if (found == store.reviews.end()) co_return;
    Review moved = std::move(found->second);
    store.reviews.erase(found);
    store.reviews.emplace(std::string(to), std::move(moved));
    co_await save_reviews_async(runtime, store);
}

}  // namespace trelvin::app::review
