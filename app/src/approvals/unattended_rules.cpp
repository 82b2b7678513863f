#include "approvals/unattended_rules.hpp"

#include <algorithm>
#include <array>

#include "json/reader.hpp"
#include "util/login_shell.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::approvals {
namespace {

// The character at `pos` and its length in bytes; an ill-formed byte counts
// as one character that is no white space and no separator.
struct Char {
    char32_t value;
    std::size_t length;
};

Char char_at(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return {byte, 1};
    const auto decoded = util::decode_utf8(text, pos);
    if (!decoded) return {U'\uFFFD', 1};
    return {decoded->value, decoded->length};
}

// Unicode white space; ASCII answered without the property tables, since
// commands are mostly ASCII and long ones are read whole.
bool is_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return util::is_whitespace(c);
}

// The words of a text (maximal runs without Unicode white space), as views,
// with the byte offset where each begins.
class Words {
public:
    explicit Words(std::string_view text) : text_(text) {}
    // The next word, or false at the end.
    bool next(std::string_view& word, std::size_t& at) {
        skip(true);
        if (pos_ >= text_.size()) return false;
        at = pos_;
        skip(false);
        word = text_.substr(at, pos_ - at);
        return true;
    }

private:
    // Moves past characters that are (or are not) white space.
    void skip(bool space) {
        while (pos_ < text_.size()) {
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte < 0x80) {
                if (is_space(byte) != space) return;
                ++pos_;
                continue;
            }
            const Char c = char_at(text_, pos_);
            if (is_space(c.value) != space) return;
            pos_ += c.length;
        }
    }

public:
private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 17> kNetworkWords = {
    "nc",   "ncat", "gh",   "az",    "ssh",    "scp",    "ftp",    "sftp",   "aws",
    "curl", "wget", "open", "rsync", "telnet", "gcloud", "docker", "kubectl"};
constexpr std::array<std::string_view, 10> kInstallerWords = {"su",   "sudo", "npx",     "uvx",  "bunx",
                                                              "pipx", "apt",  "apt-get", "brew", "port"};
constexpr std::array<std::string_view, 13> kPackageTools = {
    "npm", "pnpm", "yarn", "bun", "pip", "pip3", "gem", "cargo", "bundle", "poetry", "composer", "uv", "go"};
constexpr std::array<std::string_view, 16> kWriterWords = {"rm",   "mv",    "cp",    "dd",   "ln",  "sh",
                                                           "bash", "zsh",   "fish",  "tee",  "env", "eval",
                                                           "exec", "chmod", "chown", "xargs"};
constexpr std::array<std::string_view, 8> kDatabaseWords = {"psql",    "mysql",  "mongo",  "mongosh",
                                                            "sqlite3", "duckdb", "sqlcmd", "redis-cli"};
constexpr std::array<std::string_view, 5> kInlineCodeTools = {"node", "ruby", "perl", "python", "python3"};

constexpr std::array<std::string_view, 14> kPackageSubcommands = {
    "install", "i",   "ci",   "add", "publish", "update", "upgrade",
    "get",     "dlx", "exec", "x",   "login",   "remove", "uninstall"};
constexpr std::array<std::string_view, 10> kGitSubcommands = {
    "push",   "pull",      "fetch",     "clone",      "remote",
    "config", "ls-remote", "submodule", "credential", "send-email"};
constexpr std::array<std::string_view, 4> kInlineCodeOptions = {"-c", "-e", "--eval", "-p"};
constexpr std::array<std::string_view, 4> kFindActions = {"-exec", "-execdir", "-ok", "-delete"};
constexpr std::array<std::string_view, 7> kRedirectingOptions = {
    "-o", "--pre", "--exec", "--output", "--config", "--target-dir", "--manifest-path"};
constexpr std::array<std::string_view, 3> kShells = {"bash", "sh", "zsh"};

// One lookup per byte: long commands are scanned whole.
struct ByteSet {
    constexpr explicit ByteSet(std::string_view chars) {
        for (const char c : chars) in[static_cast<unsigned char>(c)] = true;
    }
    bool any_in(std::string_view text) const {
        for (const char c : text)
            if (in[static_cast<unsigned char>(c)]) return true;
        return false;
    }
    std::array<bool, 256> in{};
};

constexpr ByteSet kShellOperatorChars(";&|`$><\n\r");
// Characters an argument after an allowed prefix may not hold.
constexpr ByteSet kArgumentForbidden("\r\n()<>?[{}$=~\\*`;&|\"'/");

// A word after an allowed prefix that could leave the folder or redirect a
// tool's reading or writing.
bool bad_argument(std::string_view word) {
    return word.find("..") != std::string_view::npos || kArgumentForbidden.any_in(word) ||
           one_of(word, kRedirectingOptions);
}

bool is_separator(char32_t c) {
    return is_space(c) || (c < 0x80 && std::string_view("\"&'(),;{|}:").find(static_cast<char>(c)) !=
                                           std::string_view::npos);
}

}  // namespace

