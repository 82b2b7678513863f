/*
 * Turns ignore-file text into an ordered list of rules, answers for one path at a time from that
 * list, and locates two further git files: the user's global excludes and a repository's
 * info/exclude. Parsing settles each rule's flags once, so matching only has to choose which
 * string to compare. The two lookups return a path without checking that the file exists; reading
 * it is left to the caller.
 */
#include "walk/ignore.hpp"
#include "util/ascii.hpp"

#include <cstdlib>
#include <system_error>

#include "util/fs.hpp"

namespace trelvin::walk {
namespace {

namespace fs = std::filesystem;

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A variable set to nothing counts as unset, so an empty XDG_CONFIG_HOME falls back to
// $HOME/.config.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

fs::path expand_home(std::string_view value) {
    if (value.starts_with("~/")) {
        // Both characters of "~/" are cut: with a "/" left in front, the right side would be
        // absolute and operator/ would drop the home folder. Other forms, such as "~name/x", are
        // kept as written.
        if (auto home = env("HOME")) return fs::path(*home) / value.substr(2);
    }
    return fs::path(value);
}

// The core.excludesFile value of one git config file, if it sets one.
std::optional<std::string> excludes_in_config(const fs::path& file) {
    auto text = util::read_file(file);
    if (!text) return std::nullopt;
    // Overwritten by each setting found, so the last one in the file wins.
    std::optional<std::string> found;
    bool in_core = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = trim_ascii(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            auto close = line.find(']');
            std::string_view section =
                trim_ascii(line.substr(1, close == std::string_view::npos ? 0 : close - 1));
            // A subsection stays in the compared text, so [core "x"] does not count as core. A
            // header without "]" gives an empty name, which ends the core section too.
            in_core = util::ascii_iequal(section, "core");
            continue;
        }
        if (!in_core) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!util::ascii_iequal(trim_ascii(line.substr(0, eq)), "excludesfile")) continue;
        std::string_view value = trim_ascii(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        found = std::string(value);
    }
    return found;
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
    IgnoreRules out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Trailing spaces go unless the last one is escaped.
        while (line.ends_with(' ') && !line.ends_with("\\ ")) line.remove_suffix(1);
        Rule rule;
        if (line.starts_with('!')) {
            rule.include = true;
            line.remove_prefix(1);
        }
        // The slash at the end goes before the search for a "/" below, so "build/" still counts as
        // a bare name. "!/build/" ends up as include and dir_only with the pattern "build",
        // compared with the path.
        if (line.ends_with('/')) {
            rule.dir_only = true;
            line.remove_suffix(1);
        }
        if (line.empty()) continue;
        if (line.front() == '/') {
            line.remove_prefix(1);
        } else {
            rule.by_name = line.find('/') == std::string_view::npos;
        }
        // Reached with nothing left by a line such as "//", which loses one slash at each end.
        if (line.empty()) continue;
        rule.pattern = Pattern(line, Pattern::Syntax::Ignore);
        out.rules_.push_back(std::move(rule));
    }
    return out;
}

Verdict IgnoreRules::match(std::string_view path, std::string_view name, bool is_dir) const {
    // Going backwards makes the first match the deciding one: with "*.log" followed by
    // "!keep.log", the name keep.log gives Include. None means that no rule here applies, which
    // leaves the decision to other ignore files.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (it->pattern.matches(it->by_name ? name : path))
            return it->include ? Verdict::Include : Verdict::Ignore;
    }
    return Verdict::None;
}

std::optional<fs::path> global_excludes_path() {
    auto home = env("HOME");
    fs::path xdg = env("XDG_CONFIG_HOME") ? fs::path(*env("XDG_CONFIG_HOME"))
                                          : (home ? fs::path(*home) / ".config" : fs::path());
    std::optional<std::string> value;
    if (!xdg.empty()) value = excludes_in_config(xdg / "git" / "config");
    if (home) {
        // Replaces the earlier value only when ~/.gitconfig sets the key itself.
        if (auto v = excludes_in_config(fs::path(*home) / ".gitconfig")) value = v;
    }
    if (value && !value->empty()) return expand_home(*value);
    if (xdg.empty()) return std::nullopt;
    return xdg / "git" / "ignore";
}

std::optional<fs::path> exclude_file_of(const fs::path& dot_git) {
    std::error_code ec;
    if (fs::is_directory(dot_git, ec)) return dot_git / "info" / "exclude";
    auto text = util::read_file(dot_git);
    if (!text) return std::nullopt;
    std::string_view line = trim_ascii(std::string_view(*text).substr(0, text->find('\n')));
    if (!line.starts_with("gitdir:")) return std::nullopt;
    fs::path gitdir = fs::path(trim_ascii(line.substr(7)));
    // A relative folder is meant from where the ".git" file lies, not from the process's working
    // directory.
    if (gitdir.is_relative()) gitdir = dot_git.parent_path() / gitdir;
    // For a worktree, gitdir may be /r/.git/worktrees/w and commondir "../..", which leads to the
    // info/exclude of /r/.git. Without a commondir file, the folder's own info/exclude is used.
    if (auto common = util::read_file(gitdir / "commondir")) {
        std::string_view c = trim_ascii(std::string_view(*common).substr(0, common->find('\n')));
        fs::path dir = fs::path(c);
        if (dir.is_relative()) dir = gitdir / dir;
        return dir / "info" / "exclude";
    }
    return gitdir / "info" / "exclude";
}

}  // namespace trelvin::walk
