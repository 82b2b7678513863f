/*
 * Picks a check command from the build files at a folder's top, and finds out whether a change
 * touches the files that steer such a command. The command's first word selects the tool and its
 * list of files; for make, the makefiles' includes are added. first_changed_config then walks the
 * diff line by line, keeping the current file as state, and goes on to the new files if the diff
 * held nothing. Ignored files, which a diff cannot show, are covered by digests that the caller
 * keeps between checks. Nothing here holds state of its own.
 */
#include "review/checks/detect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "json/reader.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::review {

namespace fs = std::filesystem;

namespace {

// Build files of this size are not the kind a check command comes from.
constexpr std::size_t kMaxMarkerFileBytes = std::size_t{16} << 20;

// Links followed, as the tools themselves would.
bool names_regular_file(const fs::path& path) {
    struct stat st {};
    // A directory of that name does not count, nor does a link whose target is missing.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that is missing, too large or unreadable comes back as none, so detection moves on to the
// next tool.
std::optional<std::string> read_marker(const fs::path& path) {
    auto text = util::read_regular_file(path, kMaxMarkerFileBytes, util::FinalLink::Follow);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The lines of `text` split at line feeds, a carriage return before one
// dropped.
template <typename F>
void for_each_line(std::string_view text, F&& visit) {
    // The visitor returns true to stop early. "a\r\nb" is visited as "a" and "b", and a line feed
    // at the very end adds no empty line after it.
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (visit(line)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

std::string package_manager(const fs::path& folder) {
    // The order decides when several lock files lie side by side: pnpm comes before yarn, and yarn
    // before bun.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLockFiles = {{
        {"pnpm-lock.yaml", "pnpm"},
        {"yarn.lock", "yarn"},
        {"bun.lockb", "bun"},
        {"bun.lock", "bun"},
    }};
    for (auto [file, manager] : kLockFiles)
        if (names_regular_file(folder / file)) return std::string(manager);
    return "npm";
}

// The script that npm init writes prints "no test specified" and fails, so it counts as having no
// script.
bool usable_script(const json::ordered_json& scripts, const char* name) {
    auto it = scripts.find(name);
    return it != scripts.end() && it->is_string() &&
           it->get_ref<const std::string&>().find("no test specified") == std::string::npos;
}

std::optional<std::string> package_script_command(const fs::path& folder) {
    auto text = read_marker(folder / "package.json");
    if (!text) return std::nullopt;
    // JavaScript's own JSON parser keeps the last of two equal keys, so the script judged here is
    // the one the package manager would run.
    auto package = json::read(*text, {.duplicates = json::Duplicates::KeepLast});
    if (!package || !package->is_object()) return std::nullopt;
    auto scripts = package->find("scripts");
    if (scripts == package->end()) return std::nullopt;
    if (!scripts->is_object()) return std::nullopt;
    const std::string manager = package_manager(folder);
    // "bun test" would start bun's own test runner instead of the package's script, so bun needs
    // the longer form.
    if (usable_script(*scripts, "test")) return manager == "bun" ? "bun run test" : manager + " test";
    if (usable_script(*scripts, "build")) return manager + " run build";
    return std::nullopt;
}

bool makefile_has_test_rule(const fs::path& folder) {
    auto text = read_marker(folder / "Makefile");
    if (!text || !util::is_valid_utf8(*text)) return false;
    bool found = false;
    // The assignment is also the visitor's answer, so reading stops at the first match. The rule
    // must start its line: "test: build" counts, "mytest:" does not.
    for_each_line(*text, [&](std::string_view line) { return found = line.starts_with("test:"); });
    return found;
}

// Files at the folder's top whose arrival or removal changes which tool the
// detection picks, or which package manager runs the scripts.
constexpr std::array<std::string_view, 13> kMarkerFiles = {
    "package.json", "pnpm-lock.yaml", "yarn.lock", "bun.lockb", "bun.lock", "Cargo.toml",  "pytest.ini",
    "conftest.py",  "pyproject.toml", "go.mod",    "Makefile",  "makefile", "GNUmakefile",
};

// Makefiles followed through their includes, at most this deep and this many.
constexpr int kMaxIncludeDepth = 4;
// Bounds the list of found names as well as the files opened, so the walk ends however the
// makefiles refer to each other.
constexpr std::size_t kMaxIncludedFiles = 64;
constexpr std::size_t kMaxMakefileBytes = std::size_t{1} << 20;

// Stands among the included files for an include whose name holds a
// variable or a wildcard (-include $(CONF), $(wildcard conf.d/*)): it may
// name any file under the folder.
constexpr std::string_view kAnyFile = "*";

std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `folder` ends in "/"; any depth.
bool in_folder_named(std::string_view path, std::string_view folder) {
    // The folder must begin the path or follow a slash: "web/.yarn/releases/y.cjs" matches
    // ".yarn/releases/", but "my.yarn/releases/y.cjs" does not.
    if (path.starts_with(folder)) return true;
    for (auto at = path.find(folder); at != std::string_view::npos; at = path.find(folder, at + 1))
        if (at > 0 && path[at - 1] == '/') return true;
    return false;
}

// What decides whether a changed path changes how the command runs.
struct ToolFiles {
    // Views of string literals from config_files_of_tool, so they stay valid after the command
    // text is gone.
    std::vector<std::string_view> names;
    bool cargo = false;
    bool node = false;
    bool make = false;
    bool go = false;
    // False for a command whose tool has no list of files; first_changed_config then returns at
    // once.
    bool known = false;
};

ToolFiles tool_files(std::string_view command) {
    ToolFiles tool;
    tool.names = config_files_of_tool(command);
    auto words = util::split_whitespace(command);
    if (words.empty()) return tool;
    const std::string& first = words.front();
    tool.node = first == "npm" || first == "pnpm" || first == "yarn" || first == "bun";
    tool.make = first == "make";
    tool.go = first == "go";
    tool.cargo = command.starts_with("cargo");
    tool.known = !tool.names.empty();
    return tool;
}

// Included files are compared by whole path, the tool's own files by their last part, so
// "web/package.json" counts as much as one at the top.
bool is_config_path(std::string_view path, const ToolFiles& tool, std::span<const std::string> included) {
    const std::string_view name = file_name(path);
    for (const std::string& p : included)
        if (path == p || p == kAnyFile) return true;
    if (tool.make && (name.ends_with(".mk") || name.ends_with(".mak"))) return true;
    // A yarn that runs from the repository, and the plugins it loads.
    if (tool.node && (in_folder_named(path, ".yarn/releases/") || in_folder_named(path, ".yarn/plugins/")))
        return true;
    for (std::string_view n : tool.names) {
        // Reaching a Go name answers no here, because dependency edits in go.mod are ordinary
        // work; is_go_file and the toolchain lines deal with those files instead.
        if (name != n) continue;
        // Go's files count only where their toolchain lines change.
        if (tool.go) return false;
        // Cargo's own configuration is inside ".cargo"; the manifest is ordinary work.
        if (tool.cargo && (n == "config.toml" || n == "config") && !in_folder_named(path, ".cargo/"))
            return false;
        return true;
    }
    return false;
}

// Compares the whole path, so "web/Cargo.toml" is no marker: detection looks at the folder's top
// and nowhere deeper.
bool is_marker(std::string_view path) {
    return std::find(kMarkerFiles.begin(), kMarkerFiles.end(), path) != kMarkerFiles.end();
}

bool is_go_file(std::string_view path, const ToolFiles& tool) {
    const std::string_view name = file_name(path);
    return tool.go && (name == "go.mod" || name == "go.work");
}

// A line that picks the Go toolchain: a newer "go" line switches to that
// version, downloaded and run, as a "toolchain" line does.
bool is_toolchain_line(std::string_view text) {
    text = util::trim(text);
    // The blank after "go" matters: "go 1.22" is a toolchain line, while a requirement on
    // "golang.org/x/text" is not.
    return text.starts_with("toolchain") || text.starts_with("go ") || text.starts_with("go\t");
}

// A path git wrote in C quotes ("\"a/t\\303\\274.txt\"") as its bytes.
std::optional<std::string> unquoted(std::string_view text) {
    // None means the text was not quoted, and callers then use it as it stands.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An ordinary character is copied, and so is a lone backslash at the very end, which has
        // nothing to escape.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        if (e >= '0' && e <= '7') {
            int value = 0;
            std::size_t n = 0;
            // Up to three octal digits make one byte: \303 is 3*64 + 0*8 + 3 = 195 and \274 is
            // 2*64 + 7*8 + 4 = 188, together the two UTF-8 bytes of "ü".
            for (; n < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n, ++i)
                value = value * 8 + (text[i] - '0');
            // The digit loop stops one past the last digit, and the outer loop steps forward
            // again; without this the next character would be lost.
            --i;
            out += static_cast<char>(value & 0xff);
            continue;
        }
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            default:
                // An escaped quote or backslash stands for itself.
                out += e;
                break;
        }
    }
    return out;
}

