#pragma once
// The judgement of a command line before anything runs: a fixed
// classification of the text (refused outright, may run at once, or held for
// a decision), then the person's own shell settings: deny patterns that
// refuse, a read-only switch, and allow patterns that let a held command run
// without asking.
//
// Patterns are judged per segment, never only against the whole line: a deny
// rule on `git push*` meets `true && git push`, and an allow rule on
// `npm install*` approves `npm install x` but not `npm install x && rm -rf src`.
// A line runs unasked only when every one of its segments may, or when an
// allow pattern without '*' spells out the whole line.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/sections.hpp"

namespace trelvin::tools {

struct ShellVerdict {
    enum class Kind { RunNow, Held, Refused };
    Kind kind = Kind::Held;
    std::string reason{};  // for Refused: one of the fixed reasons

    static ShellVerdict run_now() { return {Kind::RunNow, {}}; }
    static ShellVerdict held() { return {Kind::Held, {}}; }
    static ShellVerdict refused(std::string reason) { return {Kind::Refused, std::move(reason)}; }
    bool operator==(const ShellVerdict&) const = default;
};

// Pure: looks at the text alone.
ShellVerdict classify_command(std::string_view command);

// Whether `pattern` matches the whole text; '*' stands for any run of
// characters, every other character for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

// What becomes of one command line under the settings.
struct ShellJudgement {
    enum class Kind { Run, Ask, Refused };
    Kind kind = Kind::Ask;
    std::string text{};  // for Refused: the error text the agent reads
    bool operator==(const ShellJudgement&) const = default;
};

// Judges a command line (trimmed here) under the deny, allow and read_only
// settings, short of asking the person.
ShellJudgement judge_command(std::string_view command, const config::ShellConfig& settings);

// Whether a deny pattern matches the line, one of its segments, or a segment
// with its quotes removed.
bool denied_by(const std::vector<std::string>& deny, std::string_view command);

// The environment a terminal is started with on top of the app's own.
using TerminalEnvironment = std::vector<std::pair<std::string, std::string>>;

// Whether a command that an agent asks to run in a terminal (program and
// arguments, no shell of ours in between) meets a deny pattern: the whole
// command as the shell line it amounts to, its environment in front (git
// reads settings and commands from there too), and every argument as a
// command line of its own (`bash -c "git push"`).
bool terminal_denied(const std::vector<std::string>& deny, std::string_view program,
                     const std::vector<std::string>& args, const TerminalEnvironment& env = {});

// The refusal text for a command an agent asks to run in a terminal, none
// when it may start. Program and arguments are judged as one shell line
// (each argument quoted as the shell would need it) and every argument as a
// line of its own: the deny patterns, what the classification refuses outright, and, in a read-only
// workspace, what it would hold. Nobody is asked: a terminal starts at once or not at all.
std::optional<std::string> terminal_refusal(const config::ShellConfig& settings, std::string_view program,
                                            const std::vector<std::string>& args,
                                            const TerminalEnvironment& env = {});

// Whether any command of the line runs git.
bool runs_git(std::string_view command);

// Whether a repository's configuration names something that git starts by
// itself (fsmonitor, hooks, external diff, textconv, filters, pagers,
// included files): its git commands are then held rather than run unasked.
bool git_config_starts_programs(std::string_view config);

// The line with git's own program starts switched off through the
// environment (fsmonitor off, hooks in /dev/null, no pager, no bare
// repository found by itself), as git commands that run unasked are.
std::string with_hardened_git(std::string_view command);

// The texts of refusals.
inline constexpr std::string_view kNoCommandText = "no command given";
inline constexpr std::string_view kDeniedText =
    "refused: this command is denied by the shell config. The user set that rule; do not work around it.";
inline constexpr std::string_view kReadOnlyText =
    "this workspace is read-only, so only reading, searching, building and testing commands can run here";
inline constexpr std::string_view kDeclinedText = "the user declined to run that command";

// "refused: <reason>. This is not something the user can approve — …"
std::string policy_refusal_text(std::string_view reason);

}  // namespace trelvin::tools
