#include "approvals/places.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <set>
#include <system_error>
#include <vector>

#include "approvals/classify.hpp"
#include "approvals/decision.hpp"
#include "git/worktrees.hpp"
#include "paths/paths.hpp"
#include "util/ascii.hpp"

namespace trelvin::app::approvals {
namespace fs = std::filesystem;
namespace {

// Places whose files steer the system, an agent program or the repository.
constexpr std::array<std::string_view, 14> kProtectedNames = {
    ".git",    ".trelvin", ".claude", ".codex",  ".cursor",       ".gemini",   ".opencode",
    ".vscode", ".idea",    ".husky",  ".github", ".devcontainer", ".mcp.json", ".envrc"};

// A brace group or ANSI-C quoted text in a shell word: it can stand for
// anything, a leading dot too.
constexpr char kAnything = '\x01';

constexpr std::size_t kMaxDepth = 32;
// Longer texts are no path the kernel takes.
constexpr std::size_t kMaxPathBytes = 4096;

using Parts = std::vector<std::string_view>;

Parts parts_of(std::string_view path) {
    Parts out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") out.push_back(part);
        start = end + 1;
    }
    return out;
}

Parts normal(const Parts& parts) {
    Parts out;
    for (std::string_view part : parts) {
        if (part != "..")
            out.push_back(part);
        else if (!out.empty())
            out.pop_back();
    }
    return out;
}

bool has_glob(std::string_view text) {
    for (char c : text)
        if (c == '*' || c == '?' || c == '[' || c == kAnything) return true;
    return false;
}

// A shell's match of one pattern component against a name, without regard
// to ASCII case; `*`, `?` and `[…]` never match a leading dot. One point of
// return for the last star keeps it to |pattern|·|name| steps.
bool glob_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        const bool leading_dot = n == 0 && name[0] == '.';
        if (p < pattern.size()) {
            const char c = pattern[p];
            if ((c == '*' && !leading_dot) || c == kAnything) {
                star = p++;
                star_n = n;
                continue;
            }
            if (c == '?' && !leading_dot) {
                ++p;
                ++n;
                continue;
            }
            if (c == '[' && !leading_dot) {
                const auto close = pattern.find(']', p + 2);
                if (close != std::string_view::npos) {
                    p = close + 1;
                    ++n;
                    continue;
                }
            }
            if (util::ascii_lower(c) == util::ascii_lower(name[n])) {
                ++p;
                ++n;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        p = star + 1;
        n = ++star_n;
    }
    while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == kAnything)) ++p;
    return p == pattern.size();
}

bool part_matches(std::string_view part, std::string_view name, bool shell) {
    return shell && has_glob(part) ? glob_match(part, name) : util::ascii_iequal(part, name);
}

bool any_protected_name(const Parts& parts, bool shell) {
    for (std::string_view part : parts)
        for (std::string_view name : kProtectedNames)
            if (part_matches(part, name, shell)) return true;
    return false;
}

bool starts_with_parts(const Parts& path, const Parts& place, bool shell) {
    if (path.size() < place.size()) return false;
    for (std::size_t i = 0; i < place.size(); ++i)
        if (!part_matches(path[i], place[i], shell)) return false;
    return true;
}

// The folder's own parts, compared exactly: another case is another place.
bool starts_with_folder(const Parts& path, const Parts& folder) {
    return path.size() >= folder.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

// The system's folders and the home folder's start-up places, as
// absolute texts.
struct Places {
    std::string config, data, worktrees, home;
    std::vector<std::string> startup;
    // The parts of config, data and each start-up place, once the texts
    // are where they stay (see `index`).
    Parts config_parts, data_parts;
    std::vector<Parts> startup_parts;
};

// Only absolute places count; one that could not be made matches nothing.
Parts absolute_parts(const std::string& place) {
    if (!place.starts_with('/')) return {std::string_view("\x02")};
    return parts_of(place);
}

void index(Places& places) {
    places.config_parts = absolute_parts(places.config);
    places.data_parts = absolute_parts(places.data);
    places.startup_parts.clear();
    for (const std::string& place : places.startup) places.startup_parts.push_back(absolute_parts(place));
}

Places places_of(bool real) {
    auto text = [real](const fs::path& path) {
        if (!real) return path.lexically_normal().string();
        std::error_code error;
        auto canonical = fs::weakly_canonical(path, error);
        return error ? std::string() : canonical.string();
    };
    Places places;
    places.config = text(paths::config_dir());
    places.data = text(paths::data_dir());
    places.worktrees = text(git::worktrees_dir());
    places.home = text(paths::home_dir());
    for (const fs::path& place : paths::startup_places()) places.startup.push_back(text(place));
    return places;
}

}  // namespace

