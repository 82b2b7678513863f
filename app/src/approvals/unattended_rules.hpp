#pragma once
// The rules for unattended runs: pure judgements of a shell command from its
// text alone. A fixed refusal list that no allow list can override, the
// prefix match against a job's allow list, and a scan of what follows the
// matched prefix. Any thread may call them; none fails.
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::app::approvals {

inline constexpr std::string_view kShellOperators =
    "shell operators (; & | ` $ > < or a newline) are never allowed";
inline constexpr std::string_view kPathsOutside = "paths outside the run's worktree are never allowed";
inline constexpr std::string_view kNetwork = "network commands are never allowed";
inline constexpr std::string_view kInstallers = "installers and sudo are never allowed";
inline constexpr std::string_view kPackages = "installing, updating or publishing packages is never allowed";
inline constexpr std::string_view kWritersAndShells =
    "commands that can write anywhere or run another shell are never allowed";
inline constexpr std::string_view kDatabaseClients =
    "database clients are never allowed: SQL writes need a person";
inline constexpr std::string_view kGit =
    "git commands that push, reach a remote or change config are never allowed";
inline constexpr std::string_view kInlineCode = "inline code is never allowed";
inline constexpr std::string_view kFind = "find that runs or deletes is never allowed";

// The command line a JSON list of words stands for: the script of
// [shell, "-c" or "-lc", script] when the shell is bash, sh or zsh named
// bare or by an absolute path that `shells_file` (the text of /etc/shells)
// lists; any other list its words joined by single spaces. None when a word
// is not a string.
std::optional<std::string> command_of_word_list(const json::ordered_json& words,
                                                const std::optional<std::string>& shells_file);

// The shell command a held call stands for: the text itself for kind
// "command"; for kind "tool" the "command" member of the JSON input after
// the first blank line, a list read by command_of_word_list with this
// system's /etc/shells; else none.
std::optional<std::string> command_of_tool_call(std::string_view kind, std::string_view text);

// Why an unattended run may never run the command, or none.
std::optional<std::string_view> unattended_refusal(std::string_view command);

// Whether the words after an allowed prefix stay inside the run's folder
// and name no redirecting option.
bool arguments_stay_inside(std::string_view rest);

// The command is refused by nothing and is one of the allow entries or
// begins with one followed by a space and arguments that stay inside.
bool command_allowed_unattended(std::string_view command, std::span<const std::string> allow);

// The parts of a command text the approval card compares with branch names
// and paths, produced one at a time: cut at white space and at " & ' ( ) ,
// ; { | }, then at ":", leading "+" removed, empty parts and options
// skipped. The parts are views into the text.
class CommandWordParts {
public:
    explicit CommandWordParts(std::string_view text) : text_(text) {}

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = const std::string_view&;

        iterator() = default;
        reference operator*() const { return part_; }
        pointer operator->() const { return &part_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        bool operator==(const iterator& other) const {
            return done_ == other.done_ && (done_ || pos_ == other.pos_);
        }

    private:
        friend class CommandWordParts;
        explicit iterator(std::string_view text) : text_(text), done_(false) { advance(); }
        void advance();

        std::string_view text_;
        std::size_t pos_ = 0;
        std::string_view part_;
        bool done_ = true;
    };

    iterator begin() const { return iterator(text_); }
    iterator end() const { return iterator(); }

private:
    std::string_view text_;
};

inline CommandWordParts command_word_parts(std::string_view text) { return CommandWordParts(text); }

}  // namespace trelvin::app::approvals
