/*
 * Reads commit history through git and shapes it as JSON: a page of the log, one commit's details,
 * and one file's diff within a commit. git_log resolves the session's folder and lets log_page run
 * git; the page is normally written straight to text, with a tree of the same objects as the
 * second way. The two commands for a single commit work from the repository's top folder and check
 * the commit id before git sees it. Argument lists are built through reader_args, so the options
 * against outside programs are in the log and show calls alike.
 */
#include "git_commands/history.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/runner.hpp"
#include "git_commands/changes.hpp"
#include "git_commands/tab_folder.hpp"
#include "json/writer.hpp"
#include "json/written.hpp"
#include "sessions/command_helpers.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Key names and their order must stay the same as in log_page_text, since a page can come from
// either of them.
json::ordered_json commit_summary_json(git::CommitSummary commit) {
    // Made in place, the texts moved in: a page is built once per call.
    json::ordered_json::array_t parents;
    parents.reserve(commit.parents.size());
    for (std::string& id : commit.parents) parents.emplace_back(std::move(id));
    json::ordered_json::object_t out;
    out.reserve(6);
    out.emplace_back("sha", std::move(commit.sha));
    out.emplace_back("parents", std::move(parents));
    out.emplace_back("author", std::move(commit.author));
    out.emplace_back("time", commit.time);
    out.emplace_back("refs", std::move(commit.refs));
    out.emplace_back("subject", std::move(commit.subject));
    return json::ordered_json(std::move(out));
}

json::ordered_json commit_details_json(const git::CommitDetails& commit) {
    json::ordered_json out = json::ordered_json::object();
    out["sha"] = commit.sha;
    out["parents"] = commit.parents;
    out["author"] = commit.author;
    out["email"] = commit.email;
    out["time"] = commit.time;
    out["message"] = commit.message;
    out["files"] = string_pairs_json(commit.files);
    return out;
}

// Writes the page in one pass over git's output; output without records gives "[]". As soon as a
// text cannot be written as JSON the half-built string is given up, and log_page builds the tree
// from the same output.
std::optional<std::string> log_page_text(std::string_view output) {
    std::string out;
    // Half as much again as the input leaves room for the key names, so the string seldom has to
    // grow.
    out.reserve(output.size() + output.size() / 2 + 2);
    out += '[';
    bool valid = true;
    git::for_each_log_record(output, [&](const git::LogFields& fields) {
        // The callback cannot stop the walk, so later records are passed over once one has failed.
        if (!valid) return;
        // Only the opening bracket is there before the first record, so a size above 1 means a
        // comma is due.
        if (out.size() > 1) out += ',';
        out += "{\"sha\":";
        // Plain assignment is enough here, as the check above left valid true; the later fields
        // are joined with && so that one failure sticks.
        valid = json::append_string(out, fields[0]);
        out += ",\"parents\":[";
        bool first = true;
        for (const std::string& id : git::parent_ids(fields[1])) {
            if (!first) out += ',';
            first = false;
            valid = valid && json::append_string(out, id);
        }
        out += "],\"author\":";
        valid = valid && json::append_string(out, fields[2]);
        out += ",\"time\":";
        // A 64-bit number takes at most 20 characters with its sign, so 24 always hold it and the
        // conversion cannot run out of room.
        char digits[24];
        const auto written =
            std::to_chars(digits, digits + sizeof digits, git::parse_epoch_seconds(fields[3]));
        out.append(digits, written.ptr);
        out += ",\"refs\":";
        valid = valid && json::append_string(out, fields[4]);
        out += ",\"subject\":";
        valid = valid && json::append_string(out, fields[5]);
        out += '}';
    });
    if (!valid) return std::nullopt;
    out += ']';
    return out;
}

// A limit of 0 becomes 1 and 5000 becomes 2000, so a page never asks git for zero commits or for
// an unbounded number.
std::uint32_t log_page_size(std::uint32_t limit) {
    return std::clamp<std::uint32_t>(limit, 1, kLogPageLimit);
}