struct OwnPlaces {
    Places named, real;
    // The tab works in one of the app's worktrees, which lie in its data
    // folder; the folder as resolved and as named.
    bool worktree_tab = false;
    std::string root, named_root;
    Parts root_parts, named_root_parts;
    bool real_made = false;
};

namespace {

OwnPlaces& own_places(PlaceSearch& search) {
    if (!search.places) {
        auto places = std::make_shared<OwnPlaces>();
        places->named = places_of(false);
        index(places->named);
        if (search.root) {
            places->root = search.root->string();
            std::error_code error;
            const std::string worktrees = fs::weakly_canonical(git::worktrees_dir(), error).string();
            // Exactly a worktree, not the folder of all of a repository's.
            places->worktree_tab = !error && !worktrees.empty() && path_under(places->root, worktrees) &&
                                   parts_of(places->root).size() == parts_of(worktrees).size() + 2;
        }
        places->named_root = search.named_root.value_or(places->root);
        places->root_parts = parts_of(places->root);
        places->named_root_parts = parts_of(places->named_root);
        search.places = std::move(places);
    }
    return *search.places;
}

// The places by their real paths, made at the first look that needs them.
const Places& real_places(PlaceSearch& search) {
    OwnPlaces& own = own_places(search);
    if (!own.real_made) {
        own.real = places_of(true);
        index(own.real);
        own.real_made = true;
    }
    return own.real;
}

// Whether the absolute path lies in one of the places. A worktree tab's own
// files lie in the data folder, and are its own.
bool in_own_place(const Parts& path, const Places& places, const OwnPlaces& own, bool shell) {
    if (starts_with_parts(path, places.config_parts, shell)) return true;
    if (starts_with_parts(path, places.data_parts, shell)) {
        const bool in_tab = own.worktree_tab && (starts_with_folder(path, own.root_parts) ||
                                                 starts_with_folder(path, own.named_root_parts));
        if (!in_tab) return true;
    }
    for (const Parts& place : places.startup_parts)
        if (starts_with_parts(path, place, shell)) return true;
    return false;
}

// The part of the path below the folder, when the path lies in it; the
// whole path otherwise.
Parts below_root(PlaceSearch& search, const Parts& path, bool absolute) {
    if (!absolute || !search.root) return path;
    const Parts& top = own_places(search).root_parts;
    if (!starts_with_folder(path, top)) return path;
    return Parts(path.begin() + static_cast<std::ptrdiff_t>(top.size()), path.end());
}

// The checks that read the text alone.
bool named_by_text(PlaceSearch& search, std::string_view path, bool shell) {
    const bool absolute = path.starts_with('/');
    const Parts raw = parts_of(path);
    if (any_protected_name(below_root(search, raw, absolute), shell)) return true;
    const OwnPlaces& own = own_places(search);
    const Places& places = own.named;
    auto check_against = [&](const std::string& base) {
        std::string joined = base + "/" + std::string(path);
        return in_own_place(normal(parts_of(joined)), places, own, shell);
    };
    if (absolute) return in_own_place(normal(raw), places, own, shell);
    if (search.root && check_against(search.root->string())) return true;
    return search.also_home && places.home.starts_with('/') && check_against(places.home);
}

// Where the path really leads, its links followed.
bool named_by_disk(PlaceSearch& search, std::string_view path) {
    fs::path where(path);
    if (where.is_relative()) {
        if (!search.root) return false;
        where = *search.root / where;
    }
    std::optional<fs::path> real;
    if (search.root) real = resolve_inside_folder(*search.root, where.native());
    if (!real) {
        std::error_code error;
        auto canonical = fs::weakly_canonical(where, error);
        if (error) return false;
        real = std::move(canonical);
    }
    const Parts parts = parts_of(real->native());
    if (any_protected_name(below_root(search, parts, true), false)) return true;
    const Places& real_ones = real_places(search);
    return in_own_place(parts, real_ones, own_places(search), false);
}

// A path in the folder with no link on its way: where it leads is what its
// text says, which the text's checks have read. A look per part tells so,
// until a part that does not exist.
bool no_link_on_the_way(PlaceSearch& search, std::string_view path) {
    if (!search.root) return false;
    Parts parts = parts_of(path);
    if (path.starts_with('/')) {
        const Parts& top = own_places(search).root_parts;
        if (!starts_with_folder(parts, top)) return false;
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(top.size()));
    }
    fs::path at = *search.root;
    for (std::string_view part : parts) {
        if (part == "..") return false;
        at /= part;
        std::error_code error;
        const auto status = fs::symlink_status(at, error);
        if (status.type() == fs::file_type::not_found) return true;
        if (error || fs::is_symlink(status)) return false;
    }
    return true;
}

