#pragma once
// Branch names: free text made into a name git takes, a name the person
// picked checked before git sees it, and a tab's branch made unique.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace trelvin::git {

// Parts split at "/", each trimmed, every run of characters other than
// ASCII letters, digits and "_" made one "-", dashes cut from both ends,
// empty parts dropped. May be empty.
std::string sanitize_branch_name(std::string_view text);

// One leading "origin/" dropped; "Invalid branch name." for what is then
// empty or begins with "-" (an option to git) or "+" (a forced refspec).
// Other faults are git's to report.
std::expected<std::string, std::string> valid_branch_name(std::string_view name);

// The branch with every "/" made "-": the name of its worktree folder.
std::string branch_slug(std::string_view branch);

// The sanitized name ("agent" when empty) followed by "-1", "-2", ...: the
// first that no local branch of the folder has. The bare name is never used.
boost::asio::awaitable<std::string> unique_branch_name(std::filesystem::path folder, std::string wanted);

}  // namespace trelvin::git
