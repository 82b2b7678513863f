#include "tools/shell/policy.hpp"

#include <algorithm>
#include <array>

#include "tools/shell/forms.hpp"
#include "tools/shell/words.hpp"
#include "util/text.hpp"

namespace trelvin::tools {
namespace {

using Names = std::span<const std::string_view>;

bool listed(Names names, std::string_view word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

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
        std::string_view target = strip_quotes(words[i]);
        if (target.empty()) continue;
        if (target.starts_with('/') || target.starts_with('~') || target.starts_with("$HOME") ||
            target.starts_with("${HOME"))
            return true;
        if (has_parent_component(target)) return true;
        if (target == "*" || target == "." || target == ".*" || target == "./*") return true;
    }
    return false;
}

// Whether the segment may run without asking: at once by itself (and no
// redirection in it), or matched by an allow pattern. A pattern approves a
// redirection only when it names one itself.
bool segment_allowed(const Segment& segment, const std::vector<std::string>& allow) {
    bool redirects = segment.raw.find('>') != std::string::npos;
    if (!redirects && runs_at_once(segment)) return true;
    std::string line = segment.line();
    return std::any_of(allow.begin(), allow.end(), [&](const std::string& pattern) {
        if (redirects && pattern.find('>') == std::string::npos) return false;
        return wildcard_match(pattern, segment.raw) || wildcard_match(pattern, line);
    });
}

}  // namespace

ShellVerdict classify_command(std::string_view command) {
    auto segments = split_segments(command);
    if (segments.empty()) return ShellVerdict::refused(std::string(kEmpty));

    for (const Segment& segment : segments) {
        if (listed(kOtherUserPrograms, segment.program()))
            return ShellVerdict::refused(std::string(kOtherUser));
        if (segment.program() == "rm" && dangerous_delete(segment))
            return ShellVerdict::refused(std::string(kDangerousDelete));
    }

    auto any_program = [&](Names names) {
        return std::any_of(segments.begin(), segments.end(),
                           [&](const Segment& s) { return listed(names, s.program()); });
    };
    if (any_program(kDownloaders) && any_program(kInterpreters))
        return ShellVerdict::refused(std::string(kDownloadToInterpreter));

    if (command.find('>') != std::string_view::npos) return ShellVerdict::held();
    for (const Segment& segment : segments)
        if (!runs_at_once(segment)) return ShellVerdict::held();
    return ShellVerdict::run_now();
}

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
    if (deny.empty()) return false;
    auto matches = [&](std::string_view text) {
        return std::any_of(deny.begin(), deny.end(),
                           [&](const std::string& pattern) { return wildcard_match(pattern, text); });
    };
    if (matches(util::trim(command))) return true;
    for (const Segment& segment : split_segments(command))
        if (matches(segment.raw) || matches(segment.line()) || matches(segment.unquoted_line())) return true;
    return false;
}

bool terminal_denied(const std::vector<std::string>& deny, std::string_view program,
                     const std::vector<std::string>& args) {
    std::string whole(program);
    for (const std::string& arg : args) {
        whole += ' ';
        whole += arg;
    }
    if (denied_by(deny, whole)) return true;
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& arg) { return denied_by(deny, arg); });
}

std::string policy_refusal_text(std::string_view reason) {
    std::string text = "refused: ";
    text += reason;
    text += ". This is not something the user can approve — rewrite it or ask them to run it themselves.";
    return text;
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
                                   [&](const Segment& s) { return segment_allowed(s, settings.allow); });
    if (all_allowed) return {ShellJudgement::Kind::Run, {}};
    return {ShellJudgement::Kind::Ask, {}};
}

}  // namespace trelvin::tools
