/*
 * Decides whether a sed call does nothing but read, by walking its arguments and then parsing each
 * script it finds. The option pass gathers scripts from the expression options, or takes the first
 * operand when there are none, and rejects options that edit in place or load a script from a
 * file. Each script then goes through a small parser that steps over addresses, commands and their
 * arguments with one shared cursor. Both passes work from lists of what is known: an unknown
 * option, command or flag gives false. When adding a command, consume exactly its argument, or the
 * rest will be read as commands.
 */
#include "tools/shell/sed.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace trelvin::tools {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A reading position in a script.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool done() const { return i >= s.size(); }
    // Gives '\0' at the end, so callers can compare without a bounds check. Code that indexes s
    // directly has to test done() first.
    char peek() const { return done() ? '\0' : s[i]; }
    void blanks() {
        while (!done() && is_blank(s[i])) ++i;
    }
    void digits() {
        while (!done() && is_digit(s[i])) ++i;
    }
    // Up to (not past) a line feed, or a ';' too when `semicolon`.
    void rest_of_command(bool semicolon) {
        while (!done() && s[i] != '\n' && !(semicolon && s[i] == ';')) ++i;
    }
    // Past the next unescaped `delim`; false when there is none.
    bool past(char delim) {
        // For `s/a\/b/c/`, the first call after the opening slash skips the escaped one and stops
        // after `a\/b/`; the second stops after `c/`.
        while (!done()) {
            char c = s[i++];
            if (c == '\\') {
                // A trailing backslash can push i one past the size, which is why done() compares
                // with >= and not ==.
                ++i;
            } else if (c == delim) {
                return true;
            }
        }
        return false;
    }
};

// One address: a line number (with ~step), $, /regex/ or \cregexc with I or
// M after a regex. False when the address is broken.
bool address(Cursor& c, bool& found) {
    // Two answers: the return value says whether the syntax holds, found whether there was an
    // address at all. A command without an address returns true with found false.
    found = true;
    char first = c.peek();
    if (is_digit(first)) {
        c.digits();
        // The step form, as in `0~4`.
        if (c.peek() == '~') {
            ++c.i;
            c.digits();
        }
        return true;
    }
    if (first == '$') {
        ++c.i;
        return true;
    }
    if (first == '/' || first == '\\') {
        ++c.i;
        char delim = '/';
        if (first == '\\') {
            if (c.done()) return false;
            // In `\cregexc` the character after the backslash becomes the delimiter, so `\,a/b,`
            // is one address.
            delim = c.s[c.i++];
        }
        if (!c.past(delim)) return false;
        while (c.peek() == 'I' || c.peek() == 'M') ++c.i;
        return true;
    }
    found = false;
    return true;
}

// The flags after s/…/…/: only those that neither write nor run.
bool substitute_flags(Cursor& c) {
    while (!c.done()) {
        char f = c.peek();
        // The terminator is left unread for the main loop; in `{s/a/b/}` the closing brace is then
        // taken as a command of its own.
        if (f == ';' || f == '\n' || f == '}') return true;
        if (is_digit(f) || is_blank(f) || f == 'g' || f == 'p' || f == 'i' || f == 'I' || f == 'm' ||
            f == 'M') {
            ++c.i;
            continue;
        }
        return false;  // e, w and anything unknown
    }
    return true;
}

}  // namespace

// Each round skips separators, reads an optional address or range, any '!' and then one command
// letter. In `2,5!p` the cursor passes 2, the comma, 5 and the '!' before reading p. An empty
// script is accepted, as it holds no command.
bool sed_script_only_reads(std::string_view script) {
    Cursor c{script};
    for (;;) {
        while (!c.done() && (is_blank(c.peek()) || c.peek() == ';' || c.peek() == '\n')) ++c.i;
        if (c.done()) return true;
        if (c.peek() == '#') {
            c.rest_of_command(false);
            continue;
        }
        bool found = false;
        if (!address(c, found)) return false;
        if (found) {
            c.blanks();
            if (c.peek() == ',') {
                ++c.i;
                c.blanks();
                // A range may end in `+N` or `~N` as well as in an ordinary address: `/x/,+3p`.
                if (c.peek() == '+' || c.peek() == '~') {
                    ++c.i;
                    c.digits();
                } else {
                    bool second = false;
                    // After a comma an address is required, so `2,p` is rejected.
                    if (!address(c, second) || !second) return false;
                }
            }
        }
        c.blanks();
        while (c.peek() == '!') {
            ++c.i;
            c.blanks();
        }
        // An address with no command after it is rejected.
        if (c.done()) return false;
        char command = c.s[c.i++];
        switch (command) {
            case '{':
            case '}':
            case '=':
            case 'd':
            case 'D':
            case 'g':
            case 'G':
            case 'h':
            case 'H':
            case 'n':
            case 'N':
            case 'p':
            case 'P':
            case 'x':
            case 'z':
            case 'F':
                // These take no argument, so the next round starts right after the letter. Braces
                // are accepted one by one, without checking that they pair up.
                break;
            case 'l':
            case 'L':
            case 'q':
            case 'Q':
                // The number is optional: `q` and `q5` both pass.
                c.blanks();
                c.digits();
                break;
            case ':':
            case 'b':
            case 't':
            case 'T':
            case 'v':
                // Labels end at a ';' here, so what follows it is still checked as a command.
                c.rest_of_command(true);
                break;
            case 'a':
            case 'i':
            case 'c':
            case 'r':
            case 'R':
                // Text to insert, or a file to read: the rest of the line.
                c.rest_of_command(false);
                break;
            case 's': {
                if (c.done()) return false;
                char delim = c.s[c.i++];
                if (delim == '\\' || delim == '\n') return false;
                // The first call passes the pattern, the second the replacement; both need their
                // closing delimiter.
                if (!c.past(delim) || !c.past(delim)) return false;
                if (!substitute_flags(c)) return false;
                break;
            }
            case 'y': {
                if (c.done()) return false;
                char delim = c.s[c.i++];
                if (delim == '\\' || delim == '\n') return false;
                if (!c.past(delim) || !c.past(delim)) return false;
                // Unlike s, y has no flags, so anything after the last delimiter is read as the
                // next command.
                break;
            }
            default:
                return false;  // e, w, W and anything unknown
        }
    }
}

