#include "review/cross_review/change_set.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <vector>

#include "error/try.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "util/siphash.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::review {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr char kSeparator = '\xff';

// A link's target text, read from the link itself.
std::string link_text(int dir, const std::string& rel) {
    auto link = workspace::open_beneath(dir, rel, O_PATH, 0, workspace::Links::NoFollowLast);
    if (!link) return {};
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlinkat(link->get(), "", buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) == buf.size()) return {};
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

void hash_bytes_of(util::SipHasher13& hasher, std::string_view bytes) {
    hasher.update_u64_le(bytes.size());
    hasher.update(bytes);
}

// The length goes first, so the file's size at the start is fed; a file
// that shrinks or fails to read part-way is filled up with zero bytes to
// that size, which keeps the stream well formed while the file is changing.
void hash_file(util::SipHasher13& hasher, int dir, const std::string& rel) {
    auto file = workspace::open_beneath(dir, rel, O_RDONLY | O_NONBLOCK, 0, workspace::Links::NoFollowLast);
    if (!file) {
        hash_bytes_of(hasher, workspace::error_number(file.error()) == ELOOP ? link_text(dir, rel) : "");
        return;
    }
    struct stat st {};
    if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        hash_bytes_of(hasher, "");
        return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    hasher.update_u64_le(size);
    std::vector<char> buf(kChunk);
    std::uint64_t left = size;
    while (left > 0) {
        ssize_t n = ::read(file->get(), buf.data(), std::min<std::uint64_t>(left, buf.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        hasher.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        left -= static_cast<std::uint64_t>(n);
    }
    std::fill(buf.begin(), buf.end(), '\0');
    for (; left > 0; left -= std::min<std::uint64_t>(left, buf.size()))
        hasher.update(std::string_view(buf.data(), std::min<std::uint64_t>(left, buf.size())));
}

// The NUL-ended names of "-z" output, byte for byte: a name git would
// quote (a non-ASCII one, a line feed in it) names no file once quoted.
std::vector<std::string> names_of(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const auto end = text.find('\0');
        if (end != 0) names.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return names;
}

}  // namespace

namespace {

// The set moves into the job and back: a diff can be large.
auto fingerprint_job(fs::path folder, ChangeSet set) {
    return [folder = std::move(folder), set = std::move(set)]() mutable -> Result<ChangeSet> {
        set.fingerprint = TRY(change_set_fingerprint(folder, set.diff, set.new_files));
        return std::move(set);
    };
}

}  // namespace

Result<std::uint64_t> change_set_fingerprint(const fs::path& folder, std::string_view diff,
                                             std::span<const std::string> new_files) {
    auto hasher = TRY(util::SipHasher13::create());
    hasher.update(diff);
    hasher.update(std::string_view(&kSeparator, 1));
    // Without the folder every file counts as unreadable.
    auto dir = workspace::open_folder(folder);
    for (const std::string& path : new_files) {
        hasher.update(path);
        hasher.update(std::string_view(&kSeparator, 1));
        if (dir)
            hash_file(hasher, dir->get(), path);
        else
            hash_bytes_of(hasher, "");
    }
    return std::move(hasher).finish();
}

namespace {

boost::asio::awaitable<git::GitResult> diff_against_base(fs::path folder) {
    auto merge_base = co_await git::merge_base(folder);
    std::string base = merge_base.value_or("HEAD");
    std::vector<std::string> diff_args = {"diff"};
    diff_args.insert(diff_args.end(), std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
    diff_args.push_back(std::move(base));
    // A file named like the base is no reason to fail.
    diff_args.emplace_back("--");
    co_return co_await git::run_git(std::move(folder), std::move(diff_args));
}

}  // namespace

boost::asio::awaitable<std::optional<ChangeSet>> diff_since_base(async::Runtime& runtime, fs::path folder) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Named, not a braced list in the call: g++ 12 fails on that inside a coroutine.
    git::GitCall list{.folder = folder, .args = {"ls-files", "-z", "--others", "--exclude-standard"}};
    // The new files do not depend on the base: listed while the base is found.
    auto [diff, listed] = co_await (diff_against_base(folder) && git::git_raw(std::move(list)));
    if (!diff) co_return std::nullopt;
    ChangeSet set{
        .diff = std::move(*diff),
        .new_files = listed && listed->success ? names_of(listed->out) : std::vector<std::string>{}};
    if (set.diff.empty() && set.new_files.empty()) co_return std::nullopt;

    auto fingerprinted = co_await runtime.run_blocking(fingerprint_job(folder, std::move(set)));
    if (!fingerprinted) {
        std::fprintf(stderr, "warning: the changes in %s cannot be fingerprinted: %s\n", folder.c_str(),
                     fingerprinted.error().message().c_str());
        co_return std::nullopt;
    }
    co_return std::move(*fingerprinted);
}

}  // namespace trelvin::app::review
