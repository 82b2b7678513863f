/*
 * Reads the state of a repository for the window and runs the person's commit, push and stash
 * commands on it. Nothing is cached: each command finds its folder from the session or the active
 * tab, runs git there and turns the result into JSON. Reads are lenient, so a failed status or
 * stash listing shows as empty, while commit, push and pop hand the error back. Paths have two
 * bases: the session commands use the repository's top, the workspace status the open folder, and
 * a path from one must not be given to the other.
 */
#include "git_commands/changes.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "files/file_text.hpp"
#include "files/folder.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "git_commands/tab_folder.hpp"
#include "sessions/command_helpers.hpp"
#include "util/text.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

json::ordered_json git_change_json(const git::GitChange& change) {
    json::ordered_json out = json::ordered_json::object();
    out["path"] = change.path;
    out["status"] = change.status;
    return out;
}

// The explicit array() keeps each pair a two-element list. With bare braces the JSON library can
// take a pair that starts with a string for an object's key and value.
json::ordered_json string_pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
    json::ordered_json out = json::ordered_json::array();
    for (const auto& [first, second] : pairs) out.push_back(json::ordered_json::array({first, second}));
    return out;
}

json::ordered_json session_changes_json(const SessionChanges& changes) {
    json::ordered_json out = json::ordered_json::object();
    // No branch becomes JSON null, so the key is present in either case.
    out["branch"] = json::or_null(changes.branch);
    json::ordered_json files = json::ordered_json::array();
    for (const auto& change : changes.files) files.push_back(git_change_json(change));
    out["files"] = std::move(files);
    out["stashes"] = string_pairs_json(changes.stashes);
    return out;
}

namespace {

// The status records untrimmed: a record may begin with a blank (" M") and
// a name may end with one. Empty when git fails.
asio::awaitable<std::string> read_status(fs::path folder, std::string untracked = "--untracked-files=all") {
    // With -z the records end in a zero byte and names come unquoted, so blanks, quotes and line
    // breaks in a name survive. The default "all" lists the files of a new folder one by one,
    // where git would otherwise give just "folder/".
    git::GitCall call{.folder = std::move(folder),
                      .args = {"status", "--porcelain", "-z", std::move(untracked)}};
    auto ran = co_await git::git_raw(std::move(call));
    // A clean tree also gives empty text, so callers cannot tell it from a failure.
    if (!ran || !ran->success) co_return std::string();
    co_return std::move(ran->out);
}

// The folder's place in its repository with its trailing "/", exactly as git
// prints it: a folder name may begin with a blank.
asio::awaitable<std::string> show_prefix(fs::path folder) {
    // In /repo/app/src git prints "app/src/" and a line break; at the top of the repository only
    // the line break, which leaves an empty prefix.
    git::GitCall call{.folder = std::move(folder), .args = {"rev-parse", "--show-prefix"}};
    auto ran = co_await git::git_raw(std::move(call));
    if (!ran || !ran->success) co_return std::string();
    std::string prefix = std::move(ran->out);
    // Takes off git's own line break and nothing more; a full trim would damage a folder name with
    // blanks at its edge.
    if (prefix.ends_with('\n')) prefix.pop_back();
    co_return prefix;
}

// Gives the branch name, or the literal "HEAD" when detached. In a repository without commits git
// fails here, so callers meet an error although a branch is set.
asio::awaitable<git::GitResult> head_name(fs::path folder) {
    std::vector<std::string> args = {"rev-parse", "--abbrev-ref", "HEAD"};
    co_return co_await git::run_git(std::move(folder), std::move(args));
}

// The old paths of the staged renames whose new side is selected and whose
// old side is not: committing the new path alone would record a copy.
asio::awaitable<std::vector<std::string>> renamed_from(fs::path top, const std::vector<std::string>& paths) {
    std::vector<std::string> olds;
    // Untracked files are never a rename's side.
    const std::string status = co_await read_status(std::move(top), "--untracked-files=no");
    // `paths` is a reference, so the caller's list must outlive this coroutine; the set makes each
    // lookup below cheap.
    const std::unordered_set<std::string> chosen(paths.begin(), paths.end());
    const auto selected = [&](const std::string& p) { return chosen.contains(p); };
    for (auto& entry : git::parse_status_entries(status)) {
        // With old.txt renamed to new.txt in the index, choosing new.txt alone yields old.txt;
        // choosing both, or only old.txt, yields nothing. `x` is the index column, so only staged
        // renames count.
        if (entry.x != 'R' || !entry.from || !selected(entry.path) || selected(*entry.from)) continue;
        // Each old path is added once. The comparison must come before the move, which empties
        // `entry.from`.
        if (std::find(olds.begin(), olds.end(), *entry.from) == olds.end())
            olds.push_back(std::move(*entry.from));
    }
    co_return olds;
}

// The person's own command from the window: the repository's hooks run.
asio::awaitable<GitAnswer> person_git(fs::path folder, std::vector<std::string> args) {
    git::GitCall call{.folder = std::move(folder), .args = std::move(args), .person_started = true};
    auto ran = co_await git::git_call(std::move(call));
    // git_call's error is a structure; only its text goes on to the window.
    if (!ran) co_return std::unexpected(std::move(ran.error().text));
    co_return json::ordered_json(nullptr);
}

}  // namespace

