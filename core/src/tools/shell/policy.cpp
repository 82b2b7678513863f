#include "tools/shell/policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "tools/shell/forms.hpp"
#include "tools/shell/words.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::tools {
namespace {

using Names = std::span<const std::string_view>;

bool listed(Names names, std::string_view word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

// Lines inside lines (sh -c "eval '…'") are judged this deep, then held.
constexpr int kMaxNesting = 8;

constexpr std::string_view kEmpty = "empty command";
constexpr std::string_view kOtherUser =
    "runs as another user, which puts it outside every limit this app can enforce";
constexpr std::string_view kDangerousDelete = "a recursive force-delete aimed outside the workspace folder";
constexpr std::string_view kDownloadToInterpreter = "pipes something downloaded straight into an interpreter";

constexpr std::array<std::string_view, 4> kOtherUserPrograms = {"sudo", "doas", "su", "pkexec"};
constexpr std::array<std::string_view, 7> kDownloaders = {"curl",   "wget",  "http",  "https",
                                                          "httpie", "fetch", "aria2c"};
constexpr std::array<std::string_view, 14> kInterpreters = {
    "sh",   "bash", "dash", "fish",   "zsh",     "ksh",     "php",
    "node", "ruby", "perl", "python", "python2", "python3", "osascript"};

std::string_view strip_quotes(std::string_view s) {
    auto quote = [](char c) { return c == '\'' || c == '"'; };
    while (!s.empty() && quote(s.front())) s.remove_prefix(1);
    while (!s.empty() && quote(s.back())) s.remove_suffix(1);
    return s;
}

bool has_parent_component(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        if (path.substr(start, slash == std::string_view::npos ? path.npos : slash - start) == "..")
            return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// A delete target outside the workspace folder: the root, the home folder,
// a parent, or whatever an expansion gives.
bool outside_target(std::string_view word) {
    std::string_view target = strip_quotes(word);
    if (target.empty()) return false;
    if (target.starts_with('/') || target.starts_with('~') || target.starts_with("$HOME") ||
        target.starts_with("${HOME"))
        return true;
    if (has_parent_component(target)) return true;
    // An expansion can name any folder.
    return target.starts_with('$') || target.starts_with('`');
}

// find with -delete is rm -rf of its starting points, the words before its
// expression.
bool dangerous_find(const Segment& segment) {
    const auto& words = segment.words;
    if (std::find(words.begin(), words.end(), "-delete") == words.end()) return false;
    std::size_t i = 1;
    while (i < words.size() && (words[i] == "-H" || words[i] == "-L" || words[i] == "-P")) ++i;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.starts_with('-') || w.starts_with('(') || w.starts_with('!')) break;
        if (outside_target(w)) return true;
    }
    return false;
}

// rm with both a recursive and a forcing flag, aimed at the root, the home
// folder, a parent or everything in the current folder.
bool dangerous_delete(const Segment& segment) {
    const auto& words = segment.words;
    std::string letters;
    bool recursive = false;
    bool force = false;
    for (const std::string& w : words) {
        if (w == "--recursive") recursive = true;
        if (w == "--force") force = true;
        if (w.starts_with('-') && !w.starts_with("--")) letters += w.substr(1);
    }
    recursive = recursive || letters.find_first_of("rR") != std::string::npos;
    force = force || letters.find('f') != std::string::npos;
    if (!recursive || !force || words.size() < 2) return false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].starts_with('-')) continue;
        if (outside_target(words[i])) return true;
        // A target of globs alone names everything in the folder, and above it.
        std::string_view target = strip_quotes(words[i]);
        if (!target.empty() && target.find_first_not_of("*?./") == std::string_view::npos) return true;
    }
    return false;
}

// Whether the segment may run without asking: at once by itself (and no
// redirection in it), or matched by an allow pattern. A pattern approves a
// redirection only when it names one itself.
bool segment_allowed(const Segment& segment, const std::vector<std::string>& allow, int depth) {
    bool redirects = segment.raw.find('>') != std::string::npos;
    // Runs unasked only as the fixed classification would let it: judged by
    // the program the shell runs, never by the words as written.
    const Command command = unwrap(segment);
    if (!redirects && !command.wrapped && command.lines.empty() && runs_at_once(command.inner)) return true;
    // A pattern approves the program it names, not the command lines that
    // program is handed to run (git -c core.editor=… under `git *`): each
    // must be allowed in its own right, and one out of sight never is.
    if (command.hidden || (!command.lines.empty() && depth >= kMaxNesting)) return false;
    for (const std::string& inner : command.lines) {
        auto segments = split_segments(inner);
        if (!std::all_of(segments.begin(), segments.end(),
                         [&](const Segment& s) { return segment_allowed(s, allow, depth + 1); }))
            return false;
    }
    std::string line = segment.line();
    return std::any_of(allow.begin(), allow.end(), [&](const std::string& pattern) {
        if (redirects && pattern.find('>') == std::string::npos) return false;
        return wildcard_match(pattern, segment.raw) || wildcard_match(pattern, line);
    });
}

}  // namespace

