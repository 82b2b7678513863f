#include "review/commands.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "git/checkpoint_tree.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "review/comments.hpp"
#include "review/keys.hpp"
#include "review/store.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::review {

namespace {

using sessions::CommentState;
using sessions::Review;

constexpr std::array<std::string_view, 3> kRangeKinds = {"main", "uncommitted", "since"};
// Per-file diffs running at once: each is a small git process.
constexpr std::size_t kDiffWorkers = 4;

json::ordered_json none() { return json::ordered_json(nullptr); }

// A change that answers null once it went through.
ReviewChange answering_null(std::function<Refusable<void>(Review&)> change) {
    return [change = std::move(change)](Review& review) -> Answer {
        auto done = change(review);
        if (!done) return std::unexpected(std::move(done.error()));
        return none();
    };
}

struct ChangedFile {
    std::string path;  // as git wrote it, for git
    std::string diff;
};

// The listing's NUL-separated names, in git's order.
std::vector<ChangedFile> listed_files(std::string_view out) {
    std::vector<ChangedFile> files;
    while (!out.empty()) {
        const std::size_t end = out.find('\0');
        std::string_view name = out.substr(0, end);
        if (!name.empty()) files.push_back({std::string(name), {}});
        if (end == std::string_view::npos) break;
        out.remove_prefix(end + 1);
    }
    return files;
}

// A range's two trees. The diffs of two trees read no index, yet git reads
// the whole of one first (a 100k-file repository's takes a tenth of the
// diff): each is pointed at an index that does not exist, an empty one.
// Made for speed; only a .gitattributes missing from the work tree but
// staged would be read differently, from nowhere.
struct Range {
    std::string base;
    std::string now;
    std::filesystem::path no_index = git::temp_index_path();
};

// "--end-of-options base now" after the options of a diff of the range.
void range_args(std::vector<std::string>& args, const Range& range) {
    args.insert(args.end(), {"--end-of-options", range.base, range.now});
}

boost::asio::awaitable<void> diff_worker(std::filesystem::path top, const Range& range,
                                         std::vector<ChangedFile>& files, std::atomic<std::size_t>& next) {
    for (std::size_t i = next++; i < files.size(); i = next++) {
        std::vector<std::string> args = {"diff", "-M"};
        args.insert(args.end(), std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
        range_args(args, range);
        args.insert(args.end(), {"--", files[i].path});
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        std::optional<std::filesystem::path> index = range.no_index;
        auto diff = co_await git::git_output(top, std::move(args), std::move(index));
        if (diff) files[i].diff = std::move(*diff);
    }
}

// A C-quoted name of git's ("\"a/x\\ty\"") as its bytes; nullopt when it
// does not read as one.
std::optional<std::string> unquoted(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
    q = q.substr(1, q.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (q[i] != '\\') {
            out.push_back(q[i]);
            continue;
        }
        if (++i == q.size()) return std::nullopt;
        const char c = q[i];
        if (c >= '0' && c <= '3' && i + 2 < q.size() && q[i + 1] >= '0' && q[i + 1] <= '7' &&
            q[i + 2] >= '0' && q[i + 2] <= '7') {
            out.push_back(static_cast<char>((c - '0') * 64 + (q[i + 1] - '0') * 8 + (q[i + 2] - '0')));
            i += 2;
            continue;
        }
        switch (c) {
            case 'a':
                out.push_back('\a');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The path of a "diff --git a/p b/p" line of a diff without renames, whose
// two names are the same path: the first half, quoted or not.
std::optional<std::string> block_path(std::string_view names) {
    if (names.size() < 7 || names.size() % 2 == 0) return std::nullopt;
    const std::size_t half = names.size() / 2;
    const std::string_view a = names.substr(0, half), b = names.substr(half + 1);
    if (names[half] != ' ') return std::nullopt;
    if (a.starts_with("a/") && b.starts_with("b/") && a.substr(2) == b.substr(2))
        return std::string(a.substr(2));
    auto qa = unquoted(a), qb = unquoted(b);
    if (qa && qb && qa->starts_with("a/") && qb->starts_with("b/") && qa->substr(2) == qb->substr(2))
        return qa->substr(2);
    return std::nullopt;
}

// Every file's diff from one git process: the listing's files whose blocks
// the whole diff holds (a file's blocks run together, a type change has
// two), each trimmed as a call of its own would be. False when a block
// cannot be told apart, so each file is asked on its own.
bool split_whole_diff(std::string_view whole, std::vector<ChangedFile>& files) {
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < files.size(); ++i) at.emplace(files[i].path, i);
    std::vector<std::pair<std::size_t, std::size_t>> spans(files.size(), {std::string_view::npos, 0});
    constexpr std::string_view kHeader = "diff --git ";
    std::size_t pos = 0;
    std::optional<std::size_t> current;
    while (pos < whole.size()) {
        std::size_t eol = whole.find('\n', pos);
        if (eol == std::string_view::npos) eol = whole.size();
        const std::string_view line = whole.substr(pos, eol - pos);
        if (line.starts_with(kHeader)) {
            auto path = block_path(line.substr(kHeader.size()));
            if (!path) return false;
            auto found = at.find(*path);
            // Not listed: the old name of a rename, which the list shows by its new name.
            current = found == at.end() ? std::nullopt : std::optional(found->second);
            if (current) {
                auto& span = spans[*current];
                if (span.first != std::string_view::npos && span.second != pos) return false;
                if (span.first == std::string_view::npos) span.first = pos;
            }
        } else if (!current && pos == 0) {
            return false;
        }
        pos = eol + 1;
        if (current) spans[*current].second = std::min(pos, whole.size());
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (spans[i].first != std::string_view::npos)
            files[i].diff =
                std::string(util::trim(whole.substr(spans[i].first, spans[i].second - spans[i].first)));
    return true;
}

// Each changed file's own diff, a few at a time; the list keeps its order.
boost::asio::awaitable<void> diff_each(std::filesystem::path top, const Range& range,
                                       std::vector<ChangedFile>& files) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::atomic<std::size_t> next{0};
    static_assert(kDiffWorkers == 4);
    co_await (diff_worker(top, range, files, next) && diff_worker(top, range, files, next) &&
              diff_worker(top, range, files, next) && diff_worker(top, range, files, next));
}

boost::asio::awaitable<std::expected<FileDiffs, std::string>> file_diffs(std::filesystem::path top,
                                                                         Range range) {
    // NUL-separated names come back as they are: no quoting, no cut blanks.
    git::GitCall listing;
    listing.folder = top;
    listing.index_file = range.no_index;
    listing.args = {"-c", "core.quotePath=false", "diff", "--name-only", "-z", "-M"};
    listing.args.insert(listing.args.end(), std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
    range_args(listing.args, range);
    // A file's diff on its own shows no rename (its old name is not in the
    // pathspec): the whole diff without renames gives the same blocks, names
    // quoted as each call's own were. Both are asked at once.
    git::GitCall whole;
    whole.folder = top;
    whole.index_file = range.no_index;
    whole.args = {"diff", "--no-renames"};
    whole.args.insert(whole.args.end(), std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
    range_args(whole.args, range);
    using namespace boost::asio::experimental::awaitable_operators;
    auto [listed, all] = co_await (git::git_raw(std::move(listing)) && git::git_raw(std::move(whole)));
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    if (!listed->success) co_return std::unexpected(std::move(listed->err));
    std::vector<ChangedFile> files = listed_files(listed->out);
    if (!files.empty() && (!all || !all->success || !split_whole_diff(all->out, files))) {
        for (auto& file : files) file.diff.clear();
        co_await diff_each(top, range, files);
    }
    FileDiffs out;
    out.reserve(files.size());
    for (auto& file : files) out.emplace_back(std::move(file.path), std::move(file.diff));
    co_return out;
}

bool object_id(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The last range diffs between two object ids (made for speed: while the
// work tree stays as it was, the snapshot's tree comes back the same, and
// the diff of two trees never changes). Git's diff settings could change
// the text; a change of them shows at the next change of the work tree, or
// once an answer is a minute old.
class KeptDiffs {
public:
    std::optional<FileDiffs> find(const std::string& top, const std::string& base, const std::string& now) {
        std::lock_guard hold(mutex_);
        for (const Kept& k : kept_)
            if (k.top == top && k.base == base && k.now == now &&
                std::chrono::steady_clock::now() - k.at < kMaxAge)
                return k.files;
        return std::nullopt;
    }
    void keep(std::string top, std::string base, std::string now, const FileDiffs& files) {
        std::size_t bytes = 0;
        for (const auto& [path, diff] : files) bytes += path.size() + diff.size();
        if (bytes > kMaxBytes) return;
        std::lock_guard hold(mutex_);
        std::erase_if(kept_, [&](const Kept& k) { return k.top == top; });
        kept_.insert(kept_.begin(), Kept{std::move(top), std::move(base), std::move(now), files,
                                         std::chrono::steady_clock::now()});
        if (kept_.size() > kMaxKept) kept_.pop_back();
    }

private:
    static constexpr std::size_t kMaxKept = 4;  // one for each of a few repositories
    static constexpr std::size_t kMaxBytes = 16 << 20;
    static constexpr std::chrono::minutes kMaxAge{1};
    struct Kept {
        std::string top, base, now;
        FileDiffs files;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex_;  // taken alone, never across a wait
    std::vector<Kept> kept_;
};

KeptDiffs& kept_diffs() {
    // Never destroyed: a diff abandoned at quit may still keep its answer.
    static KeptDiffs* kept = new KeptDiffs();
    return *kept;
}

// The base's diffs, or the reason there is no base.
boost::asio::awaitable<std::expected<FileDiffs, std::string>> diffs_from(
    std::filesystem::path top, std::expected<std::string, std::string> base, std::string now) {
    if (!base) co_return std::unexpected(std::move(base.error()));
    // A name ("HEAD") may point elsewhere next time; an id never does.
    const bool kept = object_id(*base) && object_id(now);
    if (kept)
        if (auto found = kept_diffs().find(top.string(), *base, now)) co_return std::move(*found);
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    Range range{.base = *base, .now = now};
    auto diffs = co_await file_diffs(top, std::move(range));
    if (kept && diffs) kept_diffs().keep(top.string(), std::move(*base), std::move(now), *diffs);
    co_return diffs;
}

std::size_t pending_count(const Review& review) {
    std::size_t count = 0;
    for (const auto& c : review.comments)
        if (c.state == CommentState::Pending) ++count;
    return count;
}

// The queueing change of review_send.
Answer queue_round(Review& review, const std::string& note) {
    if (pending_count(review) == 0) return std::unexpected(std::string(kNothingToSend));
    review.queued = std::string(util::trim(note));
    return json::ordered_json("queued");
}

boost::asio::awaitable<sessions::TabStatus> tab_status(sessions::Session& tab) {
    auto held = co_await tab.state.read();
    co_return held->status;
}

bool busy(sessions::TabStatus status) {
    return status == sessions::TabStatus::Working || status == sessions::TabStatus::Blocked;
}

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, ReviewRange& out) {
    // The kind decides which other key is read.
    std::size_t kind = 0;
    TRY_VOID(json::read_record(node, "struct Range",
                               {json::field_with("kind", json::Presence::Required,
                                                 [&](const json::Node& n) -> json::ReadResult<void> {
                                                     kind = TRY(json::read_word(n, kRangeKinds));
                                                     return {};
                                                 })}));
    ReviewRange range;
    range.kind = static_cast<ReviewRange::Kind>(kind);
    if (range.kind == ReviewRange::Kind::Since)
        TRY_VOID(json::read_record(node, "struct Range", {json::required("n", range.n)}));
    out = range;
    return {};
}

boost::asio::awaitable<std::expected<FileDiffs, std::string>> review_file_diffs(std::filesystem::path top,
                                                                                std::string base,
                                                                                std::string now) {
    Range range{.base = std::move(base), .now = std::move(now)};
    co_return co_await file_diffs(std::move(top), std::move(range));
}

boost::asio::awaitable<Answer> update_review(ReviewServicesPtr services, std::string_view window,
                                             std::string tab_id, ReviewChange change) {
    if (auto person = require_review_person(window); !person) co_return std::unexpected(person.error());
    auto found = co_await find_review_tab(*services, tab_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    const std::string key = co_await tab_review_key(*services, tab);
    Review copy;
    Answer answer;
    {
        auto guard = co_await services->reviews->lock.lock();
        auto stored = services->reviews->reviews.find(key);
        if (stored != services->reviews->reviews.end()) copy = stored->second;
        answer = change(copy);
        if (!answer) co_return answer;
        co_await store_review(*services, key, copy);
    }
    write_review_json(*services->events, tab->id, copy);
    co_return answer;
}

boost::asio::awaitable<Answer> review_command(ReviewServicesPtr services, std::string tab_id) {
    auto found = co_await find_review_tab(*services, tab_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const std::string key = co_await tab_review_key(*services, *found);
    auto review = co_await get_review(*services->reviews, key);
    co_return sessions::review_record_json(review.value_or(Review{}));
}

boost::asio::awaitable<std::expected<RangeDiff, std::string>> review_range_diff(ReviewServices& services,
                                                                                std::filesystem::path top,
                                                                                std::string key,
                                                                                ReviewRange range,
                                                                                ReviewRefreshed refreshed) {
    using Out = std::expected<RangeDiff, std::string>;
    using namespace boost::asio::experimental::awaitable_operators;
    // The base against main needs no snapshot: both are asked at once.
    auto main_base = [](std::filesystem::path folder,
                        bool wanted) -> boost::asio::awaitable<std::optional<std::string>> {
        if (!wanted) co_return std::nullopt;
        co_return co_await git::merge_base(std::move(folder));
    };
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    auto staging = review_snapshot(*services.runtime, top);
    auto main_merge = main_base(top, range.kind == ReviewRange::Kind::Main);
    auto [snapshot, merge] = co_await (std::move(staging) && std::move(main_merge));
    if (!snapshot) co_return Out(std::unexpect, std::move(snapshot.error()));

    std::expected<std::string, std::string> base;
    switch (range.kind) {
        case ReviewRange::Kind::Main:
            if (merge)
                base = std::move(*merge);
            else
                base = std::unexpected(std::string(kNoBaseBranch));
            break;
        case ReviewRange::Kind::Uncommitted:
            base = "HEAD";
            break;
        case ReviewRange::Kind::Since: {
            const Review review = (co_await get_review(*services.reviews, key)).value_or(Review{});
            auto round = std::ranges::find_if(review.rounds, [&](const auto& r) { return r.n == range.n; });
            if (round == review.rounds.end())
                base = std::unexpected("No round " + std::to_string(range.n) + ".");
            else
                base = round->tree;
            break;
        }
    }

    RangeDiff out;
    out.now = std::move(*snapshot);
    // The anchors follow the work tree whether or not the range had a base.
    auto diffing = diffs_from(top, std::move(base), out.now);
    auto anchoring = refresh_review_anchors(services, top, key, out.now);
    auto [diffs, changed] = co_await (std::move(diffing) && std::move(anchoring));
    if (changed && refreshed) refreshed(*changed);
    if (!diffs) co_return Out(std::unexpect, std::move(diffs.error()));
    out.files = std::move(*diffs);
    co_return out;
}

boost::asio::awaitable<Answer> review_diff_command(ReviewServicesPtr services, std::string tab_id,
                                                   ReviewRange range) {
    auto found = co_await find_review_tab(*services, tab_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    auto rooted = co_await review_root(tab);
    if (!rooted) co_return std::unexpected(std::move(rooted.error()));
    const std::string key = co_await tab_review_key(*services, tab);
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    ReviewRefreshed refreshed = [&](const Review& review) {
        write_review_json(*services->events, tab->id, review);
    };
    auto diff = co_await review_range_diff(*services, std::move(*rooted), key, range, std::move(refreshed));
    if (!diff) co_return std::unexpected(std::move(diff.error()));
    json::ordered_json pairs = json::ordered_json::array();
    for (auto& [path, text] : diff->files)
        pairs.push_back(json::ordered_json::array({util::from_utf8_lossy(path), std::move(text)}));
    json::ordered_json answer = json::ordered_json::object();
    answer["now"] = std::move(diff->now);
    answer["files"] = std::move(pairs);
    co_return answer;
}

boost::asio::awaitable<Answer> review_comment_command(ReviewServicesPtr services, std::string window,
                                                      std::string tab_id, sessions::Anchor anchor,
                                                      std::string text) {
    auto change = [anchor = std::move(anchor), text = std::move(text)](Review& review) -> Answer {
        auto id = add_review_comment(review, anchor, text, review_now());
        if (!id) return std::unexpected(std::move(id.error()));
        return json::ordered_json(std::move(*id));
    };
    co_return co_await update_review(std::move(services), window, std::move(tab_id), std::move(change));
}

boost::asio::awaitable<Answer> review_edit_command(ReviewServicesPtr services, std::string window,
                                                   std::string tab_id, std::string id, std::string text) {
    auto change = answering_null([id = std::move(id), text = std::move(text)](Review& review) {
        return edit_review_comment(review, id, text);
    });
    co_return co_await update_review(std::move(services), window, std::move(tab_id), std::move(change));
}

boost::asio::awaitable<Answer> review_delete_command(ReviewServicesPtr services, std::string window,
                                                     std::string tab_id, std::string id) {
    auto change =
        answering_null([id = std::move(id)](Review& review) { return delete_review_comment(review, id); });
    co_return co_await update_review(std::move(services), window, std::move(tab_id), std::move(change));
}

boost::asio::awaitable<Answer> review_resolve_command(ReviewServicesPtr services, std::string window,
                                                      std::string tab_id, std::string id) {
    auto change =
        answering_null([id = std::move(id)](Review& review) { return resolve_review_comment(review, id); });
    co_return co_await update_review(std::move(services), window, std::move(tab_id), std::move(change));
}

boost::asio::awaitable<Answer> review_follow_up_command(ReviewServicesPtr services, std::string window,
                                                        std::string tab_id, std::string id,
                                                        std::string text) {
    auto change = answering_null([id = std::move(id), text = std::move(text)](Review& review) {
        return follow_up_review_comment(review, id, text, review_now());
    });
    co_return co_await update_review(std::move(services), window, std::move(tab_id), std::move(change));
}

boost::asio::awaitable<Answer> review_send_command(ReviewServicesPtr services, std::string window,
                                                   std::string tab_id, std::string note) {
    if (auto person = require_review_person(window); !person) co_return std::unexpected(person.error());
    auto found = co_await find_review_tab(*services, tab_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    if (!busy(co_await tab_status(*tab))) {
        auto sent = co_await send_review_round(services, tab, std::move(note));
        if (!sent) co_return std::unexpected(std::move(sent.error()));
        co_return json::ordered_json("sent");
    }
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    ReviewChange queue = [note](Review& review) { return queue_round(review, note); };
    auto queued = co_await update_review(services, window, tab_id, std::move(queue));
    if (!queued) co_return queued;
    // The turn may have ended between the status read and the queueing, its
    // end-of-turn task finding nothing queued: send it as that task would.
    if (!busy(co_await tab_status(*tab))) co_await send_queued_round(services, tab);
    co_return queued;
}

boost::asio::awaitable<Answer> review_unqueue_command(ReviewServicesPtr services, std::string window,
                                                      std::string tab_id) {
    auto change = [](Review& review) -> Answer {
        review.queued.reset();
        return none();
    };
    co_return co_await update_review(std::move(services), window, std::move(tab_id), std::move(change));
}

}  // namespace trelvin::app::review
