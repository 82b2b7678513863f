/*
 * Takes a tab's branch to a GitHub pull request: reports its state, pushes it, opens or edits the
 * pull request, and shows one file's diff. The commands resolve the session's folder first, then
 * ask git for branch and base, and only then turn to GitHub. ship_target gathers folder,
 * repository and token for the commands that need all three, while pr_status does its own lookups
 * so that a missing repository or token still gives an answer. GitHub's replies pass through
 * read_pull_request before they are shown. Nothing is remembered between calls, so git and the
 * token store are asked anew each time.
 */
#include "git_commands/pull_requests.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iterator>
#include <utility>

#include "git/facts.hpp"
#include "git/history.hpp"
#include "git/runner.hpp"
#include "json/member.hpp"
#include "sessions/command_helpers.hpp"
#include "util/text.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::ordered_json;

namespace {

// Joins the local folder, needed for git, with the repository and token, needed for the API.
struct ShipTarget {
    fs::path folder;
    GithubTarget target;
};

// The steps of github_target_of_tab, keeping the folder for the git steps.
asio::awaitable<std::expected<ShipTarget, std::string>> ship_target(sessions::SessionsManager& manager,
                                                                    const github::GithubAccess& access,
                                                                    std::optional<std::string> session) {
    // The order decides which message the user sees: no folder, then no GitHub origin, then no
    // token. A tab outside GitHub is therefore never told to connect an account.
    auto folder = co_await sessions::session_folder(manager, session, kShipPurpose);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto repo = co_await git::origin_github_repo(*folder);
    if (!repo) co_return std::unexpected(std::string(kNotOnGithub));
    // Two layers: the outer one fails when the token could not be read, the inner one is empty
    // when none is stored. Hence **token below, valid only after both checks.
    auto token = co_await github::current_github_token(access);
    if (!token) co_return std::unexpected(token.error().message());
    if (!*token) co_return std::unexpected(std::string(kConnectFirst));
    co_return ShipTarget{fs::path(std::move(*folder)),
                         GithubTarget{std::move(**token), std::move(repo->owner), std::move(repo->name)}};
}

asio::awaitable<git::GitResult> current_branch(fs::path folder) {
    // Gives the short name, such as "main" and not refs/heads/main, which is the form compared
    // with the base. It fails before the first commit, when HEAD names nothing yet.
    std::vector<std::string> args = {"rev-parse", "--abbrev-ref", "HEAD"};
    co_return co_await git::run_git(std::move(folder), std::move(args));
}

// The branch's changes since it left origin's base (three dots: from the
// merge base). A diff the system reads for itself: no program the
// repository names runs.
std::vector<std::string> branch_diff_args(std::string_view base, std::optional<std::string> path) {
    // Serves two uses: without a path it lists statuses and names, with one it gives that file's
    // full patch. For base "main" and path "a.cpp" the list ends in origin/main...HEAD -- a.cpp.
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
    if (!path) args.push_back("--name-status");
    args.push_back(fmt::format("origin/{}...HEAD", base));
    // Tested a second time because the path must come after the revision range, whereas
    // --name-status has to stand before it.
    if (path) args.insert(args.end(), {"--", std::move(*path)});
    return args;
}

// Tells two failures apart: the request itself failed, or it succeeded with a reply that holds no
// usable pull request.
PullAnswer pull_answer(const Result<ordered_json>& answer) {
    if (!answer) return std::unexpected(answer.error().message());
    auto pull = read_pull_request(*answer);
    if (!pull) return std::unexpected(CoreError::provider(std::string(kNoPullRequest)).message());
    return pull_request_json(*pull);
}

// A title of spaces or line breaks alone counts as missing; the title that is sent on is not
// trimmed.
bool blank(std::string_view text) { return util::trim(text).empty(); }

}  // namespace

ordered_json pull_request_json(const PullRequestSummary& pull) {
    return ordered_json{
        {"number", pull.number}, {"url", pull.url}, {"title", pull.title}, {"draft", pull.draft}};
}

ordered_json branch_file_json(const BranchFile& file) {
    return ordered_json{{"status", file.status}, {"path", file.path}};
}