// A text worth a look on disk: one line, short enough to be a path.
bool could_be_path(std::string_view text) {
    return !text.empty() && text.size() <= kMaxPathBytes &&
           text.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A name from a patch header, also without git's a/ and b/ prefixes.
bool patch_name(PlaceSearch& search, std::string_view name) {
    name = trim(name);
    if (name.empty()) return false;
    if (names_protected_place(search, name)) return true;
    if ((name.starts_with("a/") || name.starts_with("b/")) && names_protected_place(search, name.substr(2)))
        return true;
    return false;
}

// The files named by the header lines of a patch (apply_patch's and
// unified or git diffs).
bool patch_names_protected_place(PlaceSearch& search, std::string_view text) {
    static constexpr std::array<std::string_view, 8> kWholeLine = {
        "*** Add File:", "*** Update File:", "*** Delete File:", "*** Move to:",
        "rename from ",  "rename to ",       "copy from ",       "copy to "};
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        for (std::string_view head : kWholeLine)
            if (line.starts_with(head) && patch_name(search, line.substr(head.size()))) return true;
        if (line.starts_with("--- ") || line.starts_with("+++ ")) {
            std::string_view name = line.substr(4);
            name = name.substr(0, name.find('\t'));
            if (patch_name(search, name)) return true;
        }
        if (line.starts_with("diff --git ")) {
            std::string_view rest = line.substr(11);
            while (!rest.empty()) {
                const auto space = std::min(rest.find(' '), rest.size());
                if (patch_name(search, rest.substr(0, space))) return true;
                rest.remove_prefix(std::min(space + 1, rest.size()));
            }
        }
    }
    return false;
}

bool is_word_break(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '\v':
        case '\f':
        case ';':
        case '&':
        case '|':
        case '(':
        case ')':
        case '<':
        case '>':
        case '`':
        case '=':
        case ':':
        case ',':
            return true;
        default:
            return false;
    }
}

