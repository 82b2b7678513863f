#pragma once
// The rules of one ignore file (.gitignore, .ignore, a repository's
// info/exclude, the user's global excludes file), in git's syntax: "#"
// comments, "!" re-includes, a trailing "/" for folders only, a pattern with a
// "/" before its end anchored to the file's folder and one without matching a
// name at any depth. The last rule that matches decides.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "walk/pattern.hpp"

namespace trelvin::walk {

enum class Verdict : std::uint8_t { None, Ignore, Include };

class IgnoreRules {
public:
    // Parses the text of one ignore file.
    static IgnoreRules parse(std::string_view text);

    bool empty() const { return rules_.empty(); }
    // `path` is relative to the ignore file's folder; `name` is its last component.
    Verdict match(std::string_view path, std::string_view name, bool is_dir) const;

private:
    struct Rule {
        Pattern pattern;
        bool include = false;   // "!"
        bool dir_only = false;  // trailing "/"
        bool by_name = false;   // no "/" in it: matched against the name
    };
    std::vector<Rule> rules_;
};

// The user's global git excludes file: core.excludesFile of ~/.gitconfig or
// $XDG_CONFIG_HOME/git/config (~/.gitconfig wins, as in git), else
// $XDG_CONFIG_HOME/git/ignore ($HOME/.config when XDG_CONFIG_HOME is unset).
std::optional<std::filesystem::path> global_excludes_path();

// The info/exclude file of the repository whose ".git" entry is `dot_git`:
// a folder, or a file "gitdir: <dir>" as worktrees and submodules have it
// (with the "commondir" of that folder followed).
std::optional<std::filesystem::path> exclude_file_of(const std::filesystem::path& dot_git);

}  // namespace trelvin::walk
