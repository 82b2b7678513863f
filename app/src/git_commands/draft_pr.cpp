/*
 * Turns a branch's commits into a pull request title and body by way of a one-shot agent. draft_pr
 * drives it: branch_summary asks git for subjects and diffstat, draft_prompt words them for the
 * agent, and read_draft splits the reply. The draft made from the subjects is ready before the
 * agent starts, and it is returned when the run fails or the reply is blank. No state is kept
 * between calls.
 */
#include "git_commands/draft_pr.hpp"

#include <filesystem>
#include <iterator>
#include <utility>

#include "git/facts.hpp"
#include "git/runner.hpp"
#include "sessions/command_helpers.hpp"
#include "tabs/throwaway.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::git_commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// What the branch changed since it left the base, "" when git cannot say.
asio::awaitable<std::string> diffstat(fs::path folder, std::string base) {
    std::vector<std::string> args = {"diff", "--stat"};
    args.insert(args.end(), std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
    args.push_back("--end-of-options");
    // For base "main" this is origin/main...HEAD, which compares HEAD with the merge base, so
    // commits that reached main later do not show up as changes of the branch.
    args.push_back("origin/" + base + "...HEAD");
    auto stat = co_await git::run_git(std::move(folder), std::move(args));
    co_return stat ? std::move(*stat) : std::string();
}

}  // namespace

asio::awaitable<BranchSummary> branch_summary(fs::path folder) {
    BranchSummary out;
    const std::string base = co_await git::default_branch(folder);
    out.subjects = co_await git::commit_subjects_since_base(folder, base);
    // The folder is moved only into this last call, since the two before it still need it.
    out.diffstat = co_await diffstat(std::move(folder), base);
    co_return out;
}

json::ordered_json draft_json(const PullRequestDraft& draft) {
    json::ordered_json out = json::ordered_json::object();
    out["title"] = draft.title;
    out["body"] = draft.body;
    return out;
}

PullRequestDraft fallback_draft(const std::vector<std::string>& subjects) {
    PullRequestDraft draft;
    // Subjects "Fix B", "Add A" give the title "Fix B" and the body "- Fix B\n- Add A"; no
    // subjects give kNoCommitsTitle and an empty body.
    draft.title = subjects.empty() ? std::string(kNoCommitsTitle) : subjects.front();
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (i > 0) draft.body += '\n';
        draft.body += "- " + subjects[i];
    }
    return draft;
}

std::string draft_prompt(const std::vector<std::string>& subjects, std::string_view stat) {
    std::string text = "Commits, newest first:\n";
    // The list is newest first, so with 60 subjects the 10 oldest are left out.
    for (std::size_t i = 0; i < subjects.size() && i < kPromptSubjects; ++i)
        text += "- " + subjects[i] + "\n";
    text += "\nDiffstat:\n";
    text += util::take_chars(stat, kPromptDiffstatChars);
    return text;
}

std::optional<PullRequestDraft> read_draft(std::string_view answer) {
    // Trimming comes first, or a leading blank line would become an empty title: "\nFix
    // B\n\nWhy\n" gives "Fix B" and "Why". A single line is a title with an empty body.
    const std::string_view text = util::trim(answer);
    if (text.empty()) return std::nullopt;
    const auto at = text.find('\n');
    if (at == std::string_view::npos) return PullRequestDraft{std::string(text), ""};
    return PullRequestDraft{std::string(util::trim(text.substr(0, at))),
                            std::string(util::trim(text.substr(at + 1)))};
}

asio::awaitable<std::expected<PullRequestDraft, std::string>> draft_pr(tabs::TabServices& services,
                                                                       std::optional<std::string> session,
                                                                       std::optional<std::string> agent,
                                                                       DraftLimits limits) {
    auto folder = co_await sessions::session_folder(services.manager(), session, "to ship from");
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const BranchSummary branch = co_await branch_summary(*folder);
    PullRequestDraft fallback = fallback_draft(branch.subjects);

    tabs::OneshotRequest request;
    request.agent = std::move(agent);
    request.instruction = std::string(kDraftInstruction);
    request.request = draft_prompt(branch.subjects, branch.diffstat);
    request.time_limit = limits.agent;
    auto ran = co_await tabs::run_throwaway_oneshot(services, std::move(request), limits.second_pass);
    // The run's error is dropped here and does not reach the caller.
    if (!ran) co_return fallback;
    if (auto drafted = read_draft(*ran)) co_return std::move(*drafted);
    co_return fallback;
}

}  // namespace trelvin::app::git_commands