// The words of a command line as a path reader needs them. Quotes and
// backslashes are dropped rather than honoured, so that a line quoted for
// another shell is read as well; a brace group that expands, or $'…', becomes one
// character that stands for anything.
std::vector<std::string> shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Each '{' with the '}' that closes it, in one pass.
    std::vector<std::size_t> closing(text.size(), std::string_view::npos);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') open.push_back(i);
        if (text[i] == '}' && !open.empty()) {
            closing[open.back()] = i;
            open.pop_back();
        }
    }
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '\\') continue;
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {
            const auto close = text.find('\'', i + 2);
            word += kAnything;
            i = close == std::string_view::npos ? text.size() : close;
            continue;
        }
        // A parameter expansion is one piece of its word, whatever its
        // operator's word holds (${X:-$HOME/.config}).
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            const std::size_t close = closing[i + 1];
            if (close != std::string_view::npos) {
                for (std::size_t k = i; k <= close; ++k)
                    if (text[k] != '\'' && text[k] != '"' && text[k] != '\\') word += text[k];
                i = close;
                continue;
            }
        }
        if (c == '{' && !(i > 0 && text[i - 1] == '$')) {
            std::size_t close = i + 1;
            while (close < text.size() && text[close] != '}' && text[close] != '{' &&
                   (text[close] == ',' || !is_word_break(text[close])))
                ++close;
            const auto inner = text.substr(i + 1, close - i - 1);
            const bool expands =
                inner.find(',') != std::string_view::npos || inner.find("..") != std::string_view::npos;
            if (close < text.size() && text[close] == '}' && expands) {
                word += kAnything;
                i = close;
                continue;
            }
            if (close < text.size() && text[close] == '}') {
                word += text.substr(i, close - i + 1);
                i = close;
                continue;
            }
            flush();
            continue;
        }
        if (is_word_break(c)) {
            flush();
            continue;
        }
        word += c;
    }
    flush();
    return words;
}

bool search_json(PlaceSearch& search, const json::ordered_json& value, bool runs, std::size_t depth);

bool search_string(PlaceSearch& search, std::string_view text, bool runs) {
    if (search.strings_left == 0) return true;
    --search.strings_left;
    // Text of several lines is a file's content or a patch, not a path:
    // only the files its patch headers name count.
    if (text.find('\n') == std::string_view::npos ? names_protected_place(search, text)
                                                  : patch_names_protected_place(search, text))
        return true;
    return runs && command_names_protected_place(search, text);
}

bool search_json(PlaceSearch& search, const json::ordered_json& value, bool runs, std::size_t depth) {
    if (depth > kMaxDepth) return true;
    if (value.is_string()) return search_string(search, value.get_ref<const std::string&>(), runs);
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (search_string(search, it.key(), false)) return true;
            if (search_json(search, it.value(), runs, depth + 1)) return true;
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (search_json(search, item, runs, depth + 1)) return true;
    }
    return false;
}

// A parameter's value as the agent's shell would have it, for the names
// that lead into the home folder; none for any other name.
std::vector<std::string> parameter_values(std::string_view name) {
    const std::string home = paths::home_dir().string();
    if (name == "HOME") return {home};
    std::vector<std::string> out;
    auto with_default = [&](const char* variable, std::string_view below) {
        if (const char* set = std::getenv(variable); set && *set) out.emplace_back(set);
        out.push_back(home + std::string(below));
    };
    if (name == "XDG_CONFIG_HOME") with_default("XDG_CONFIG_HOME", "/.config");
    if (name == "XDG_DATA_HOME") with_default("XDG_DATA_HOME", "/.local/share");
    return out;
}

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The home folders `~name` stands for: the account's passwd entry, and the
// home folder the app works with when the name is the app's own account.
std::vector<std::string> user_homes(const std::string& name) {
    std::vector<std::string> out;
    if (name.empty() || name.size() > 256) return out;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return out;
    if (found->pw_dir) out.emplace_back(found->pw_dir);
    if (found->pw_uid == ::geteuid()) out.push_back(paths::home_dir().string());
    return out;
}

// Forms nest (${A:-${B:-~}}) only this deep.
constexpr int kMaxExpansion = 4;