asio::awaitable<GitAnswer> session_git_changes(sessions::SessionsManager& manager,
                                               std::optional<std::string> session) {
    // Finding the repository is the only step here whose failure fails the command.
    auto top_found = co_await repo_root_of(manager, std::move(session), "to use git");
    if (!top_found) co_return std::unexpected(std::move(top_found.error()));
    const fs::path top = *top_found;

    SessionChanges changes;
    auto head = co_await head_name(top);
    // When detached, or when git cannot name HEAD, the branch stays unset and the files and
    // stashes are still shown.
    if (head && !head->empty() && *head != "HEAD") changes.branch = std::move(*head);
    const std::string status = co_await read_status(top);
    changes.files = git::parse_status_changes(status);
    std::vector<std::string> args = {"stash", "list", git::stash_list_format()};
    auto stashes = co_await git::run_git(top, std::move(args));
    if (stashes) changes.stashes = git::parse_stash_list(*stashes);
    co_return session_changes_json(changes);
}

asio::awaitable<GitAnswer> session_file_diff(sessions::SessionsManager& manager,
                                             std::optional<std::string> session, std::string path) {
    // The diff starts from the repository's top because session_git_changes names files from
    // there: in a tab opened at /repo/app the path is still "app/main.c".
    auto top_found = co_await repo_root_of(manager, std::move(session), "to use git");
    if (!top_found) co_return std::unexpected(std::move(top_found.error()));
    co_return co_await files::folder_file_diff(manager, fs::path(*top_found), std::move(path));
}

asio::awaitable<json::ordered_json> workspace_git_status(sessions::SessionsManager& manager) {
    json::ordered_json out = json::ordered_json::array();
    auto folder = co_await files::active_tab_folder(manager);
    if (!folder) co_return out;
    const std::string status = co_await read_status(*folder);
    // Without records there is nothing to relate to the folder, so the second git call is spared.
    if (status.empty()) co_return out;
    // Git gives these paths from the repository's top even when run in a subfolder, so the parser
    // needs the folder's prefix, such as "app/", to relate them to the open folder.
    const std::string prefix = co_await show_prefix(*folder);
    for (const auto& change : git::parse_status_changes(status, prefix))
        out.push_back(git_change_json(change));
    co_return out;
}

asio::awaitable<GitAnswer> commit_files(sessions::SessionsManager& manager,
                                        std::optional<std::string> session, std::string message,
                                        std::vector<std::string> paths) {
    // Message and selection are checked before any git command, so a refused commit leaves the
    // index untouched.
    const std::string trimmed(util::trim(message));
    if (trimmed.empty()) co_return std::unexpected(std::string(kWriteCommitMessage));
    if (paths.empty()) co_return std::unexpected(std::string(kSelectAFile));
    auto top_found = co_await repo_root_of(manager, std::move(session), "to commit");
    if (!top_found) co_return std::unexpected(std::move(top_found.error()));
    const fs::path top = *top_found;

    // Adding comes first because git commit does not accept a path it has never tracked. The "--"
    // keeps a file name beginning with "-" from being read as an option.
    std::vector<std::string> add = {"add", "--"};
    add.insert(add.end(), paths.begin(), paths.end());
    auto added = co_await person_git(top, std::move(add));
    // A failed add ends the command. If the commit itself fails later, for example in a hook, the
    // files stay staged.
    if (!added) co_return added;

    // Naming paths limits the commit to them: other files that were already staged stay staged and
    // are left out.
    std::vector<std::string> commit = {"commit", "-m", trimmed, "--"};
    commit.insert(commit.end(), paths.begin(), paths.end());
    // Must run after the add: a new file whose old path is already staged as deleted shows as a
    // rename only once it is staged itself.
    for (std::string& old : co_await renamed_from(top, paths)) commit.push_back(std::move(old));
    co_return co_await person_git(top, std::move(commit));
}

asio::awaitable<GitAnswer> push_session_branch(sessions::SessionsManager& manager,
                                               std::optional<std::string> session) {
    auto folder = co_await sessions::session_folder(manager, session, "to push");
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto head = co_await head_name(*folder);
    if (!head) co_return std::unexpected(std::move(head.error()));
    // Stops here because "HEAD" is no branch name that could be pushed.
    if (*head == "HEAD") co_return std::unexpected(std::string(kDetachedHead));
    auto pushed = co_await git::push_branch(*folder, std::move(*head));
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    co_return json::ordered_json(nullptr);
}

asio::awaitable<GitAnswer> stash_pop(sessions::SessionsManager& manager, std::optional<std::string> session,
                                     std::string id) {
    // Only a selector reaches git: a bare number or an option never does.
    if (!id.starts_with("stash@{")) co_return std::unexpected(std::string(kInvalidStashId));
    auto folder = co_await sessions::session_folder(manager, session, "to use git");
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    std::vector<std::string> args = {"stash", "pop", std::move(id)};
    // After a successful pop git renumbers the remaining stashes, so selectors from an earlier
    // listing no longer fit. On a conflict git keeps the stash.
    auto popped = co_await git::run_git(*folder, std::move(args));
    if (!popped) co_return std::unexpected(std::move(popped.error()));
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::git_commands