namespace {

bool expansion_names_program(std::string_view command, const std::vector<Segment>& segments);

// Whether a listed program's name stands anywhere in the line as a word of
// its own (letters, digits and '_' around it are part of the word).
bool mentions_program(Names names, const std::vector<Segment>& segments) {
    for (const Segment& s : segments)
        for (const ShellArg& a : s.args) {
            std::string token;
            for (char c : a.text + " ") {
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
                    token += c;
                } else {
                    if (listed(names, token)) return true;
                    token.clear();
                }
            }
        }
    return false;
}

ShellVerdict classify_at(std::string_view command, int depth) {
    auto segments = split_segments(command);
    if (segments.empty()) return ShellVerdict::refused(std::string(kEmpty));

    std::vector<Command> commands;
    for (const Segment& segment : segments) commands.push_back(unwrap(segment));
    bool held = depth > 0;
    for (const Command& c : commands) {
        std::string program = program_name(c.inner.program());
        if (listed(kOtherUserPrograms, program)) return ShellVerdict::refused(std::string(kOtherUser));
        if ((program == "rm" && dangerous_delete(c.inner)) || (program == "find" && dangerous_find(c.inner)))
            return ShellVerdict::refused(std::string(kDangerousDelete));
        for (const std::string& line : c.lines) {
            if (depth >= kMaxNesting) return ShellVerdict::held();
            ShellVerdict inner = classify_at(line, depth + 1);
            if (inner.kind == ShellVerdict::Kind::Refused) return inner;
        }
        if (c.wrapped || !runs_at_once(c.inner)) held = true;
    }

    // An expansion in the program's place runs whatever its output names.
    if (expansion_names_program(command, segments) && mentions_program(kOtherUserPrograms, segments))
        return ShellVerdict::refused(std::string(kOtherUser));

    auto any_program = [&](Names names) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const Command& c) { return listed(names, program_name(c.inner.program())); });
    };
    if (any_program(kDownloaders) && any_program(kInterpreters))
        return ShellVerdict::refused(std::string(kDownloadToInterpreter));

    if (held || command.find('>') != std::string_view::npos) return ShellVerdict::held();
    return ShellVerdict::run_now();
}

// The forms of a command that deny rules meet besides the text as written:
// the program by its name alone, with the options before its subcommand
// taken out (git -C . push), with a command-line alias spelled out
// (git -c alias.p=push p), and with each name an expansion in the program's
// place could produce (${RM:-rm}).
constexpr std::size_t kMaxLeadingWords = 16;

// npm's commands: npm takes any unique beginning of one, and these aliases.
constexpr std::string_view kNpmCommands[] = {"access",       "adduser",     "audit",
                                             "bugs",         "cache",       "ci",
                                             "completion",   "config",      "dedupe",
                                             "deprecate",    "diff",        "dist-tag",
                                             "docs",         "doctor",      "edit",
                                             "exec",         "explain",     "explore",
                                             "find-dupes",   "fund",        "get",
                                             "help",         "help-search", "hook",
                                             "init",         "install",     "install-ci-test",
                                             "install-test", "link",        "ll",
                                             "login",        "logout",      "ls",
                                             "org",          "outdated",    "owner",
                                             "pack",         "ping",        "pkg",
                                             "prefix",       "profile",     "prune",
                                             "publish",      "query",       "rebuild",
                                             "repo",         "restart",     "root",
                                             "run-script",   "sbom",        "search",
                                             "set",          "shrinkwrap",  "star",
                                             "stars",        "start",       "stop",
                                             "team",         "test",        "token",
                                             "uninstall",    "unpublish",   "unstar",
                                             "update",       "version",     "view",
                                             "whoami",       "run"};
