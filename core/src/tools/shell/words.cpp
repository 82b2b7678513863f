/*
 * Reduces a command line to the programs it really runs, so that callers can judge those.
 * split_segments cuts the line into pieces and stores each one as plain words and, through
 * split_args, as unquoted arguments. unwrap then walks the unquoted arguments of one segment from
 * the left, dropping assignments, reserved words and wrappers until a real program is reached.
 * Text that a shell would parse again is not parsed here: it is collected in Command::lines, and
 * the caller has to split and unwrap those lines in turn.
 */
#include "tools/shell/words.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

#include "ssh/quote.hpp"
#include "tools/shell/git_texts.hpp"
#include "util/text.hpp"

namespace trelvin::tools {
namespace {

// The test looks at one character without its context, so it cuts more often than sh does. `echo
// $(rm x)` yields `echo $` and `rm x`, which brings the substituted command out as a segment, and
// `echo a{b,c}` yields `echo a` and `b,c`. Redirections are not separators and stay in their
// segment.
bool is_separator(char c) {
    switch (c) {
        case '\n':
        case '&':
        case '(':
        case ')':
        case ';':
        case '`':
        case '{':
        case '|':
        case '}':
            return true;
        default:
            return false;
    }
}

// Arguments as sh splits and unquotes them: blanks separate, single quotes
// keep everything, double quotes keep all but \$ \` \" \\ escapes, a
// backslash outside quotes keeps the next character. An unclosed quote runs
// to the end of the piece.
std::vector<ShellArg> split_args(std::string_view piece) {
    // The flag in_word, not the length of the text, decides whether an argument exists, so ''
    // yields an empty argument as it does in sh.
    std::vector<ShellArg> args;
    ShellArg current;
    bool in_word = false;
    std::size_t i = 0;
    // Expects i just past the opening quote and leaves it just past the closing one, or at the end
    // of the piece when the quote is never closed.
    auto single_quoted = [&] {
        while (i < piece.size() && piece[i] != '\'') current.text += piece[i++];
        if (i < piece.size()) ++i;
    };
    while (i < piece.size()) {
        char c = piece[i];
        // Blanks inside quotes never get here, because the quote branches consume them. `a' b'c`
        // is therefore the single argument `a bc`.
        if (c == ' ' || c == '\t') {
            if (in_word) args.push_back(std::move(current));
            // The moved-from object is replaced by a fresh one, which also clears opaque so that
            // the mark does not spread to the next argument.
            current = ShellArg();
            in_word = false;
            ++i;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            ++i;
            single_quoted();
        } else if (c == '$' && i + 1 < piece.size() && piece[i + 1] == '\'') {
            // One such part marks the whole argument, and its text is kept with the escapes
            // undecoded.
            current.opaque = true;
            i += 2;
            single_quoted();
        } else if (c == '"') {
            ++i;
            while (i < piece.size() && piece[i] != '"') {
                // Before any other character the backslash stays: "a\$b" gives a$b, while "a\nb"
                // keeps all four characters.
                if (piece[i] == '\\' && i + 1 < piece.size() &&
                    std::string_view("$`\"\\").find(piece[i + 1]) != std::string_view::npos)
                    ++i;
                current.text += piece[i++];
            }
            if (i < piece.size()) ++i;
        } else if (c == '\\') {
            // A backslash at the very end adds nothing. The step of two then passes the end of the
            // piece, which the loop condition tolerates.
            if (i + 1 < piece.size()) current.text += piece[i + 1];
            i += 2;
        } else {
            current.text += c;
            ++i;
        }
    }
    if (in_word) args.push_back(std::move(current));
    return args;
}

// The blank depends on what has been written so far, so empty items at the front leave no trace:
// "" and "a" give "a".
template <typename T, typename F>
std::string join(const std::vector<T>& items, F text_of) {
    std::string out;
    for (const T& item : items) {
        if (!out.empty()) out += ' ';
        out += text_of(item);
    }
    return out;
}

}  // namespace

// The result is a view into words.front() and is valid only as long as that string is unchanged.
// Quotes are still in place here and a version suffix is kept, unlike in program_name.
std::string_view Segment::program() const {
    if (words.empty()) return {};
    std::string_view first = words.front();
    auto slash = first.rfind('/');
    return slash == std::string_view::npos ? first : first.substr(slash + 1);
}

std::string Segment::line() const {
    return join(words, [](const std::string& w) -> const std::string& { return w; });
}

std::string Segment::unquoted_line() const {
    return join(args, [](const ShellArg& a) -> const std::string& { return a.text; });
}

// For `ls; echo 'a;b'` the segments are `ls`, `echo 'a` and `b'`. The quote cut in two is unclosed
// in both pieces, and split_args reads the arguments as `echo`, `a` and `b`.
std::vector<Segment> split_segments(std::string_view raw_command) {
    std::string joined;
    joined.reserve(raw_command.size());
    // This has to come before the cutting, since a line feed is a separator: `ca`, backslash, line
    // feed, `t` must become `cat` and not two segments.
    for (std::size_t i = 0; i < raw_command.size(); ++i) {
        if (raw_command[i] == '\\' && i + 1 < raw_command.size() && raw_command[i + 1] == '\n') {
            ++i;
            continue;
        }
        joined += raw_command[i];
    }
    std::string_view command = joined;
    std::vector<Segment> segments;
    std::size_t start = 0;
    // The index runs one past the last character so that the final piece, which no separator
    // follows, is stored as well.
    for (std::size_t i = 0; i <= command.size(); ++i) {
        if (i < command.size() && !is_separator(command[i])) continue;
        std::string_view piece = command.substr(start, i - start);
        start = i + 1;
        auto words = util::split_whitespace(piece);
        if (words.empty()) continue;
        Segment segment;
        segment.raw = std::string(util::trim(piece));
        segment.words = std::move(words);
        segment.args = split_args(segment.raw);
        segments.push_back(std::move(segment));
    }
    return segments;
}

namespace {

// Bounds the rounds in unwrap. Each assignment and each reserved word uses up a round just as a
// wrapper does.
constexpr std::size_t kMaxWrappers = 32;

// Reserved words that stand before a command without changing which one runs.
constexpr std::array<std::string_view, 8> kReservedWords = {"if",    "then",  "elif", "else",
                                                            "while", "until", "do",   "!"};

// Wrappers that run the rest of their words as a command, with the options
// of each that take a separate value.
struct Wrapper {
    // Compared with the result of program_name, so it holds neither a folder nor a version.
    std::string_view name;
    // Letters of the short options that take a value, without the dash.
    std::string_view short_value;
    // Long option names without their two dashes; unused slots are empty.
    std::array<std::string_view, 4> long_value{};
    std::size_t operands = 0;  // operands before the command (timeout's duration)
};
constexpr std::array<Wrapper, 14> kWrappers = {{
    {"command", ""},
    {"exec", "a"},
    {"builtin", ""},
    {"env", "uCS", {"unset", "chdir", "split-string"}},
    {"nice", "n", {"adjustment"}},
    {"nohup", ""},
    {"timeout", "sk", {"signal", "kill-after"}, 1},
    {"time", "fo", {"format", "output"}},
    {"xargs", "aEeIiLlnPsd", {"arg-file", "delimiter", "max-args", "max-procs"}},
    {"stdbuf", "ioe", {"input", "output", "error"}},
    {"setsid", ""},
    {"ionice", "cnp", {"class", "classdata", "pid"}},
    {"chrt", "", {}, 1},
    {"busybox", ""},
}};

constexpr std::array<std::string_view, 9> kShells = {"sh",   "bash", "dash", "zsh", "ksh",
                                                     "mksh", "ash",  "fish", "yash"};

// Expects an unquoted word. `A=b=c` counts, with the name A, while `=x`, `1A=2` and `a-b=c` do
// not. Ruling out an empty name first is what makes name[0] valid.
bool is_assignment(std::string_view word) {
    auto eq = word.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    auto name = word.substr(0, eq);
    if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Each argument becomes exactly one word, even if it contains blanks, unlike the words
// split_segments makes. raw is rebuilt from those words, so the original quoting and spacing are
// gone.
Segment from_args(std::vector<ShellArg> args) {
    Segment s;
    for (const ShellArg& a : args) s.words.push_back(a.text);
    s.raw = s.line();
    s.args = std::move(args);
    return s;
}

// The index after a wrapper's options and leading operands.
std::size_t skip_options(const std::vector<ShellArg>& args, std::size_t i, const Wrapper& w) {
    while (i < args.size()) {
        std::string_view a = args[i].text;
        if (a == "--") return i + 1;
        if (a.starts_with("--")) {
            // The name ends at the equals sign: `--signal=KILL` gives `signal`, carries its value
            // itself and so takes no further word.
            auto name = a.substr(2, a.find('=') == std::string_view::npos ? a.npos : a.find('=') - 2);
            bool takes = a.find('=') == std::string_view::npos &&
                         std::find(w.long_value.begin(), w.long_value.end(), name) != w.long_value.end() &&
                         !name.empty();
            i += takes ? 2 : 1;
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            // The value is the rest of the cluster or, when none is left, the next word.
            bool takes = false;
            // Only the first letter that takes a value matters, as what follows it is that value.
            // With timeout, `-s9` is complete in one word, while `-vs 9` ends in s and takes the
            // next word too.
            for (std::size_t k = 1; k < a.size(); ++k)
                if (w.short_value.find(a[k]) != std::string_view::npos) {
                    takes = k + 1 == a.size();
                    break;
                }
            i += takes ? 2 : 1;
        } else if (a.size() > 1 && a[0] == '-') {
            ++i;  // nice -5
        } else {
            break;
        }
    }
    for (std::size_t n = 0; n < w.operands && i < args.size(); ++n) ++i;
    // May lie past the end when an option's value is absent, so callers must check it before
    // indexing.
    return i;
}

// The text a shell runs with -c: the first operand after the cluster holding c.
std::optional<std::string> shell_line(const std::vector<ShellArg>& args, std::size_t i) {
    bool seen_c = false;
    for (; i < args.size(); ++i) {
        std::string_view a = args[i].text;
        if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
            // The c may sit anywhere in a cluster: `bash -ec 'ls a' x` gives `ls a`, and x is left
            // alone.
            if (a.find('c') != std::string_view::npos) seen_c = true;
            continue;
        }
        if (a.starts_with("--")) continue;
        if (seen_c) return args[i].text;
        // An operand without an earlier -c is a script file, and any -c behind it belongs to that
        // script.
        return std::nullopt;
    }
    return std::nullopt;
}

// Options of npm and npx that take the next word as their value.
constexpr std::array<std::string_view, 4> kNpmValueOptions = {"-p", "--package", "-w", "--workspace"};

// The words npm exec, npm x, npm explore and npx hand on to another program:
// the index where that program's words start, with the shell lines they run
// (-c, --call, and explore's command) added to `lines`; none when the words
// at `i` are no such runner.
std::optional<std::size_t> npm_runner(const std::vector<ShellArg>& args, std::size_t i,
                                      std::vector<std::string>& lines) {
    const std::string name = program_name(args[i].text);
    bool explore = false;
    std::size_t k = i + 1;
    if (name == "npm") {
        // The subcommand: the first word that is neither an option nor,
        // possibly, an option's value.
        for (; k < args.size(); ++k) {
            std::string_view w = args[k].text;
            if (w.starts_with('-')) continue;
            std::string_view before = args[k - 1].text;
            if (w == "exec" || w == "x" || w == "explore") {
                // After an option that may take it as its value (npm -w exec
                // publish) the word is no runner, and the next word is npm's
                // subcommand: that reading is judged as a line of its own.
                if (k > i + 1 && before.starts_with('-') && before.find('=') == std::string_view::npos) {
                    std::string line = "npm";
                    for (std::size_t j = k + 1; j < args.size(); ++j) {
                        line += ' ';
                        line += shell_word(args[j].text);
                    }
                    lines.push_back(std::move(line));
                }
                break;
            }
            // A plain word that cannot be an option's value is npm's real subcommand. In `npm run
            // build` the word before `run` is npm itself, so this is no runner. In `npm -w pkg
            // exec ls`, `pkg` may be the value of -w and the search goes on to `exec`.
            if (!before.starts_with('-') || before.find('=') != std::string_view::npos) return std::nullopt;
        }
        if (k >= args.size()) return std::nullopt;
        explore = args[k].text == "explore";
        ++k;
    } else if (name != "npx") {
        return std::nullopt;
    }
    for (std::size_t d = k; d < args.size(); ++d) {
        if (args[d].text != "--") continue;
        if (explore) {
            std::string line;
            // Joined without quoting, because the result is read as a shell line again.
            for (std::size_t j = d + 1; j < args.size(); ++j)
                line += (line.empty() ? "" : " ") + args[j].text;
            lines.push_back(std::move(line));
        }
        return d + 1;
    }
    for (; k < args.size(); ++k) {
        std::string_view w = args[k].text;
        if (w == "-c" || w == "--call") {
            // The line stands in for a program, so the returned end index leaves unwrap with an
            // empty inner segment.
            if (k + 1 < args.size()) lines.push_back(args[k + 1].text);
            return args.size();
        }
        if (w.starts_with("--call=")) {
            lines.push_back(std::string(w.substr(7)));
            return args.size();
        }
        // For npx and exec the first plain word is the program: `npx -p pkg tool a` skips `pkg`
        // and returns the index of `tool`. For explore it names the package, so no program is
        // left.
        if (!w.starts_with('-')) return explore ? args.size() : k;
        if (std::find(kNpmValueOptions.begin(), kNpmValueOptions.end(), w) != kNpmValueOptions.end()) ++k;
    }
    return args.size();
}

}  // namespace

std::string shell_word(std::string_view word) {
    auto plain = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("_./=:,+@%-").find(c) != std::string_view::npos;
    };
    // An empty word must be quoted, since written bare it would vanish from the line.
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
    return ssh::shell_quote(word);
}