// Number and html_url are required, since a pull request can be neither named nor opened without
// them. A missing title or draft flag, or one of the wrong type, leaves the summary's default in
// place.
std::optional<PullRequestSummary> read_pull_request(const ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    const ordered_json* number = json::find_member(value, "number");
    // Accepts a whole number held as signed or unsigned as long as it is not negative: 12 passes
    // either way, while -1, 1.5 and "12" give none. This makes the unsigned read further down
    // valid.
    const bool counted = number && (number->is_number_unsigned() ||
                                    (number->is_number_integer() && number->get<std::int64_t>() >= 0));
    if (!counted) return std::nullopt;
    const std::string* url = json::find_string_member(value, "html_url");
    if (!url) return std::nullopt;
    PullRequestSummary pull;
    pull.number = number->get<std::uint64_t>();
    pull.url = *url;
    if (const std::string* title = json::find_string_member(value, "title")) pull.title = *title;
    if (const ordered_json* draft = json::find_member(value, "draft"); draft && draft->is_boolean())
        pull.draft = draft->get<bool>();
    return pull;
}

std::vector<BranchFile> branch_files(std::string_view name_status) {
    std::vector<BranchFile> files;
    // The pairs are a temporary that lives until the loop ends, so the statuses can be moved out
    // of it.
    for (auto& [status, path] : git::collect_lines(name_status))
        files.push_back({std::move(status), std::string(util::trim(path))});
    return files;
}

asio::awaitable<std::expected<GithubTarget, std::string>> github_target_of_tab(
    sessions::SessionsManager& manager, const github::GithubAccess& access,
    std::optional<std::string> session) {
    auto found = co_await ship_target(manager, access, std::move(session));
    if (!found) co_return std::unexpected(std::move(found.error()));
    co_return std::move(found->target);
}

// The API base comes from the site in access, so a token is sent to the same site the settings
// name.
github::RepoAccess repo_access(const github::GithubAccess& access, GithubTarget target) {
    return {access.site.api_base, std::move(target.token), std::move(target.owner), std::move(target.repo)};
}

asio::awaitable<PullAnswer> pr_status(sessions::SessionsManager& manager, const github::GithubAccess& access,
                                      std::optional<std::string> session) {
    auto folder_found = co_await sessions::session_folder(manager, session, kShipPurpose);
    if (!folder_found) co_return std::unexpected(std::move(folder_found.error()));
    const fs::path folder = *folder_found;
    // Asked before git, since the connected flag and the login are part of the answer even for a
    // tab without a GitHub repository.
    auto account = co_await github::github_account_status(access);
    if (!account) co_return std::unexpected(account.error().message());

    // All keys are set up front, so an early return has the same shape as a full answer and the
    // window need not test for missing members.
    ordered_json status = ordered_json::object();
    status["repo"] = nullptr;
    status["branch"] = "";
    status["base"] = "";
    status["ahead"] = ordered_json::array();
    status["files"] = ordered_json::array();
    status["pr"] = nullptr;
    status["connected"] = account->connected;
    status["login"] = account->login;

    auto repo = co_await git::origin_github_repo(folder);
    // No GitHub origin is a normal state here and not an error as in ship_target: repo and pr stay
    // null, the lists empty.
    if (!repo) co_return status;
    auto branch = co_await current_branch(folder);
    if (!branch) co_return std::unexpected(std::move(branch.error()));
    // Everything that follows measures against this base: the commits ahead, the changed files and
    // the test for being on the base itself.
    std::string base = co_await git::default_branch(folder);
    status["repo"] = ordered_json{{"owner", repo->owner}, {"repo", repo->name}};
    status["branch"] = *branch;
    status["base"] = base;
    for (std::string& subject : co_await git::commit_subjects_since_base(folder, base))
        status["ahead"].push_back(std::move(subject));
    // The remote base may not be here yet: then no files, and no failure.
    auto listing = branch_diff_args(base, std::nullopt);
    auto diff = co_await git::run_git(folder, std::move(listing));
    if (diff)
        for (const auto& file : branch_files(*diff)) status["files"].push_back(branch_file_json(file));

    // A failure to read the token ends the command, although the git part is complete; a token
    // that is merely absent does not.
    auto token = co_await github::current_github_token(access);
    if (!token) co_return std::unexpected(token.error().message());
    // Without a token GitHub is not asked, and on the base itself there is no branch to look up:
    // with branch and base both "main" the status goes out with pr null.
    if (!*token || *branch == base) co_return status;
    github::RepoAccess target{access.site.api_base, std::move(**token), repo->owner, repo->name};
    // Only the first pull request of the reply is used; one that read_pull_request cannot read
    // leaves pr null.
    auto pulls = co_await github::open_pulls_of_branch(target, *branch);
    // A failed lookup only means no pull request is shown.
    if (pulls && !pulls->empty())
        if (auto pull = read_pull_request(pulls->front())) status["pr"] = pull_request_json(*pull);
    co_return status;
}