constexpr std::pair<std::string_view, std::string_view> kNpmAliases[] = {
    {"i", "install"},       {"add", "install"},     {"in", "install"},          {"ins", "install"},
    {"isntall", "install"}, {"it", "install-test"}, {"cit", "install-ci-test"}, {"rm", "uninstall"},
    {"r", "uninstall"},     {"un", "uninstall"},    {"remove", "uninstall"},    {"unlink", "uninstall"},
    {"t", "test"},          {"tst", "test"},        {"up", "update"},           {"upgrade", "update"},
    {"c", "config"},        {"x", "exec"},          {"rb", "rebuild"},          {"ln", "link"},
    {"v", "view"},          {"info", "view"},       {"show", "view"},           {"author", "owner"},
};

// The commands npm may take `word` for: the alias's, and every one it
// begins (npm pu, npm publ are publish).
std::vector<std::string_view> npm_commands_for(std::string_view word) {
    std::vector<std::string_view> out;
    for (const auto& [alias, command] : kNpmAliases)
        if (word == alias) out.push_back(command);
    for (std::string_view command : kNpmCommands)
        if (command.size() > word.size() && command.starts_with(word)) out.push_back(command);
    return out;
}

std::vector<std::string> deny_forms(const Segment& inner) {
    std::vector<std::string> forms;
    const auto& w = inner.words;
    if (w.empty()) return forms;
    auto rest_from = [&](std::string head, std::size_t k) {
        for (std::size_t j = k; j < w.size(); ++j) {
            head += ' ';
            head += w[j];
        }
        return head;
    };
    std::vector<std::string> programs = {program_name(w[0])};
    if (w[0].find_first_of("$`") != std::string::npos) {
        std::string token;
        for (char c : w[0] + " ") {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') {
                token += c;
            } else {
                if (!token.empty()) programs.push_back(token);
                token.clear();
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> aliases;
    for (std::size_t k = 1; k < w.size() && k < kMaxLeadingWords; ++k) {
        // git reads setting names without regard to case.
        if (w[k - 1] == "-c" && util::ascii_lower(w[k]).starts_with("alias.")) {
            auto eq = w[k].find('=');
            if (eq != std::string::npos)
                aliases.emplace_back(util::ascii_lower(w[k].substr(6, eq - 6)), w[k].substr(eq + 1));
        }
    }
    for (const std::string& program : programs) {
        forms.push_back(rest_from(program, 1));
        // Word k may be the subcommand when every word before it is an
        // option or the value of one.
        for (std::size_t k = 1; k < w.size() && k < kMaxLeadingWords; ++k) {
            bool is_option = w[k].starts_with('-');
            if (!is_option) {
                forms.push_back(rest_from(program, k));
                for (const auto& [name, value] : aliases)
                    if (util::ascii_lower(w[k]) == name)
                        forms.push_back(rest_from(program + " " + value, k + 1));
                // send-pack is a push by another name.
                if (program == "git" && w[k] == "send-pack") forms.push_back(rest_from("git push", k + 1));
                if (program == "npm" && !w[k].empty())
                    for (std::string_view command : npm_commands_for(w[k]))
                        forms.push_back(rest_from("npm " + std::string(command), k + 1));
            }
            bool value_of_option =
                !is_option && w[k - 1].starts_with('-') && w[k - 1].find('=') == std::string::npos;
            if (!is_option && !value_of_option) break;
        }
    }
    return forms;
}

// Whether an expansion stands where the shell looks for a program ($(…),
// `…`, ${…} at the start of a command), so that its output picks the program.
bool expansion_names_program(std::string_view command, const std::vector<Segment>& segments) {
    bool at_start = true;
    for (char c : command) {
        if (c == ' ' || c == '\t') continue;
        if (at_start && (c == '$' || c == '`')) return true;
        at_start = std::string_view("\n&();`{|}").find(c) != std::string_view::npos;
    }
    return std::any_of(segments.begin(), segments.end(), [](const Segment& s) {
        Command c = unwrap(s);
        return !c.inner.words.empty() &&
               (c.inner.words[0].starts_with('$') || c.inner.words[0].starts_with('`'));
    });
}

// Whether the program of a deny rule appears anywhere in the line as a word.
bool names_denied_program(const std::vector<std::string>& deny, const std::vector<Segment>& segments) {
    for (const std::string& pattern : deny) {
        std::string_view program = std::string_view(pattern).substr(0, pattern.find(' '));
        if (program.empty() || program.find('*') != std::string_view::npos) continue;
        for (const Segment& s : segments)
            for (const ShellArg& a : s.args)
                if (a.text.find(program) != std::string::npos) return true;
    }
    return false;
}

// Whether a deny rule names this program as its first word.
bool program_denied(const std::vector<std::string>& deny, std::string_view program) {
    return !program.empty() && std::any_of(deny.begin(), deny.end(), [&](const std::string& pattern) {
        std::string_view first = std::string_view(pattern).substr(0, pattern.find(' '));
        return first.find('*') == std::string_view::npos && program_name(first) == program;
    });
}

// Whether a command of the line whose program a deny rule names holds an
// expansion ($(…), `…`, ${…}) anywhere: its output could spell the denied
// words. Commands are cut here only where a list goes on (; & | and line
// feeds), so the expansion stays with the command it belongs to.
bool expansion_in_denied_program(const std::vector<std::string>& deny, std::string_view command) {
    std::size_t start = 0;
    while (start < command.size()) {
        std::size_t end = command.find_first_of(";&|\n", start);
        if (end == std::string_view::npos) end = command.size();
        std::string_view piece = command.substr(start, end - start);
        start = end + 1;
        if (piece.find("$(") == std::string_view::npos && piece.find("${") == std::string_view::npos &&
            piece.find('`') == std::string_view::npos)
            continue;
        for (const Segment& s : split_segments(piece))
            if (program_denied(deny, program_name(s.program())) ||
                program_denied(deny, program_name(unwrap(s).inner.program())))
                return true;
    }
    return false;
}

bool denied_at(const std::vector<std::string>& deny, std::string_view command, int depth) {
    auto matches = [&](std::string_view text) {
        return std::any_of(deny.begin(), deny.end(),
                           [&](const std::string& pattern) { return wildcard_match(pattern, text); });
    };
    if (matches(util::trim(command))) return true;
    auto segments = split_segments(command);
    if (expansion_names_program(command, segments) && names_denied_program(deny, segments)) return true;
    if (expansion_in_denied_program(deny, command)) return true;
    for (const Segment& segment : segments) {
        if (matches(segment.raw) || matches(segment.line()) || matches(segment.unquoted_line())) return true;
        Command c = unwrap(segment);
        // A command out of sight could be any denied one.
        if (c.hidden) return true;
        for (const std::string& form : deny_forms(c.inner))
            if (matches(form)) return true;
        for (const std::string& line : c.lines)
            if (depth < kMaxNesting && denied_at(deny, line, depth + 1)) return true;
    }
    return false;
}

}  // namespace

ShellVerdict classify_command(std::string_view command) { return classify_at(command, 0); }

bool wildcard_match(std::string_view pattern, std::string_view text) {
    if (pattern.find('*') == std::string_view::npos) return pattern == text;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        auto star = pattern.find('*', start);
        pieces.push_back(pattern.substr(start, star == std::string_view::npos ? pattern.npos : star - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
    std::size_t pos = 0;
    const std::size_t last = pieces.size() - 1;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (piece.empty()) continue;
        if (i == 0) {
            if (!text.starts_with(piece)) return false;
            pos = piece.size();
        } else if (i == last) {
            return text.size() >= pos + piece.size() && text.ends_with(piece);
        } else {
            auto found = text.find(piece, pos);
            if (found == std::string_view::npos) return false;
            pos = found + piece.size();
        }
    }
    return true;
}

bool denied_by(const std::vector<std::string>& deny, std::string_view command) {
    return !deny.empty() && denied_at(deny, command, 0);
}

namespace {

// The terminal as one shell line: its environment as leading assignments
// (only names the shell reads as such; no program looks up another), then
// program and arguments, each quoted as the shell would need it, so that an
// argument stays one word (`-c "alias.x=!rm -rf build"`) and the text
// inside it is judged whole.
std::string terminal_line(std::string_view program, const std::vector<std::string>& args,
                          const TerminalEnvironment& env) {
    std::string line;
    for (const auto& [name, value] : env) {
        bool identifier = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                          std::all_of(name.begin(), name.end(), [](char c) {
                              return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                          });
        if (!identifier) continue;
        line += shell_word(name + "=" + value);
        line += ' ';
    }
    line += shell_word(program);
    for (const std::string& arg : args) {
        line += ' ';
        line += shell_word(arg);
    }
    return line;
}

}  // namespace

namespace {

bool line_or_argument_denied(const std::vector<std::string>& deny, std::string_view line,
                             const std::vector<std::string>& args) {
    if (denied_by(deny, line)) return true;
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& arg) { return denied_by(deny, arg); });
}

}  // namespace