std::string program_name(std::string_view word) {
    auto slash = word.rfind('/');
    if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
    std::string name(word);
    // The name is cut only if nothing but digits and dots follows its first dot, so `mkfs.ext4`
    // stays whole. A name that starts with a dot is kept too.
    auto dot = name.find('.');
    if (dot != std::string::npos && dot > 0 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot), name.end(),
                    [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); }))
        name.erase(dot);
    return name;
}

// For `FOO=1 timeout 5 bash -c 'ls -l'` the rounds drop FOO=1, then timeout with its operand 5,
// and stop at bash. The line `ls -l` is added to lines, wrapped is true and inner still starts
// with bash.
Command unwrap(const Segment& segment) {
    Command out;
    const std::vector<ShellArg>& args = segment.args;
    std::size_t i = 0;
    // The environment the program is given on the line (git reads settings
    // and commands from it).
    std::vector<ShellArg> assignments;
    for (std::size_t round = 0; round < kMaxWrappers && i < args.size(); ++round) {
        std::string_view word = args[i].text;
        if (is_assignment(word) ||
            std::find(kReservedWords.begin(), kReservedWords.end(), word) != kReservedWords.end()) {
            // Assignments behind env land here as well: skip_options stops at them and the next
            // round picks them up, so git_command_texts sees both kinds.
            if (is_assignment(word)) assignments.push_back(args[i]);
            out.wrapped = true;
            ++i;
            continue;
        }
        std::string name = program_name(word);
        // Adds to out.lines only when it also returns an index, which is always beyond i.
        if (auto next = npm_runner(args, i, out.lines)) {
            out.wrapped = true;
            i = *next;
            continue;
        }
        auto wrapper = std::find_if(kWrappers.begin(), kWrappers.end(),
                                    [&](const Wrapper& w) { return w.name == name; });
        if (wrapper != kWrappers.end()) {
            out.wrapped = true;
            std::size_t next = skip_options(args, i + 1, *wrapper);
            // env -S splits its value into a command line of its own.
            if (name == "env")
                for (std::size_t k = i + 1; k < next && k < args.size(); ++k)
                    if (args[k].text.starts_with("-S") || args[k].text.starts_with("--split-string")) {
                        // The attached form is tested first because its value may contain an
                        // equals sign itself: `-SA=1 ls` must give `A=1 ls`, not `1 ls`.
                        auto eq = args[k].text.find('=');
                        if (args[k].text.size() > 2 && args[k].text[1] == 'S')
                            out.lines.push_back(args[k].text.substr(2));
                        else if (eq != std::string::npos)
                            out.lines.push_back(args[k].text.substr(eq + 1));
                        else if (k + 1 < args.size())
                            out.lines.push_back(args[k + 1].text);
                    }
            i = next;
            continue;
        }
        if (name == "git") {
            // git stays the program of inner; only the commands it would start itself are added to
            // lines.
            GitTexts texts = git_command_texts(std::span<const ShellArg>(args).subspan(i), assignments);
            if (!texts.lines.empty() || texts.hidden) out.wrapped = true;
            out.hidden = out.hidden || texts.hidden;
            for (std::string& line : texts.lines) out.lines.push_back(std::move(line));
        }
        if (name == "eval") {
            out.wrapped = true;
            // eval joins its arguments with blanks and parses the result again, so `eval 'ls' -l`
            // gives `ls -l`.
            std::string line;
            for (std::size_t k = i + 1; k < args.size(); ++k) {
                if (!line.empty()) line += ' ';
                line += args[k].text;
            }
            out.lines.push_back(std::move(line));
        } else if (std::find(kShells.begin(), kShells.end(), name) != kShells.end()) {
            if (auto line = shell_line(args, i + 1)) {
                out.wrapped = true;
                out.lines.push_back(std::move(*line));
            }
        }
        // Any program that is not a wrapper ends the walk, with i still on its name.
        break;
    }
    // i can be past the end after a wrapper whose option lacks its value. The clamp keeps the
    // iterator valid and makes inner empty, as it also is for a bare `FOO=1`.
    out.inner = from_args(std::vector<ShellArg>(
        args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end()));
    return out;
}

}  // namespace trelvin::tools