bool sed_only_reads(std::span<const ShellArg> args) {
    // Long options by name; any unique or ambiguous abbreviation counts as
    // every option it could stand for.
    enum class Kind { Flag, Value, Script, Refused };
    struct Long {
        std::string_view name;
        Kind kind;
    };
    static constexpr std::array<Long, 17> kLong = {{
        {"expression", Kind::Script},
        {"file", Kind::Refused},
        {"in-place", Kind::Refused},
        {"line-length", Kind::Value},
        {"null-data", Kind::Flag},
        {"zero-terminated", Kind::Flag},
        {"separate", Kind::Flag},
        {"sandbox", Kind::Flag},
        {"debug", Kind::Flag},
        {"posix", Kind::Flag},
        {"regexp-extended", Kind::Flag},
        {"quiet", Kind::Flag},
        {"silent", Kind::Flag},
        {"unbuffered", Kind::Flag},
        {"follow-symlinks", Kind::Flag},
        {"binary", Kind::Flag},
        {"version", Kind::Flag},
    }};

    std::vector<std::string_view> scripts;
    std::vector<std::string_view> operands;
    bool options_end = false;
    // Starts at 1 because args[0] is the program name.
    for (std::size_t k = 1; k < args.size(); ++k) {
        const ShellArg& arg = args[k];
        // An argument marked opaque can't be judged from its text, so the whole call is turned
        // down.
        if (arg.opaque) return false;
        std::string_view a = arg.text;
        // Moves k forward, so the loop doesn't read the value again as an option or operand.
        auto next_value = [&]() -> std::optional<std::string_view> {
            if (k + 1 >= args.size() || args[k + 1].opaque) return std::nullopt;
            return std::string_view(args[++k].text);
        };
        // A lone "-" and an empty argument are too short to be options and count as operands.
        // Options are still recognised after operands, until "--".
        if (options_end || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        if (a.starts_with("--")) {
            std::string_view body = a.substr(2);
            auto equals = body.find('=');
            std::string_view name = body.substr(0, equals);
            std::optional<std::string_view> value;
            if (equals != std::string_view::npos) value = body.substr(equals + 1);
            bool matched = false, refused = false, script = false, takes_value = false;
            for (const Long& l : kLong) {
                // Prefix match: `--s` fits separate, sandbox and silent, all plain flags, and
                // passes; `--f` fits file as well as follow-symlinks and is refused.
                if (!l.name.starts_with(name)) continue;
                matched = true;
                refused = refused || l.kind == Kind::Refused;
                script = script || l.kind == Kind::Script;
                takes_value = takes_value || l.kind == Kind::Value;
            }
            if (!matched || refused) return false;
            if (script || takes_value) {
                // Both `--expression=p` and `--expression p` end up here with a value; a missing
                // or opaque next word gives false.
                if (!value) value = next_value();
                if (!value) return false;
                if (script) scripts.push_back(*value);
            }
            continue;
        }
        // A cluster of short options; e and l take the rest (or the next word).
        for (std::size_t j = 1; j < a.size(); ++j) {
            char o = a[j];
            if (o == 'n' || o == 'r' || o == 'E' || o == 's' || o == 'u' || o == 'z') continue;
            if (o != 'e' && o != 'l') return false;  // i, f and anything unknown
            std::optional<std::string_view> value;
            // `-ne p` takes the next word as the script, while `-nep` takes the "p" left in the
            // cluster.
            if (j + 1 < a.size()) {
                value = a.substr(j + 1);
            } else {
                value = next_value();
            }
            if (!value) return false;
            // The value of l is consumed but not kept, since it is a number and not a script.
            if (o == 'e') scripts.push_back(*value);
            break;
        }
    }
    // With an expression option present all operands are input files; without one the first
    // operand is the script. With neither, there is nothing to check and the result is true.
    if (scripts.empty() && !operands.empty()) scripts.push_back(operands.front());
    for (std::string_view script : scripts)
        if (!sed_script_only_reads(script)) return false;
    return true;
}

}  // namespace trelvin::tools