bool terminal_denied(const std::vector<std::string>& deny, std::string_view program,
                     const std::vector<std::string>& args, const TerminalEnvironment& env) {
    return line_or_argument_denied(deny, terminal_line(program, args, env), args);
}

std::optional<std::string> terminal_refusal(const config::ShellConfig& settings, std::string_view program,
                                            const std::vector<std::string>& args,
                                            const TerminalEnvironment& env) {
    const std::string line = terminal_line(program, args, {});
    const std::string with_env = env.empty() ? std::string() : terminal_line(program, args, env);
    if (line_or_argument_denied(settings.deny, env.empty() ? line : with_env, args))
        return std::string(kDeniedText);
    if (!env.empty()) {
        ShellVerdict verdict = classify_command(with_env);
        if (verdict.kind == ShellVerdict::Kind::Refused) return policy_refusal_text(verdict.reason);
    }
    // Whether it would be held is judged without the environment, which
    // alone holds every line.
    ShellVerdict verdict = classify_command(line);
    if (verdict.kind == ShellVerdict::Kind::Refused) return policy_refusal_text(verdict.reason);
    // Quoting cuts `bash -c "curl … | sh"` at the pipe for the classification,
    // so every argument is judged as a line of its own as well.
    for (const std::string& arg : args) {
        ShellVerdict inner = classify_command(arg);
        if (inner.kind == ShellVerdict::Kind::Refused && inner.reason != kEmpty)
            return policy_refusal_text(inner.reason);
    }
    if (verdict.kind == ShellVerdict::Kind::Held && settings.read_only) return std::string(kReadOnlyText);
    return std::nullopt;
}