std::optional<std::string> command_of_word_list(const json::ordered_json& words,
                                                const std::optional<std::string>& shells_file) {
    if (!words.is_array()) return std::nullopt;
    for (const auto& item : words)
        if (!item.is_string()) return std::nullopt;
    if (words.size() == 3) {
        const auto& program = words[0].get_ref<const std::string&>();
        const auto& flag = words[1].get_ref<const std::string&>();
        const auto slash = program.rfind('/');
        const std::string_view name = slash == std::string::npos
                                          ? std::string_view(program)
                                          : std::string_view(program).substr(slash + 1);
        // A relative path such as ./bash may be a script the agent wrote, and
        // an absolute one counts only when the system lists it as a shell.
        const bool trusted = slash == std::string::npos || (program.starts_with('/') && shells_file &&
                                                            util::listed_in_shells(*shells_file, program));
        if ((flag == "-c" || flag == "-lc") && one_of(name, kShells) && trusted)
            return words[2].get<std::string>();
    }
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i].get_ref<const std::string&>();
    }
    return joined;
}

std::optional<std::string> command_of_tool_call(std::string_view kind, std::string_view text) {
    if (kind == "command") return std::string(text);
    if (kind != "tool") return std::nullopt;
    const auto blank = text.find("\n\n");
    if (blank == std::string_view::npos) return std::nullopt;
    auto input = json::read(text.substr(blank + 2));
    if (!input || !input->is_object()) return std::nullopt;
    const auto member = input->find("command");
    if (member == input->end()) return std::nullopt;
    if (member->is_string()) return member->get<std::string>();
    if (!member->is_array()) return std::nullopt;
    // Read only when a list names a shell by an absolute path.
    std::optional<std::string> shells;
    if (member->size() == 3 && (*member)[0].is_string() &&
        (*member)[0].get_ref<const std::string&>().starts_with('/'))
        shells = util::read_shells_file();
    return command_of_word_list(*member, shells);
}

std::optional<std::string_view> unattended_refusal(std::string_view command) {
    if (kShellOperatorChars.any_in(command)) return kShellOperators;
    // One pass: paths outside are looked for in every word and come first;
    // the first word picks its rule, whose later words are checked on the way.
    std::optional<std::string_view> by_first;
    std::span<const std::string_view> later_words;
    std::string_view later_reason;
    bool later_hit = false;
    bool first = true;
    Words words(command);
    std::string_view word;
    std::size_t at = 0;
    while (words.next(word, at)) {
        if (word.starts_with('/') || word.starts_with('~') || word.find("..") != std::string_view::npos)
            return kPathsOutside;
        if (!first) {
            if (!later_hit && !later_words.empty())
                later_hit = std::find(later_words.begin(), later_words.end(), word) != later_words.end();
            continue;
        }
        first = false;
        if (one_of(word, kNetworkWords)) {
            by_first = kNetwork;
        } else if (one_of(word, kInstallerWords)) {
            by_first = kInstallers;
        } else if (one_of(word, kPackageTools)) {
            later_words = kPackageSubcommands;
            later_reason = kPackages;
        } else if (one_of(word, kWriterWords)) {
            by_first = kWritersAndShells;
        } else if (one_of(word, kDatabaseWords)) {
            by_first = kDatabaseClients;
        } else if (word == "git") {
            later_words = kGitSubcommands;
            later_reason = kGit;
        } else if (one_of(word, kInlineCodeTools)) {
            later_words = kInlineCodeOptions;
            later_reason = kInlineCode;
        } else if (word == "find") {
            later_words = kFindActions;
            later_reason = kFind;
        }
    }
    if (by_first) return by_first;
    if (later_hit) return later_reason;
    return std::nullopt;
}

bool arguments_stay_inside(std::string_view rest) {
    // Line breaks are white space and so never inside a word; the list
    // names them, so a rest that holds one is refused as a whole.
    if (rest.find_first_of("\r\n") != std::string_view::npos) return false;
    Words words(rest);
    std::string_view word;
    std::size_t at = 0;
    while (words.next(word, at))
        if (bad_argument(word)) return false;
    return true;
}

bool command_allowed_unattended(std::string_view command, std::span<const std::string> allow) {
    if (unattended_refusal(command)) return false;
    command = util::trim(command);
    // Where the last bad argument begins, found once: the rest after an
    // entry stays inside exactly when it begins after that word, since the
    // rest starts with a space and so cuts no word. One pass over the
    // command serves every entry of the list.
    std::optional<std::size_t> last_bad;
    {
        Words words(command);
        std::string_view word;
        std::size_t at = 0;
        while (words.next(word, at))
            if (bad_argument(word)) last_bad = at;
    }
    for (const std::string& raw : allow) {
        const std::string_view entry = util::trim(raw);
        if (entry.empty() || unattended_refusal(entry)) continue;
        if (!command.starts_with(entry)) continue;
        if (command.size() != entry.size() && command[entry.size()] != ' ') continue;
        if (!last_bad || *last_bad < entry.size()) return true;
    }
    return false;
}

void CommandWordParts::iterator::advance() {
    while (pos_ < text_.size()) {
        while (pos_ < text_.size()) {
            const Char c = char_at(text_, pos_);
            if (!is_separator(c.value)) break;
            pos_ += c.length;
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size()) {
            const Char c = char_at(text_, pos_);
            if (is_separator(c.value)) break;
            pos_ += c.length;
        }
        std::string_view part = text_.substr(start, pos_ - start);
        while (part.starts_with('+')) part.remove_prefix(1);
        if (part.empty() || part.starts_with('-')) continue;
        part_ = part;
        return;
    }
    done_ = true;
}

}  // namespace trelvin::app::approvals
