/*
 * Asks git, within one time limit per request, what a held command could lose and whether a
 * checkpoint holds a given file. Gathering lists the refs first, then matches the command's words
 * against them to count commits found nowhere else, and against the disk to find uncommitted
 * changes. A read that fails or runs out of time just leaves its fact out, so callers must treat a
 * missing entry as unknown, not as zero or clean. The checkpoint question works the other way
 * round: any failure answers no.
 */
#include "approvals/facts.hpp"

#include <fmt/format.h>
#include <array>
#include <charconv>
#include <filesystem>

#include "approvals/unattended_rules.hpp"
#include "git/runner.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::approvals {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Git reads that share one deadline; once it has passed, nothing more runs.
class FactReader {
public:
    // The end is fixed once, on a clock that changes to the system time do not move.
    FactReader(std::string folder, std::chrono::milliseconds deadline)
        : folder_(std::move(folder)), end_(Clock::now() + deadline) {}

    // Git's trimmed standard output when it exits with status 0.
    boost::asio::awaitable<std::optional<std::string>> output(std::vector<std::string> args) {
        auto result = co_await run(std::move(args));
        if (!result) co_return std::nullopt;
        co_return std::move(*result);
    }

    boost::asio::awaitable<std::expected<std::string, git::GitFailure>> run(std::vector<std::string> args) {
        // Each call gets only what is left: with 2000 ms at the start and 1500 used, git may run
        // for 500. At zero or below, no process is started.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
        if (left.count() <= 0) co_return std::unexpected(git::GitFailure{"git: no time left", true});
        git::GitCall call;
        call.folder = folder_;
        call.args = std::move(args);
        call.limit = left;
        call.max_output = kMaxFactOutput;
        co_return co_await git::git_call(std::move(call));
    }

    const std::string& folder() const { return folder_; }

private:
    // Ref lists and counts of one card; a repository beyond this is not read.
    static constexpr std::size_t kMaxFactOutput = 4 * 1024 * 1024;
    std::string folder_;
    Clock::time_point end_;
};

// Drops blank lines and a trailing carriage return, and keeps a last line without a newline:
// "a\r\n\nb" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(line);
        start = end + 1;
    }
    return out;
}