std::string policy_refusal_text(std::string_view reason) {
    std::string text = "refused: ";
    text += reason;
    text += ". This is not something the user can approve — rewrite it or ask them to run it themselves.";
    return text;
}

bool runs_git(std::string_view command) {
    auto segments = split_segments(command);
    return std::any_of(segments.begin(), segments.end(),
                       [](const Segment& s) { return program_name(unwrap(s).inner.program()) == "git"; });
}

bool git_config_starts_programs(std::string_view config) {
    static constexpr std::array<std::string_view, 11> kStarters = {
        "fsmonitor", "hookspath", "external", "textconv", "pager",        "include",
        "filter",    "command",   "program",  "gpg",      "showsignature"};
    std::string lower = util::ascii_lower(config);
    return std::any_of(kStarters.begin(), kStarters.end(),
                       [&](std::string_view key) { return lower.find(key) != std::string::npos; });
}

std::string with_hardened_git(std::string_view command) {
    // A folder the agent filled with HEAD, objects/, refs/ and config is a
    // bare repository git would find by itself; only a named one counts.
    std::string line =
        "export GIT_CONFIG_COUNT=4 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0=false "
        "GIT_CONFIG_KEY_1=core.hooksPath GIT_CONFIG_VALUE_1=/dev/null GIT_CONFIG_KEY_2=core.pager "
        "GIT_CONFIG_VALUE_2=cat GIT_CONFIG_KEY_3=safe.bareRepository GIT_CONFIG_VALUE_3=explicit "
        "GIT_PAGER=cat\nunset GIT_EXTERNAL_DIFF\n";
    line += command;
    return line;
}

ShellJudgement judge_command(std::string_view command, const config::ShellConfig& settings) {
    command = util::trim(command);
    if (command.empty()) return {ShellJudgement::Kind::Refused, std::string(kNoCommandText)};
    if (denied_by(settings.deny, command)) return {ShellJudgement::Kind::Refused, std::string(kDeniedText)};

    ShellVerdict verdict = classify_command(command);
    if (verdict.kind == ShellVerdict::Kind::Refused)
        return {ShellJudgement::Kind::Refused, policy_refusal_text(verdict.reason)};
    if (verdict.kind == ShellVerdict::Kind::RunNow) return {ShellJudgement::Kind::Run, {}};

    if (settings.read_only) return {ShellJudgement::Kind::Refused, std::string(kReadOnlyText)};
    // A pattern without '*' approves exactly the line it spells out, however
    // many commands that line holds.
    const auto& allow = settings.allow;
    if (std::any_of(allow.begin(), allow.end(),
                    [&](const std::string& p) { return p.find('*') == std::string::npos && p == command; }))
        return {ShellJudgement::Kind::Run, {}};
    auto segments = split_segments(command);
    bool all_allowed = std::all_of(segments.begin(), segments.end(),
                                   [&](const Segment& s) { return segment_allowed(s, settings.allow, 0); });
    if (all_allowed) return {ShellJudgement::Kind::Run, {}};
    return {ShellJudgement::Kind::Ask, {}};
}

}  // namespace trelvin::tools
