// The review store at 300 reviews of 40 comments each: saving the whole
// store (goal under 20 ms) and loading it at start (goal under 50 ms), the
// load beside the same file read through a full value tree; and reading a
// 20 MB review diff in one pass.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "json/record.hpp"
#include "review/diff.hpp"
#include "review/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app;

constexpr int kReviews = 300;
constexpr int kComments = 40;

review::ReviewMap many_reviews() {
    review::ReviewMap reviews;
    for (int r = 0; r < kReviews; ++r) {
        sessions::Review review;
        sessions::Round round;
        round.n = 1;
        round.tree = std::string(40, 'a');
        for (int c = 0; c < kComments; ++c) {
            sessions::Comment comment;
            comment.id = fmt::format("c{}", c + 1);
            comment.anchor.path = fmt::format("src/module_{}/file_{}.cpp", r % 17, c);
            comment.anchor.line = static_cast<std::uint32_t>(10 + c);
            comment.anchor.code = "    return compute(value, other) + offset;";
            comment.anchor.at = std::string(40, 'b');
            sessions::Entry said;
            said.text = "This loop reads past the end when the list is empty; check the size first.";
            said.at = 1714557600000;
            said.round = 1;
            comment.thread.push_back(said);
            sessions::Entry answer = said;
            answer.by = sessions::Author::Agent;
            answer.reply = sessions::Reply::Fixed;
            comment.thread.push_back(answer);
            comment.state = sessions::CommentState::Addressed;
            comment.round = 1;
            round.comments.push_back(comment.id);
            review.comments.push_back(std::move(comment));
        }
        review.rounds.push_back(std::move(round));
        review.next_id = kComments;
        review.root = "/home/person/work/project";
        reviews.emplace(std::to_string(1000 + r), std::move(review));
    }
    return reviews;
}

// In a folder of its own, as reviews.json is in the app's: each save looks
// through its folder for temporaries a killed save left behind.
fs::path bench_file() {
    return fs::temp_directory_path() / fmt::format("trelvin-review-bench-{}", ::getpid()) / "reviews.json";
}

void BM_SaveReviews(benchmark::State& state) {
    const review::ReviewMap reviews = many_reviews();
    const std::optional<fs::path> path = bench_file();
    for (auto _ : state) benchmark::DoNotOptimize(review::save_reviews(path, reviews));
    fs::remove_all(path->parent_path());
}
BENCHMARK(BM_SaveReviews)->Unit(benchmark::kMillisecond);

void BM_ReviewsText(benchmark::State& state) {
    const review::ReviewMap reviews = many_reviews();
    std::size_t size = 0;
    for (auto _ : state) size = review::reviews_text(reviews).size();
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ReviewsText)->Unit(benchmark::kMillisecond);

void BM_LoadReviews(benchmark::State& state) {
    const fs::path path = bench_file();
    (void)review::save_reviews(path, many_reviews());
    for (auto _ : state) {
        auto store = std::make_unique<review::ReviewStore>();
        review::read_review_record(*store, path);
        if (store->reviews.size() != kReviews) state.SkipWithError("the store did not load");
        // The app keeps what it loaded: freeing it is no part of the start.
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    fs::remove_all(path.parent_path());
}
BENCHMARK(BM_LoadReviews)->Unit(benchmark::kMillisecond);

// The same file through a full value tree (read_document, then the records
// from its Nodes): the path a load took before it streamed, and still takes
// for a file in another form. The answers are compared.
void BM_LoadReviewsThroughValues(benchmark::State& state) {
    const fs::path path = bench_file();
    (void)review::save_reviews(path, many_reviews());
    const std::string text = review::reviews_text(many_reviews());
    review::ReviewStore streamed;
    review::read_review_record(streamed, path);
    for (auto _ : state) {
        auto read = std::make_unique<json::ReadResult<review::ReviewMap>>(
            json::from_text<review::ReviewMap>(text, {json::Duplicates::KeepLast}));
        state.PauseTiming();
        if (!*read || **read != streamed.reviews) state.SkipWithError("the answers differ");
        read.reset();
        state.ResumeTiming();
    }
    fs::remove_all(path.parent_path());
}
BENCHMARK(BM_LoadReviewsThroughValues)->Unit(benchmark::kMillisecond);

void BM_ParseReviewDiff(benchmark::State& state) {
    std::string diff;
    for (int f = 0; diff.size() < (20u << 20); ++f) {
        diff += fmt::format(
            "diff --git src/f{0}.c src/f{0}.c\nindex 1..2 100644\n--- src/f{0}.c\n+++ src/f{0}.c\n", f);
        for (int h = 0; h < 20; ++h) {
            diff += fmt::format("@@ -{0},2 +{0},3 @@\n-old line\n-old line two\n", h * 10 + 1);
            diff += "+new line with some code in it();\n+another added line\n+-- a comment\n";
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(review::parse_review_diff(diff));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * diff.size()));
}
BENCHMARK(BM_ParseReviewDiff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