// Reads local refs of "origin" only, so the answer is as recent as the last fetch.
boost::asio::awaitable<std::optional<std::string>> default_branch_of(FactReader& git) {
    std::vector<std::string> args1{"rev-parse", "--abbrev-ref", "origin/HEAD"};
    auto head = co_await git.output(std::move(args1));
    // An answer of "origin/HEAD" itself names no branch. "origin/main" is cut to "main", the form
    // that push destinations are compared with.
    if (head && *head != "origin/HEAD") {
        std::string_view name = *head;
        while (name.starts_with("origin/")) name.remove_prefix(7);
        co_return std::string(name);
    }
    // Tried in this order; the first that exists as a remote branch wins.
    static constexpr std::array<std::string_view, 2> kTried = {"main", "master"};
    for (std::string_view name : kTried) {
        std::vector<std::string> args{"rev-parse", "--verify", "--quiet", fmt::format("origin/{}", name)};
        auto found = co_await git.output(std::move(args));
        if (found) co_return std::string(name);
    }
    co_return std::nullopt;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

boost::asio::awaitable<FolderFacts> gather_folder_facts(std::string folder, std::string call_text,
                                                        std::chrono::milliseconds deadline) {
    FactReader git(folder, deadline);
    FolderFacts facts;
    // Full names keep a local branch "origin/x" apart from the remote branch of the same short
    // name.
    std::vector<std::string> refs;
    std::vector<std::string> args2{"for-each-ref", "--format=%(refname)", "refs/heads", "refs/remotes"};
    // The remote HEAD entry is an alias of another branch. Left in, it would hide that branch's
    // own commits from the count below.
    if (auto out = co_await git.output(std::move(args2)))
        for (auto& line : lines_of(*out))
            if (!line.ends_with("/HEAD")) refs.push_back(std::move(line));
    facts.default_branch = co_await default_branch_of(git);
    // Fails on a detached HEAD, so the current branch stays unset.
    std::vector<std::string> args3{"symbolic-ref", "--short", "-q", "HEAD"};
    if (auto current = co_await git.output(std::move(args3)); current && !current->empty())
        facts.current_branch = *current;

    std::vector<std::string> words;
    for (std::string_view part : command_word_parts(call_text)) words.emplace_back(part);
    std::vector<std::pair<std::string, std::string>> named;
    // Takes only refs that exist, and skips a pair equal to the one just added.
    auto add = [&](std::string name, std::string ref) {
        if (!contains(refs, ref)) return;
        std::pair<std::string, std::string> pair{std::move(name), std::move(ref)};
        if (named.empty() || named.back() != pair) named.push_back(std::move(pair));
    };
    // For `git push origin topic`, the word "topic" tries the local branch as "topic" and, with
    // the word before it, the remote branch as "origin/topic". Those names become the keys that
    // the git card looks up.
    for (std::size_t i = 0; i < words.size(); ++i) {
        add(words[i], "refs/heads/" + words[i]);
        if (i > 0)
            add(fmt::format("{}/{}", words[i - 1], words[i]),
                fmt::format("refs/remotes/{}/{}", words[i - 1], words[i]));
    }
    // Counts commits reachable from this ref and from no other. If topic has three commits of its
    // own and two are on origin/topic, its count is 1.
    for (const auto& [name, ref] : named) {
        std::vector<std::string> args{"rev-list", "--count", ref, "--not"};
        for (const auto& other : refs)
            if (other != ref) args.push_back(other);
        auto out = co_await git.output(std::move(args));
        std::uint64_t count = 0;
        if (out && !out->empty()) {
            const auto [end, error] = std::from_chars(out->data(), out->data() + out->size(), count);
            // Stored only when the whole output is a number, so a garbled answer stays unknown
            // instead of passing for zero.
            if (error == std::errc() && end == out->data() + out->size()) facts.commits_only_on[name] = count;
        }
    }

    for (const auto& word : words) {
        if (word.find("://") != std::string::npos) continue;
        const fs::path joined = fs::path(folder) / word;
        std::error_code error;
        // Looks at the link itself, so a dangling symbolic link still counts as present.
        if (!fs::exists(fs::symlink_status(joined, error))) continue;
        std::string spec = word;
        // Inside folder /w/app, "/w/app/src/a.c" is asked about as "src/a.c", while the result
        // keeps the word as typed.
        if (word.starts_with('/') && path_under(word, folder))
            spec = fs::path(word).lexically_relative(folder).string();
        std::vector<std::string> args4{"status", "--porcelain", "--", spec};
        auto out = co_await git.output(std::move(args4));
        if (out && !out->empty() && (facts.dirty.empty() || facts.dirty.back() != word))
            facts.dirty.push_back(word);
    }
    co_return facts;
}

// True only if the file lies inside the checkpoint's root, is not ignored, and is stored as a file
// in its commit. The stored content is not compared with the one on disk.
boost::asio::awaitable<bool> checkpoint_covers(CheckpointRef checkpoint, std::string path,
                                               std::chrono::milliseconds deadline) {
    std::error_code error;
    const fs::path root = fs::canonical(fs::absolute(checkpoint.root, error), error);
    if (error) co_return false;
    // Resolves links and "..", so a path leading out of the root fails the next test. A file that
    // no longer exists cannot be resolved and also answers false.
    const fs::path file = fs::canonical(root / path, error);
    if (error || !path_under(file.native(), root.native())) co_return false;
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || !util::is_valid_utf8(relative.native())) co_return false;
    // Compared without regard to case, since ".GIT" names the same directory on a case-insensitive
    // file system.
    for (const auto& part : relative)
        if (util::ascii_iequal(part.native(), ".git")) co_return false;
    FactReader git(root.string(), deadline);
    // Ignored whether tracked or not, as check-ignore --no-index tells it;
    // check-ignore itself refuses the literal pathspecs every call carries.
    std::vector<std::string> ignore_args{"ls-files",       "-c", "-o", "-i", "--exclude-standard", "--",
                                         relative.string()};
    auto ignored = co_await git.output(std::move(ignore_args));
    // Any listed name means the path is ignored; a failed read counts the same way.
    if (!ignored || !ignored->empty()) co_return false;
    std::vector<std::string> type_args{"cat-file", "-t",
                                       fmt::format("{}:{}", checkpoint.commit, relative.string())};
    auto type = co_await git.output(std::move(type_args));
    // A directory answers "tree" and an absent path makes git fail, so neither counts as covered.
    co_return type&&* type == "blob";
}

}  // namespace trelvin::app::approvals
