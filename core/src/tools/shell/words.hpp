#pragma once
// A command line as the shell policy reads it: cut into segments at every
// character that can start another command (quotes do not protect them), each
// segment seen twice: as words split at white space with its quotes left in
// (the classification's view), and as the arguments the shell would hand the
// program, quotes and backslashes removed (the view that option checks need,
// so that `sort '-o' f` cannot hide its flag).
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::tools {

// One argument as the shell would pass it.
struct ShellArg {
    std::string text{};
    // It holds ANSI-C quoting ($'…'), whose value some shells decode into
    // anything at all; such an argument cannot be judged.
    bool opaque = false;
    bool operator==(const ShellArg&) const = default;
};

struct Segment {
    // The piece of the line between separators, white space trimmed.
    std::string raw{};
    // Split at runs of Unicode white space; quotes are ordinary characters.
    std::vector<std::string> words{};
    // Split and unquoted as sh does it; the program is args[0].
    std::vector<ShellArg> args{};

    // The first word after its last '/', or the whole word without one.
    std::string_view program() const;
    // The words joined by single blanks.
    std::string line() const;
    // The arguments joined by single blanks.
    std::string unquoted_line() const;
};

// The segments of a command line, in order. A backslash before a line feed
// joins the lines first, as sh does; then a line feed and any of & ( ) ; `
// { | } ends a segment; pieces without words are dropped.
std::vector<Segment> split_segments(std::string_view command);

// What a segment runs once the shell's leading assignments and reserved words
// and the wrapper programs in front of it (env, nice, timeout, xargs, …, npx
// and npm exec, x and explore) are taken off: `inner` holds the unquoted
// words from the real program on.
struct Command {
    Segment inner{};
    bool wrapped = false;
    // Texts run as command lines of their own: a shell's -c, eval, npm's
    // -c and explore, and the commands git runs (git_texts.hpp).
    std::vector<std::string> lines{};
    // It runs a command whose text the line does not show.
    bool hidden = false;
};
Command unwrap(const Segment& segment);

// A word as the shell must see it to pass it unchanged: bare when it holds
// nothing the shell reads, else in single quotes.
std::string shell_word(std::string_view word);

// A program's name without its folder and without a version suffix
// (python3.11 -> python3).
std::string program_name(std::string_view word);

}  // namespace trelvin::tools
