#include "tools/shell/forms.hpp"
#include "util/ascii.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "tools/shell/sed.hpp"

namespace trelvin::tools {
namespace {

using Names = std::span<const std::string_view>;

bool listed(Names names, std::string_view word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

// Interpreters (node, deno, bunx) are not here: they run whatever they are
// given.
constexpr std::array<std::string_view, 42> kReadOnlyPrograms = {
    "ls",       "cat",      "head",     "tail", "wc",    "file",  "stat", "pwd",  "whoami",
    "date",     "du",       "df",       "tree", "find",  "grep",  "rg",   "ag",   "fd",
    "diff",     "sort",     "uniq",     "cut",  "tr",    "awk",   "jq",   "echo", "printf",
    "basename", "dirname",  "realpath", "true", "false", "which", "type", "man",  "tsc",
    "eslint",   "prettier", "pytest",   "ruff", "mypy",  "rustc"};

// git config is left out: it can make later git commands start programs.
constexpr std::array<std::string_view, 16> kGitSubcommands = {
    "log",    "tag",    "diff",    "show",     "grep",     "blame",    "stash",    "status",
    "branch", "remote", "ls-tree", "ls-files", "describe", "shortlog", "worktree", "rev-parse"};
// fmt rewrites the sources.
constexpr std::array<std::string_view, 7> kCargoSubcommands = {"doc",   "test",   "tree",    "check",
                                                               "build", "clippy", "metadata"};
constexpr std::array<std::string_view, 5> kGoSubcommands = {"vet", "doc", "test", "list", "build"};
// exec is left out: it runs a package's code.
constexpr std::array<std::string_view, 6> kPackageSubcommands = {"ls",   "run",  "why",
                                                                 "test", "list", "outdated"};

// Options that take a command out of its read-only form. A short option is
// found inside a cluster (-uo) until a letter that takes the rest of the
// cluster as its value; a long option also by any abbreviation, as
// getopt_long accepts them.
struct OptionRule {
    std::string_view short_bad{};
    std::string_view short_value{};
    Names long_bad{};
};

using util::ascii_lower;

bool has_option(std::span<const ShellArg> args, const OptionRule& rule) {
    for (const ShellArg& arg : args) {
        std::string_view a = arg.text;
        if (a.size() > 2 && a.starts_with("--")) {
            std::string_view body = a.substr(2);
            std::string_view name = body.substr(0, body.find('='));
            for (std::string_view bad : rule.long_bad)
                if (bad.starts_with(name)) return true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
            for (char c : a.substr(1)) {
                if (rule.short_bad.find(c) != std::string_view::npos) return true;
                if (rule.short_value.find(c) != std::string_view::npos) break;
            }
        }
    }
    return false;
}

bool any_opaque(std::span<const ShellArg> args) {
    return std::any_of(args.begin(), args.end(), [](const ShellArg& a) { return a.opaque; });
}

bool any_contains(std::span<const ShellArg> args, std::string_view part) {
    return std::any_of(args.begin(), args.end(),
                       [&](const ShellArg& a) { return a.text.find(part) != std::string::npos; });
}

// The first argument that is not an option, from `from` on.
std::size_t first_operand(std::span<const ShellArg> args, std::size_t from) {
    while (from < args.size() && args[from].text.starts_with('-')) ++from;
    return from;
}

// find's actions that run programs, delete or write files.
constexpr std::array<std::string_view, 9> kFindActions = {
    "-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls"};

constexpr std::array<std::string_view, 2> kFdLong = {"exec", "exec-batch"};
constexpr std::array<std::string_view, 2> kRgLong = {"pre", "hostname-bin"};
constexpr std::array<std::string_view, 1> kAgLong = {"pager"};
constexpr std::array<std::string_view, 2> kSortLong = {"output", "compress-program"};
constexpr std::array<std::string_view, 4> kManLong = {"pager", "html", "config-file", "gxditview"};
constexpr std::array<std::string_view, 7> kAwkLong = {"file",    "exec",         "include",       "load",
                                                      "profile", "pretty-print", "dump-variables"};
constexpr std::array<std::string_view, 7> kTscLong = {
    "outfile", "outdir", "out", "declarationdir", "tsbuildinfofile", "generatetrace", "generatecpuprofile"};
constexpr std::array<std::string_view, 3> kEslintLong = {"output-file", "cache-location", "rulesdir"};
constexpr std::array<std::string_view, 8> kPytestLong = {
    "basetemp", "junitxml", "junit-xml", "result-log", "resultlog", "report-log", "debug", "override-ini"};
constexpr std::array<std::string_view, 4> kRuffLong = {"output-file", "cache-dir", "fix", "add-noqa"};
constexpr std::array<std::string_view, 1> kPrettierLong = {"write"};
constexpr std::array<std::string_view, 1> kFileLong = {"compile"};
constexpr std::array<std::string_view, 1> kDateLong = {"set"};
constexpr std::array<std::string_view, 14> kMypyLong = {"junit-xml",
                                                        "html-report",
                                                        "txt-report",
                                                        "xml-report",
                                                        "linecount-report",
                                                        "linecoverage-report",
                                                        "memory-xml-report",
                                                        "cobertura-xml-report",
                                                        "lineprecision-report",
                                                        "any-exprs-report",
                                                        "xslt-html-report",
                                                        "xslt-txt-report",
                                                        "install-types",
                                                        "cache-dir"};
constexpr std::array<std::string_view, 5> kRustcLong = {"out-dir", "extern", "codegen", "emit", "sysroot"};
constexpr std::array<std::string_view, 4> kCargoLong = {"config", "target-dir", "out-dir", "artifact-dir"};

// Go's flags take one or two dashes and are never abbreviated; test binary
// flags may carry a "test." prefix.
constexpr std::array<std::string_view, 14> kGoFlags = {
    "o",      "toolexec",     "vettool",    "exec",       "compiler",     "gccgoflags",
    "pkgdir", "coverprofile", "cpuprofile", "memprofile", "blockprofile", "mutexprofile",
    "trace",  "outputdir"};

// Whether a flag written with one or two dashes (and "=value" or not) is one
// of `names`. `prefix` is dropped from a flag's name first.
bool has_flag(std::span<const ShellArg> args, Names names, bool ignore_case, std::string_view prefix = {}) {
    for (const ShellArg& arg : args) {
        std::string_view a = arg.text;
        if (!a.starts_with('-')) continue;
        a.remove_prefix(a.starts_with("--") ? 2 : 1);
        std::string name(a.substr(0, a.find('=')));
        if (ignore_case) name = ascii_lower(name);
        if (!prefix.empty() && name.starts_with(prefix)) name.erase(0, prefix.size());
        if (listed(names, name)) return true;
    }
    return false;
}

bool go_read_only(std::span<const ShellArg> args) {
    if (any_contains(args, "extld")) return false;  // a linker of the caller's choice
    return !has_flag(args, kGoFlags, false, "test.");
}

constexpr std::array<std::string_view, 3> kGitGlobalLong = {"config-env", "exec-path", "paginate"};
// Global options that read nothing from elsewhere and start nothing.
constexpr std::array<std::string_view, 3> kGitHarmlessGlobals = {"--no-pager", "-P", "--no-optional-locks"};
constexpr std::array<std::string_view, 1> kGitOutputLong = {"output"};
constexpr std::array<std::string_view, 7> kGitBranchLong = {
    "delete", "move", "copy", "force", "set-upstream-to", "unset-upstream", "edit-description"};
constexpr std::array<std::string_view, 1> kGitGrepLong = {"open-files-in-pager"};
constexpr std::array<std::string_view, 4> kGitTagLong = {"delete", "force", "annotate", "sign"};
constexpr std::array<std::string_view, 1> kGitListLong = {"list"};

// git's read-only subcommands in the forms that only read: no options that
// start a pager or read configuration from elsewhere, no --output file, and
// no deleting or moving of branches, tags, stashes, worktrees or remotes.
bool git_read_only(std::span<const ShellArg> args) {
    std::size_t sub = first_operand(args, 1);
    if (sub >= args.size()) return true;
    auto global = args.subspan(1, sub - 1);
    if (has_option(global, {.short_bad = "p", .long_bad = kGitGlobalLong})) return false;
    // -c, -C, --git-dir and the like carry values and settings of their own.
    for (const ShellArg& g : global)
        if (!listed(kGitHarmlessGlobals, g.text)) return false;
    auto rest = args.subspan(sub + 1);
    if (has_option(rest, {.long_bad = kGitOutputLong})) return false;
    std::string_view name = args[sub].text;
    std::size_t action_at = first_operand(args, sub + 1);
    std::string_view action = action_at < args.size() ? std::string_view(args[action_at].text) : "";
    // A name operand creates a branch or tag unless the form only lists.
    auto lists = has_option(rest, {.short_bad = "l", .long_bad = kGitListLong});
    if ((name == "branch" || name == "tag") && action_at < args.size() && !lists) return false;
    if (name == "branch") return !has_option(rest, {.short_bad = "dDmMcCfu", .long_bad = kGitBranchLong});
    if (name == "grep")
        return !has_option(rest, {.short_bad = "O", .short_value = "efABCm", .long_bad = kGitGrepLong});
    if (name == "tag")
        return !has_option(rest, {.short_bad = "dfas", .short_value = "mFu", .long_bad = kGitTagLong});
    // Every other stash action changes the work tree or the stash list.
    if (name == "stash") return action == "list" || action == "show";
    if (name == "worktree") return action.empty() || action == "list";
    if (name == "remote") return action.empty() || action == "show" || action == "get-url";
    return true;
}

// The subcommand: the first word after the program that is not an option.
std::string_view subcommand(const Segment& segment) {
    for (std::size_t i = 1; i < segment.words.size(); ++i)
        if (!segment.words[i].starts_with('-')) return segment.words[i];
    return {};
}

bool sed_allowed(const Segment& segment) {
    for (std::size_t i = 1; i < segment.words.size(); ++i)
        if (segment.words[i].starts_with("-i") || segment.words[i] == "--in-place") return false;
    return sed_only_reads(segment.args);
}

// The read-only form of one of the read-only programs.
bool read_only_form(std::string_view program, std::span<const ShellArg> all) {
    auto args = all.empty() ? all : all.subspan(1);
    auto has = [&](OptionRule rule) { return has_option(args, rule); };
    if (program == "find") {
        return !std::any_of(args.begin(), args.end(),
                            [](const ShellArg& a) { return listed(kFindActions, a.text); });
    }
    if (program == "fd") return !has({.short_bad = "xX", .short_value = "etdEcjSo", .long_bad = kFdLong});
    if (program == "rg") return !has({.long_bad = kRgLong});
    if (program == "ag") return !has({.long_bad = kAgLong});
    if (program == "sort") return !has({.short_bad = "o", .short_value = "kStT", .long_bad = kSortLong});
    if (program == "uniq") {
        // A second operand names the output file.
        auto operands = std::count_if(args.begin(), args.end(), [](const ShellArg& a) {
            return a.text == "-" || !a.text.starts_with('-');
        });
        return operands <= 1;
    }
    if (program == "tree") return !has({.short_bad = "oR", .short_value = "LPIHT"});
    if (program == "man")
        return !has({.short_bad = "PHCX", .short_value = "MSsemLEprRIT", .long_bad = kManLong});
    if (program == "awk") {
        if (any_contains(args, "@load") || any_contains(args, "@include")) return false;
        return !has({.short_bad = "fEilopdW", .short_value = "Fve", .long_bad = kAwkLong});
    }
    // tsc takes its options with one dash or two, in any case.
    if (program == "tsc") return !has_flag(args, kTscLong, true);
    if (program == "eslint") {
        // --fix, --fix-dry-run, --fix-type: all of them are kept out.
        if (std::any_of(args.begin(), args.end(),
                        [](const ShellArg& a) { return a.text.starts_with("--fix"); }))
            return false;
        return !has({.short_bad = "o", .short_value = "cf", .long_bad = kEslintLong});
    }
    if (program == "pytest")
        return !has({.short_bad = "o", .short_value = "kmpcrWn", .long_bad = kPytestLong});
    if (program == "ruff") {
        std::size_t sub = first_operand(all, 1);
        if (sub < all.size() && all[sub].text == "format") return false;
        return !has({.short_bad = "o", .long_bad = kRuffLong});
    }
    if (program == "prettier") return !has({.short_bad = "w", .long_bad = kPrettierLong});
    if (program == "file") return !has({.short_bad = "C", .short_value = "efFmP", .long_bad = kFileLong});
    if (program == "date") return !has({.short_bad = "s", .short_value = "dfr", .long_bad = kDateLong});
    if (program == "mypy") return !has({.long_bad = kMypyLong});
    if (program == "rustc") {
        // @file reads more arguments from a file.
        if (std::any_of(args.begin(), args.end(), [](const ShellArg& a) { return a.text.starts_with('@'); }))
            return false;
        return !has({.short_bad = "oCZL", .short_value = "WADFl", .long_bad = kRustcLong});
    }
    return true;
}

bool has_rules(std::string_view program) {
    static constexpr std::array<std::string_view, 20> kRuled = {
        "find",   "fd",     "rg",   "ag",   "sort",  "uniq", "tree",  "man",      "awk",  "tsc",
        "eslint", "pytest", "ruff", "mypy", "rustc", "git",  "cargo", "prettier", "file", "date"};
    return listed(kRuled, program) || program == "go" || program == "sed";
}

}  // namespace

bool runs_at_once(const Segment& segment) {
    std::string_view program = segment.program();
    // An argument whose value the shell may decode into anything cannot be judged.
    if (has_rules(program) && any_opaque(segment.args)) return false;
    std::span<const ShellArg> args = segment.args;
    auto after_program = args.empty() ? args : args.subspan(1);

    if (program == "git") return listed(kGitSubcommands, subcommand(segment)) && git_read_only(args);
    if (program == "cargo") {
        return listed(kCargoSubcommands, subcommand(segment)) &&
               !has_option(after_program, {.short_bad = "Z", .short_value = "pjF", .long_bad = kCargoLong});
    }
    if (program == "go") return listed(kGoSubcommands, subcommand(segment)) && go_read_only(after_program);
    if (program == "npm" || program == "bun" || program == "pnpm" || program == "yarn")
        return listed(kPackageSubcommands, subcommand(segment));
    if (program == "sed") return sed_allowed(segment);
    return listed(kReadOnlyPrograms, program) && read_only_form(program, args);
}

}  // namespace trelvin::tools