// The texts a leading `~`, `~name`, `$NAME` or `${NAME…}` can stand for,
// each followed by the rest of the path. A word of ${NAME:-word} and its
// kin counts as well as the value; a pattern removal (${HOME%/}) or a
// substring is read as the value itself.
void expand_into(std::vector<std::string>& out, std::string_view path, int depth) {
    auto add_all = [&](const std::vector<std::string>& values, std::string_view rest) {
        for (const std::string& value : values) out.push_back(value + std::string(rest));
    };
    if (depth > kMaxExpansion) return;
    if (path.starts_with('~')) {
        const auto slash = std::min(path.find('/'), path.size());
        const std::string name(path.substr(1, slash - 1));
        const std::string_view rest = path.substr(slash);
        if (name.empty())
            out.push_back(paths::home_dir().string() + std::string(rest));
        else
            add_all(user_homes(name), rest);
        return;
    }
    if (!path.starts_with('$') || path.size() < 2) return;
    if (path[1] != '{') {
        std::size_t end = 1;
        while (end < path.size() && identifier_char(path[end])) ++end;
        add_all(parameter_values(path.substr(1, end - 1)), path.substr(end));
        return;
    }
    std::size_t close = 2;
    for (int open = 1; close < path.size(); ++close) {
        if (path[close] == '{') ++open;
        if (path[close] == '}' && --open == 0) break;
    }
    if (close >= path.size()) return;
    const std::string_view inner = path.substr(2, close - 2);
    const std::string_view rest = path.substr(close + 1);
    std::size_t end = 0;
    while (end < inner.size() && identifier_char(inner[end])) ++end;
    const std::string_view name = inner.substr(0, end);
    std::string_view op = inner.substr(end);
    const bool colon = op.starts_with(':');
    if (colon) op.remove_prefix(1);
    const bool alternative = !op.empty() && (op[0] == '-' || op[0] == '=' || op[0] == '+' || op[0] == '?');
    if (alternative) {
        // The word stands in for the value (or, with '+', replaces it).
        const std::string word = std::string(op.substr(1)) + std::string(rest);
        const std::size_t before = out.size();
        expand_into(out, word, depth + 1);
        if (out.size() == before) out.push_back(word);
        if (op[0] != '+') add_all(parameter_values(name), rest);
        return;
    }
    add_all(parameter_values(name), rest);
}

}  // namespace

bool is_protected_name(std::string_view component) {
    for (std::string_view name : kProtectedNames)
        if (util::ascii_iequal(component, name)) return true;
    return false;
}

std::vector<std::string> expand_home(std::string_view path) {
    std::vector<std::string> out;
    expand_into(out, path, 0);
    if (out.empty()) out.emplace_back(path);
    return out;
}

bool names_protected_place(PlaceSearch& search, std::string_view path, bool shell) {
    // ~name (also as a default, ${X:-~name}) asks the account database: a
    // look on disk of its own.
    const auto tilde = path.find('~');
    if (tilde != std::string_view::npos && tilde + 1 < path.size() && path[tilde + 1] != '/') {
        if (search.disk_left == 0) return true;
        --search.disk_left;
    }
    for (const std::string& expanded : expand_home(path)) {
        if (expanded.empty()) continue;
        if (named_by_text(search, expanded, shell)) return true;
        if (!could_be_path(expanded) || (shell && expanded.starts_with('-'))) continue;
        if (no_link_on_the_way(search, expanded)) continue;
        if (search.disk_left == 0) return true;
        --search.disk_left;
        if (named_by_disk(search, expanded)) return true;
    }
    return false;
}

bool input_names_protected_place(PlaceSearch& search, const json::ordered_json& input, bool runs) {
    return search_json(search, input, runs, 0);
}

bool command_names_protected_place(PlaceSearch& search, std::string_view text) {
    const auto words = shell_words(text);
    PlaceSearch inner = search;
    for (const std::string& word : words)
        if (word == "cd" || word == "pushd" || word.ends_with("/cd")) inner.also_home = true;
    std::set<std::string_view> seen;
    bool found = false;
    for (const std::string& word : words) {
        if (!seen.insert(word).second) continue;
        if (names_protected_place(inner, word, true)) {
            found = true;
            break;
        }
    }
    search.disk_left = inner.disk_left;
    search.strings_left = inner.strings_left;
    search.places = inner.places;
    return found;
}

}  // namespace trelvin::app::approvals