namespace {

// Diff, log and show arguments that start no program a repository names.
std::vector<std::string> reader_args(std::initializer_list<std::string_view> head) {
    // The head must start with the subcommand, because the insert goes to begin() + 1: {"log",
    // "--topo-order"} becomes log, the kNoDiffPrograms options, then --topo-order. An empty head
    // would make that position invalid.
    std::vector<std::string> args(head.begin(), head.end());
    // Right after the subcommand: git takes no option after a revision.
    args.insert(args.begin() + 1, std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
    return args;
}

// Whether HEAD names a commit. Asked by exit status, not by git's words,
// which another locale translates.
asio::awaitable<std::expected<bool, std::string>> has_head(fs::path top) {
    // With --verify git accepts exactly one name that must resolve, which fails while the current
    // branch has no commit yet.
    git::GitCall call{.folder = std::move(top), .args = {"rev-parse", "--verify", "-q", "HEAD"}};
    auto ran = co_await git::git_raw(std::move(call));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    if (ran->success) co_return true;
    // -q: an unknown HEAD exits with 1 and says nothing.
    if (ran->code == 1 && ran->err.empty()) co_return false;
    // Other failures are real errors and keep git's text; outside a repository, for example, git
    // exits with 128 and a message.
    co_return std::unexpected(std::move(ran->err));
}

asio::awaitable<std::expected<std::string, std::string>> found_top(sessions::SessionsManager& manager,
                                                                   std::optional<std::string> session) {
    co_return co_await repo_root_of(manager, std::move(session), "to use git");
}

}  // namespace

// Skip 200 with limit 100 gives --skip=200 and -n100, the third page of a hundred. HEAD is named
// beside the branches so that commits reached only from a detached HEAD are listed too. It also
// makes git fail in a repository without commits, a case log_page tells apart through has_head.
std::vector<std::string> git_log_args(std::uint32_t skip, std::uint32_t limit) {
    std::vector<std::string> args = reader_args({"log", "--topo-order", "--decorate=full", git::kLogFormat});
    args.push_back("--skip=" + std::to_string(skip));
    args.push_back("-n" + std::to_string(log_page_size(limit)));
    for (const char* walk : {"--branches", "--remotes", "--tags", "--end-of-options", "HEAD"})
        args.emplace_back(walk);
    return args;
}

asio::awaitable<GitAnswer> log_page(fs::path top, std::uint32_t skip, std::uint32_t limit) {
    // Stays empty: it is the answer for a repository that has no commit yet.
    json::ordered_json out = json::ordered_json::array();
    std::vector<std::string> args = git_log_args(skip, limit);
    // top is copied here because has_head may still need it after a failure.
    auto log = co_await git::run_git(top, std::move(args));
    if (!log) {
        // Asked only now, so that a page costs one process: a repository
        // without a first commit has an empty history, not an error.
        auto head = co_await has_head(std::move(top));
        if (!head) co_return std::unexpected(std::move(head.error()));
        if (!*head) co_return out;
        co_return std::unexpected(std::move(log.error()));
    }
    // Written as text: a page built as a tree and then written out cost as
    // much as a tenth of git's own time.
    if (auto text = log_page_text(*log)) co_return json::written_json(std::move(*text));
    // Reached only when log_page_text gave up on a text; the same output is parsed into records,
    // without a second git call.
    std::vector<git::CommitSummary> commits = git::parse_log_records(*log);
    json::ordered_json::array_t page;
    page.reserve(commits.size());
    for (git::CommitSummary& commit : commits) page.push_back(commit_summary_json(std::move(commit)));
    co_return json::ordered_json(std::move(page));
}

asio::awaitable<GitAnswer> git_log(sessions::SessionsManager& manager, std::optional<std::string> session,
                                   std::uint32_t skip, std::uint32_t limit) {
    // The log names no path, so it reads the same from any folder of the
    // work tree: the top is looked for only to word a failure.
    auto folder = co_await sessions::session_folder(manager, session, "to use git");
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // The folder is copied into the call, since the failure path below asks for the top with it.
    auto page = co_await log_page(*folder, skip, limit);
    if (page) co_return page;
    // If the folder lies in no repository, the error of this lookup replaces git's own from the
    // log; if a top is found, the page's error is returned as it was.
    auto top = co_await git::repo_root(std::move(*folder));
    if (!top) co_return std::unexpected(std::move(top.error()));
    co_return page;
}

asio::awaitable<GitAnswer> git_commit(sessions::SessionsManager& manager, std::optional<std::string> session,
                                      std::string sha) {
    auto top = co_await found_top(manager, std::move(session));
    if (!top) co_return std::unexpected(std::move(top.error()));
    // Checked before the id is placed in either argument list.
    if (!git::is_commit_id(sha)) co_return std::unexpected(std::string(kInvalidCommitId));

    // -s leaves the diff out, so this call prints the header fields alone and the changed files
    // come from the second call.
    std::vector<std::string> header =
        reader_args({"show", "-s", git::kCommitHeaderFormat, "--end-of-options", sha});
    // The empty format drops the header, and a merge is compared with its first parent only. The
    // -c pair goes in front afterwards: git takes it only before the subcommand, while reader_args
    // needs the subcommand first.
    std::vector<std::string> files = reader_args(
        {"show", "--format=", "--name-status", "-M", "--diff-merges=first-parent", "--end-of-options", sha});
    // Non-ASCII names as they are, so that each path reaches the file diff
    // as git stores it; only names with quotes or control characters stay
    // quoted in lines.
    files.insert(files.begin(), {"-c", "core.quotePath=false"});
    auto ex = co_await asio::this_coro::executor;
    // Neither call needs the other's result, so they run side by side, and wait_for_all lets both
    // finish before anything is read. The completion order is not used.
    auto [order, header_error, header_out, files_error, files_out] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, git::run_git(*top, std::move(header)), asio::deferred),
            asio::co_spawn(ex, git::run_git(*top, std::move(files)), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    // co_spawn delivers an exception as a value next to a default-made result, so both are
    // rethrown before either result is looked at.
    if (header_error) std::rethrow_exception(header_error);
    if (files_error) std::rethrow_exception(files_error);
    if (!header_out) co_return std::unexpected(std::move(header_out.error()));
    if (!files_out) co_return std::unexpected(std::move(files_out.error()));

    git::CommitDetails details = git::parse_commit_header(*header_out);
    details.files = git::collect_lines(*files_out);
    co_return commit_details_json(details);
}

asio::awaitable<GitAnswer> git_commit_file_diff(sessions::SessionsManager& manager,
                                                std::optional<std::string> session, std::string sha,
                                                std::string path) {
    // git reads a path relative to the folder it runs in, so the call is made from the top, to
    // which the paths listed by git_commit are relative.
    auto top = co_await found_top(manager, std::move(session));
    if (!top) co_return std::unexpected(std::move(top.error()));
    if (!git::is_commit_id(sha)) co_return std::unexpected(std::string(kInvalidCommitId));
    // The closing "--" marks what follows as a path, so the path has to be appended last;
    // otherwise a file named like a branch could be taken for a revision.
    std::vector<std::string> args =
        reader_args({"show", "--format=", "-M", "--diff-merges=first-parent", "--end-of-options", sha, "--"});
    args.push_back(std::move(path));
    auto diff = co_await git::run_git(*top, std::move(args));
    if (!diff) co_return std::unexpected(std::move(diff.error()));
    // The whole diff is one JSON string, empty when the commit did not touch the path.
    co_return json::ordered_json(std::move(*diff));
}

}  // namespace trelvin::app::git_commands