// The path of a "--- a/" or "+++ b/" line, also when git quoted it; `side`
// is "a/" or "b/".
std::optional<std::string> side_path(std::string_view rest, std::string_view side) {
    // The plain form is tried first; a quoted line has the side inside the quotes, so it is undone
    // before the prefix is looked for.
    if (rest.starts_with(side)) return std::string(rest.substr(side.size()));
    if (auto text = unquoted(rest); text && text->starts_with(side)) return text->substr(side.size());
    return std::nullopt;
}

// The path of "diff --git a/P b/P" when both sides name the same file.
std::optional<std::string> header_path(std::string_view rest) {
    // For a name of n characters the text is 2n + 5 long: "a/x.c b/x.c" has 11, so n is 3.
    // Splitting by length rather than at " b/" keeps a name that itself contains " b/" whole. The
    // shortest name makes 7.
    if (rest.size() < 7 || (rest.size() - 5) % 2 != 0) return std::nullopt;
    const std::size_t n = (rest.size() - 5) / 2;
    if (!rest.starts_with("a/") || rest.substr(2 + n, 3) != " b/") return std::nullopt;
    // A rename has two different names and gives none; its own header lines supply the paths.
    if (rest.substr(2, n) != rest.substr(5 + n)) return std::nullopt;
    return std::string(rest.substr(2, n));
}

