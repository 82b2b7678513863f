#include "tools/shell/words.hpp"

#include "util/text.hpp"

namespace trelvin::tools {
namespace {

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
    std::vector<ShellArg> args;
    ShellArg current;
    bool in_word = false;
    std::size_t i = 0;
    auto single_quoted = [&] {
        while (i < piece.size() && piece[i] != '\'') current.text += piece[i++];
        if (i < piece.size()) ++i;
    };
    while (i < piece.size()) {
        char c = piece[i];
        if (c == ' ' || c == '\t') {
            if (in_word) args.push_back(std::move(current));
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
            current.opaque = true;
            i += 2;
            single_quoted();
        } else if (c == '"') {
            ++i;
            while (i < piece.size() && piece[i] != '"') {
                if (piece[i] == '\\' && i + 1 < piece.size() &&
                    std::string_view("$`\"\\").find(piece[i + 1]) != std::string_view::npos)
                    ++i;
                current.text += piece[i++];
            }
            if (i < piece.size()) ++i;
        } else if (c == '\\') {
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

std::vector<Segment> split_segments(std::string_view command) {
    std::vector<Segment> segments;
    std::size_t start = 0;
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

}  // namespace trelvin::tools
