#pragma once
// Extra skills folders: repositories cloned into skill-repos, folders of
// the person's own, listed, added, removed and pulled. Every git child goes
// through the one runner, with its time limit and no prompt.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "files/folder.hpp"
#include "git/runner.hpp"
#include "json/value.hpp"
#include "skills/catalog.hpp"
#include "skills/services.hpp"

namespace trelvin::app::skills {

inline constexpr std::string_view kPasteAddress = "Paste an https:// or git@ address of a repository.";
inline constexpr std::string_view kNoRepoName = "Could not tell the repository's name from that address.";
inline constexpr std::string_view kPathLeaves = "That path leaves the repository.";

// An address as pasted, taken apart.
struct RepoAddress {
    std::string trimmed;  // white space and trailing "/" removed
    std::string repo;
    std::optional<std::string> branch;
    std::optional<std::string> path;
};
RepoAddress split_address(std::string_view pasted);

// The folder name under skill-repos: the last two pieces of the address,
// or kNoRepoName.
std::expected<std::string, std::string> repo_folder_name(std::string_view repo);

// Clones (or reuses) the repository, adds it to the roots and brings the
// application up to date.
boost::asio::awaitable<std::expected<SkillsFolder, std::string>> install_skills(
    SkillServices& services, std::string url, std::chrono::milliseconds limit = git::kGitTimeLimit);

// Whether the folder or one of its parents holds a .git entry.
bool in_git_checkout(const std::filesystem::path& folder);

boost::asio::awaitable<json::ordered_json> skills_folders(SkillServices& services);

// Without a path the person is asked through `chooser`; null on cancel.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> add_skills_folder(
    SkillServices& services, std::optional<std::string> path, files::FolderChooser& chooser);

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> remove_skills_folder(
    SkillServices& services, std::string path);

// A person's action: the repository's hooks run, as with their own git.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> update_skills_folder(
    SkillServices& services, std::string path, std::chrono::milliseconds limit = git::kGitTimeLimit);

}  // namespace trelvin::app::skills