// make reads an include from its working folder, the folder's top.
std::string normal_include(std::string_view word) {
    // "./conf/a.mk" becomes "conf/a.mk", the form in which git writes the path, so the two can be
    // compared.
    std::string path(word);
    while (path.starts_with("./")) path.erase(0, 2);
    return path;
}

// The files the folder's makefile includes, followed through their own
// includes; a word with a variable or a wildcard in it counts as any file.
std::vector<std::string> makefile_includes(const fs::path& folder) {
    std::vector<std::string> found;
    std::vector<std::pair<std::string, int>> todo;
    // GNU make looks for these names in this order and reads the first it finds, so a second
    // makefile beside it is left out.
    for (std::string_view top : {"GNUmakefile", "makefile", "Makefile"})
        if (names_regular_file(folder / top)) {
            todo.emplace_back(std::string(top), 0);
            break;
        }
    // A sole "*" already matches every path, so files still waiting need not be opened.
    while (!todo.empty() && found.size() < kMaxIncludedFiles && (found.empty() || found[0] != kAnyFile)) {
        // A copy, since pop_back destroys the element and the visitor below still needs the depth.
        auto [name, depth] = todo.back();
        todo.pop_back();
        auto text = util::read_regular_file(folder / name, kMaxMakefileBytes, util::FinalLink::Follow);
        // An include that cannot be opened stays in `found`, so its arrival in a later change is
        // still noticed.
        if (!text) continue;
        for_each_line(*text, [&](std::string_view line) {
            line = util::trim_start(line);
            for (std::string_view directive : {"include", "-include", "sinclude"}) {
                if (!line.starts_with(directive)) continue;
                std::string_view rest = line.substr(directive.size());
                // A blank must follow the directive, or a variable such as "include_dirs" would be
                // read as an include.
                if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) continue;
                for (const std::string& word : util::split_whitespace(rest)) {
                    if (word.starts_with("#")) break;
                    if (word.find_first_of("$*?[") != std::string::npos) {
                        // Replaces the names gathered so far, since the one entry covers them too,
                        // and the true below ends this file.
                        found.assign(1, std::string(kAnyFile));
                        return true;
                    }
                    if (word.starts_with("/")) continue;
                    std::string path = normal_include(word);
                    // Skipping names already found also ends circles: two makefiles that include
                    // each other are opened a limited number of times.
                    if (path.empty() || std::find(found.begin(), found.end(), path) != found.end()) continue;
                    if (found.size() >= kMaxIncludedFiles) return true;
                    found.push_back(path);
                    // The top makefile has depth 0, so files at depths 1 to 3 are opened. What a
                    // depth 3 file includes is listed but not followed.
                    if (depth + 1 < kMaxIncludeDepth) todo.emplace_back(path, depth + 1);
                }
                break;
            }
            return false;
        });
    }
    return found;
}

