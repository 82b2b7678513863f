#pragma once
// A title and a description for a tab's pull request, drafted by a
// throw-away agent with no tools from the branch's commit subjects and git's
// summary of its changed files. Neither git nor the agent can fail it: a
// draft made from the subjects alone stands in for an answer that is not
// usable. Nothing is stored and the repository is only read.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::git_commands {

inline constexpr std::string_view kDraftInstruction =
    "You draft pull request descriptions. Answer with the title on the first line (at most 70 characters, no "
    "quotes, no trailing period), then a blank line, then a short markdown body: what changed and why, from "
    "the commits and diffstat given. No preamble, no sign-off.";
inline constexpr std::string_view kNoCommitsTitle = "Changes";
inline constexpr std::size_t kPromptSubjects = 50;
inline constexpr std::size_t kPromptDiffstatChars = 4000;

struct PullRequestDraft {
    std::string title;
    std::string body;
    bool operator==(const PullRequestDraft&) const = default;
};

json::ordered_json draft_json(const PullRequestDraft& draft);

struct DraftLimits {
    std::chrono::steady_clock::duration agent = std::chrono::seconds(120);
    // When the throw-away folder is forgotten the second time.
    std::chrono::steady_clock::duration second_pass = std::chrono::seconds(10);
};

// What git says of the branch: its subjects since origin/<base>, newest
// first, and the diffstat since it left the base; each empty when git fails.
struct BranchSummary {
    std::vector<std::string> subjects;
    std::string diffstat;
};
boost::asio::awaitable<BranchSummary> branch_summary(std::filesystem::path folder);

// The newest subject and every subject as a "- " line.
PullRequestDraft fallback_draft(const std::vector<std::string>& subjects);
// What the agent is sent: the first subjects and the diffstat's first characters.
std::string draft_prompt(const std::vector<std::string>& subjects, std::string_view diffstat);
// The title and body of an answer; none when it is blank.
std::optional<PullRequestDraft> read_draft(std::string_view answer);

// Fails only for a session with no folder or none at all.
boost::asio::awaitable<std::expected<PullRequestDraft, std::string>> draft_pr(
    tabs::TabServices& services, std::optional<std::string> session, std::optional<std::string> agent,
    DraftLimits limits = {});

}  // namespace trelvin::app::git_commands
