#include "review/store.hpp"

#include <sys/stat.h>

#include <utility>

#include "json/writer.hpp"
#include "sessions/state_file.hpp"
#include "util/fs.hpp"

namespace trelvin::app::review {

void read_review_record(ReviewStore& store, const std::filesystem::path& path) {
    store.path = path;
    store.reviews.clear();
    // Streamed: a store of thousands of comments loads without a value tree.
    auto stream = [&](std::string_view text) {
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
}

namespace {

// About the length of the written text, so that it is built in one
// allocation rather than copied while it doubles.
std::size_t text_size_guess(const ReviewMap& reviews) {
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
    auto write = [path = *store.path, text = reviews_text(store.reviews)] {
        return util::write_atomic_with_mode(path, text, 0600);
    };
    co_await runtime.run_blocking(std::move(write));
}

boost::asio::awaitable<std::optional<Review>> get_review(ReviewStore& store, std::string_view key) {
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
    if (store.reviews.contains(std::string(to))) co_return;
    auto found = store.reviews.find(std::string(from));
    if (found == store.reviews.end()) co_return;
    Review moved = std::move(found->second);
    store.reviews.erase(found);
    store.reviews.emplace(std::string(to), std::move(moved));
    co_await save_reviews_async(runtime, store);
}

}  // namespace trelvin::app::review