asio::awaitable<PullAnswer> create_pr(sessions::SessionsManager& manager, const github::GithubAccess& access,
                                      std::optional<std::string> session, std::string title, std::string body,
                                      bool draft) {
    auto found = co_await ship_target(manager, access, std::move(session));
    if (!found) co_return std::unexpected(std::move(found.error()));
    // The checks from here to the title come before the push, so a refused request leaves the
    // remote untouched.
    auto branch = co_await current_branch(found->folder);
    if (!branch) co_return std::unexpected(std::move(branch.error()));
    std::string base = co_await git::default_branch(found->folder);
    if (*branch == base)
        co_return std::unexpected(
            fmt::format("This tab is on {} itself — work on a branch to open a PR.", base));
    if (blank(title)) co_return std::unexpected(std::string(kNeedsTitle));
    // Named in full by push_branch, so no branch name can force the push.
    auto pushed = co_await git::push_branch(found->folder, *branch);
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    // Branch and base are moved away here, after their last use in the push and the message.
    auto request = github::opening_body(title, std::move(body), std::move(*branch), std::move(base), draft);
    auto target = repo_access(access, std::move(found->target));
    // The push is not undone if GitHub refuses the request: the branch stays on the remote, and
    // another try pushes it again before asking.
    auto answer = co_await github::open_pull_request(target, std::move(request));
    co_return pull_answer(answer);
}

// Works through git alone: unlike create_pr it looks for neither a stored token nor a GitHub
// origin, and it does not compare the branch with the base.
asio::awaitable<PullAnswer> push_pr(sessions::SessionsManager& manager, std::optional<std::string> session) {
    auto folder = co_await sessions::session_folder(manager, session, kShipPurpose);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto branch = co_await current_branch(*folder);
    if (!branch) co_return std::unexpected(std::move(branch.error()));
    auto pushed = co_await git::push_branch(*folder, std::move(*branch));
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    co_return ordered_json(nullptr);
}

asio::awaitable<PullAnswer> update_pr(sessions::SessionsManager& manager, const github::GithubAccess& access,
                                      std::optional<std::string> session, std::uint64_t number,
                                      std::string title, std::string body) {
    // Needs nothing but the argument, so a blank title is refused before the folder, the origin or
    // the token is looked up.
    if (blank(title)) co_return std::unexpected(std::string(kNeedsTitle));
    auto found = co_await github_target_of_tab(manager, access, std::move(session));
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto target = repo_access(access, std::move(*found));
    auto request = github::editing_body(title, std::move(body));
    // The reply is read back through pull_answer, so the window receives the values GitHub now
    // holds and not the ones that were typed.
    auto answer = co_await github::edit_pull_request(target, number, std::move(request));
    co_return pull_answer(answer);
}

asio::awaitable<PullAnswer> pr_file_diff(sessions::SessionsManager& manager,
                                         std::optional<std::string> session, std::string path) {
    auto folder = co_await sessions::session_folder(manager, session, kShipPurpose);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // Checked before any git runs: git would read it as an option.
    if (path.starts_with('-')) co_return std::unexpected(std::string(kInvalidPath));
    std::string base = co_await git::default_branch(*folder);
    auto args = branch_diff_args(base, std::move(path));
    auto diff = co_await git::run_git(*folder, std::move(args));
    if (!diff) co_return std::unexpected(std::move(diff.error()));
    // A file without changes against the base gives an empty string, which is a success and not an
    // error.
    co_return ordered_json(std::move(*diff));
}

}  // namespace trelvin::app::git_commands