// Each "diff --git" line resets the state, and the later header lines refine it. The walk stops at
// the first hit, so the answer is the first file in diff order and may not be the sole one.
std::optional<std::string> first_changed_config(const ToolFiles& tool, std::string_view diff,
                                                std::span<const std::string> new_files,
                                                std::span<const std::string> included) {
    if (!tool.known) return std::nullopt;
    std::optional<std::string> found;
    // The file whose lines follow, and whether its old side is missing.
    std::optional<std::string> current;
    std::optional<std::string> header;
    bool old_missing = false;
    bool in_hunk = false;
    // For a change of content: the tool's files and the included ones count.
    auto check = [&](const std::string& path) {
        if (is_config_path(path, tool, included)) found = path;
    };
    // For a file that came or went: here the markers count too, though an ordinary edit of one,
    // such as a dependency added to Cargo.toml, does not.
    auto presence_changed = [&](const std::string& path) {
        if (is_marker(path) || is_go_file(path, tool)) found = path;
    };
    for_each_line(diff, [&](std::string_view line) {
        if (line.starts_with("diff --git ")) {
            // Kept apart from `current` because a binary or empty file may have no "---" and "+++"
            // lines, leaving this as its one source for the path.
            header = header_path(line.substr(11));
            current = header;
            old_missing = false;
            in_hunk = false;
            return false;
        }
        if (line.starts_with("--- ")) {
            std::string_view rest = line.substr(4);
            // An old side of /dev/null marks an added file; the "+++" line that follows uses this
            // to report its arrival.
            old_missing = rest == "/dev/null";
            if (auto path = side_path(rest, "a/")) {
                current = *path;
                check(*path);
            }
            return found.has_value();
        }
        if (line.starts_with("+++ ")) {
            std::string_view rest = line.substr(4);
            // A deleted file has no new side, so the path comes from the "---" line just before.
            if (rest == "/dev/null" && current) presence_changed(*current);
            if (auto path = side_path(rest, "b/")) {
                current = *path;
                check(*path);
                if (!found && old_missing) presence_changed(*path);
            }
            in_hunk = false;
            return found.has_value();
        }
        if (line.starts_with("@@")) {
            in_hunk = true;
            return false;
        }
        if (in_hunk) {
            // The first character is the diff's own mark and is cut off before the test: "+go
            // 1.23" is judged as "go 1.23". Context lines start with a space and are passed over.
            if ((line.starts_with("+") || line.starts_with("-")) && current && is_go_file(*current, tool) &&
                is_toolchain_line(line.substr(1)))
                found = *current;
            return found.has_value();
        }
        // Headers of a file with no text lines: binary, renamed or only its mode changed.
        for (std::string_view prefix : {"rename from ", "rename to ", "copy to "}) {
            // A rename takes one path away and brings another, so both are looked at. A copy
            // leaves its source as it was, so its target alone is.
            if (!line.starts_with(prefix)) continue;
            std::string path(line.substr(prefix.size()));
            if (auto text = unquoted(path)) path = std::move(*text);
            check(path);
            if (!found) presence_changed(path);
            return found.has_value();
        }
        // An empty file added or removed shows no hunk, and this mode line is what reveals it.
        if ((line.starts_with("new file mode") || line.starts_with("deleted file mode")) && header) {
            check(*header);
            if (!found) presence_changed(*header);
            return found.has_value();
        }
        if (line.starts_with("Binary files ") && header) check(*header);
        return found.has_value();
    });
    if (found) return found;
    for (const std::string& listed : new_files) {
        // git may have quoted the listed name. Each of these files is an arrival, so the content
        // and the presence tests both apply.
        std::string path = unquoted(listed).value_or(listed);
        if (is_config_path(path, tool, included) || is_marker(path) || is_go_file(path, tool)) return path;
    }
    return std::nullopt;
}

}  // namespace

// The first match wins. A folder with a package.json test script and a Cargo.toml gets the script,
// but a package.json without a usable script falls through to the tools below.
std::optional<std::string> detect_check_command(const fs::path& folder) {
    if (auto command = package_script_command(folder)) return command;
    if (names_regular_file(folder / "Cargo.toml")) return "cargo test";
    if (names_regular_file(folder / "pytest.ini") || names_regular_file(folder / "conftest.py"))
        return "pytest";
    // A pyproject.toml alone says nothing about tests, as other Python tools use it too, so it has
    // to mention pytest.
    if (auto pyproject = read_marker(folder / "pyproject.toml");
        pyproject && pyproject->find("pytest") != std::string::npos)
        return "pytest";
    if (names_regular_file(folder / "go.mod")) return "go test ./...";
    if (makefile_has_test_rule(folder)) return "make test";
    return std::nullopt;
}

// An unknown first word gives an empty list, which turns off the ignored-file marks as well as the
// search of the diff. The views point at literals and outlive the command.
std::vector<std::string_view> config_files_of_tool(std::string_view command) {
    auto words = util::split_whitespace(command);
    if (words.empty()) return {};
    const std::string& first = words.front();
    if (first == "npm" || first == "pnpm" || first == "yarn")
        return {"package.json",        ".npmrc",   ".yarnrc",        ".yarnrc.yml", ".pnpmfile.cjs",
                "pnpm-workspace.yaml", ".pnp.cjs", ".pnp.loader.mjs"};
    // bun also reads the environment files into the scripts' environment.
    if (first == "bun")
        return {"package.json", ".npmrc",    "bunfig.toml",      ".env",
                ".env.local",   ".env.test", ".env.development", ".env.production"};
    if (first == "make") return {"Makefile", "makefile", "GNUmakefile"};
    // The two "config" names are common ones, so is_config_path accepts them for cargo inside a
    // ".cargo" folder alone.
    if (first == "cargo") return {"config.toml", "config", "rust-toolchain.toml", "rust-toolchain"};
    if (first == "pytest")
        return {"pyproject.toml", "pytest.ini", ".pytest.ini", "conftest.py", "tox.ini", "setup.cfg"};
    if (first == "go") return {"go.mod", "go.work"};
    return {};
}

std::vector<std::pair<std::string, std::string>> config_file_marks(const fs::path& folder,
                                                                   std::span<const std::string> names) {
    std::vector<std::pair<std::string, std::string>> marks;
    for (const std::string& name : names) {
        auto text = util::read_regular_file(folder / name, kMaxMakefileBytes, util::FinalLink::Follow);
        // An unreadable file keeps its place with an empty digest, so it differs from the same
        // name once its content can be read.
        marks.emplace_back(name, text ? util::sha256_hex(*text) : std::string());
    }
    // Sorted by name, so equal files give an equal list whatever order the names came in.
    std::sort(marks.begin(), marks.end());
    return marks;
}

std::optional<std::string> changed_config_mark(
    const std::vector<std::pair<std::string, std::string>>& marks,
    const std::optional<std::vector<std::pair<std::string, std::string>>>& recorded) {
    // Name and digest must both match. With (".npmrc", d1) recorded and (".npmrc", d2) now,
    // ".npmrc" is returned; a name not recorded before is returned as well. With nothing recorded,
    // the first mark is the answer.
    for (const auto& mark : marks)
        if (!recorded || std::find(recorded->begin(), recorded->end(), mark) == recorded->end())
            return mark.first;
    return std::nullopt;
}

// Judges by the texts alone: without a folder no makefile is opened, so included files count where
// their names end in ".mk" or ".mak".
std::optional<std::string> changed_check_config_files(std::string_view command, std::string_view diff,
                                                      std::span<const std::string> new_files) {
    return first_changed_config(tool_files(command), diff, new_files, {});
}

std::optional<std::string> changed_check_config_files(std::string_view command, std::string_view diff,
                                                      std::span<const std::string> new_files,
                                                      const fs::path& folder) {
    const ToolFiles tool = tool_files(command);
    std::vector<std::string> included;
    // Read from the folder as it stands now, so an include line that the change itself added is
    // followed too. Other tools skip this work.
    if (tool.make) included = makefile_includes(folder);
    return first_changed_config(tool, diff, new_files, included);
}

}  // namespace trelvin::app::review
