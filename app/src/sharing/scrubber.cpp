// Replaces secrets, addresses, paths and local names in a text with {{fill: ...}} placeholders, or
// "~" for home folders, and records a hit for each replacement. The built-in patterns are compiled
// once per process, those for local names once per PreparedIdentifiers. scrub_shared_text turns
// them into passes and runs these in a fixed order, each on the result of the one before.
// outside_placeholders shows a pass only the text between placeholders already set, and withholds
// a stretch whole when a limit stops the pass. scrub_for_share adds the step and field to the
// hits.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "sharing/scrubber.hpp"

#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "util/chars.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::sharing {

namespace {

// A pass stopped by one of these has not looked at its whole stretch.
constexpr std::uint32_t kMatchLimit = 1'000'000;
// PCRE2 applies this limit only when it interprets a pattern; JIT-compiled matching is bounded by
// the stack size below.
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::size_t kJitStack = 512 * 1024;

// Owns the compiled code and frees it, which is why it cannot be copied.
struct Pattern {
    pcre2_code* code = nullptr;
    // A built-in pattern that fails to compile ends the program, since scrubbing without it would
    // let its secrets through. With `fatal` off, `code` stays null and for_each_match finds
    // nothing. PCRE2_MATCH_INVALID_UTF lets a text with broken UTF-8 be searched instead of
    // refused with an error.
    Pattern(std::string_view text, std::uint32_t extra, bool fatal, bool jit = true) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | extra, &error, &offset, nullptr);
        if (!code) {
            if (!fatal) return;
            std::fputs("share pattern\n", stderr);
            std::abort();
        }
        // The result is not needed: without JIT code pcre2_match interprets the pattern.
        if (jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    }
    ~Pattern() { pcre2_code_free(code); }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
};

struct MatchContext {
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, kJitStack, nullptr);
    MatchContext() {
        pcre2_set_match_limit(context, kMatchLimit);
        pcre2_set_depth_limit(context, kDepthLimit);
        pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~MatchContext() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
    }
};

pcre2_match_context* match_context() {
    // One per thread, because two matches running at the same time must not use one JIT stack.
    thread_local MatchContext context;
    return context.context;
}

// Offsets point into match data that the next search overwrites, so a Match is good only inside
// the callback that receives it. `count` is one more than the highest group that took part, so
// later groups have no entry to read.
struct Match {
    std::string_view text;
    const PCRE2_SIZE* ov;
    int count;
    std::size_t begin() const { return ov[0]; }
    std::size_t end() const { return ov[1]; }
    std::string_view whole() const { return text.substr(ov[0], ov[1] - ov[0]); }
    bool has(int i) const { return i < count && ov[2 * i] != PCRE2_UNSET; }
    std::string_view group(int i) const {
        if (!has(i)) return {};
        return text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
    }
};

// Calls `each` for every match left to right without overlap; false when a
// limit stopped the search.
bool for_each_match(const Pattern& pattern, std::string_view text,
                    const std::function<void(const Match&)>& each) {
    if (!pattern.code) return true;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(pattern.code, nullptr), &pcre2_match_data_free);
    std::size_t at = 0;
    while (at <= text.size()) {
        // The whole text is passed with a start offset, not a shortened view, so that \b and ^
        // still see what stands before `at`.
        const int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                                   0, data.get(), match_context());
        if (rc == PCRE2_ERROR_NOMATCH) return true;
        if (rc < 0) return false;
        const Match m{text, pcre2_get_ovector_pointer(data.get()), rc};
        each(m);
        if (m.end() > m.begin()) {
            at = m.end();
        } else {
            if (m.end() >= text.size()) return true;
            // After an empty match the search moves on by one whole character; otherwise it would
            // find the same empty match for ever or start in the middle of a character.
            std::size_t next = m.end() + 1;
            while (next < text.size() && util::is_utf8_continuation(text[next])) ++next;
            at = next;
        }
    }
    return true;
}

// Searches like any other match, so the pattern must bring its own ^ and $, as kEnvReference does,
// and must have compiled. An error or a reached limit reads as no match, so a value that could not
// be checked is not taken for a mere reference.
bool whole_match(const Pattern& pattern, std::string_view text) {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(pattern.code, nullptr), &pcre2_match_data_free);
    return pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                       match_context()) > 0;
}

// A replace-all: `replace` writes a match's replacement (or the match itself
// to keep it).
using Replace = std::function<void(const Match&, std::string& out, std::vector<ScrubHit>& hits)>;

// A pass over one stretch; false when a limit stopped it.
using Pass = std::function<bool(std::string_view stretch, std::string& out, std::vector<ScrubHit>& hits)>;

// The pass keeps a reference to the pattern, which must outlive it. When a limit stops the search,
// `out` holds a partial result that the caller has to cut off.
Pass replace_all(const Pattern& pattern, Replace replace) {
    return [&pattern, replace = std::move(replace)](std::string_view text, std::string& out,
                                                    std::vector<ScrubHit>& hits) {
        std::size_t copied = 0;
        return for_each_match(pattern, text,
                              [&](const Match& m) {
                                  out.append(text.substr(copied, m.begin() - copied));
                                  replace(m, out, hits);
                                  copied = m.end();
                              }) &&
               (out.append(text.substr(copied)), true);
    };
}

// Ends before the value, which read_value finds because quoting is too varied for one expression.
// In "api_key": "abc" group 1 is api_key with its closing quote and group 2 is the colon with its
// space.
constexpr std::string_view kSecretAssignment =
    R"re((?i)\b([A-Z0-9_.-]*(?:token|secret|passw(?:or)?d|pwd|api[_-]?key|access[_-]?key|private[_-]?key|credentials?|auth)[A-Z0-9_.-]*(?:\\?["'])?)(\s*=\s*|\s*:\s*))re";
// Group 2 is "=" or blanks, so both --token=abc and --token abc are found.
constexpr std::string_view kSecretFlag =
    R"re((?i)(--[a-z-]*(?:token|secret|password|passwd|api-?key|access-key|auth)[a-z-]*)(=|\s+))re";
constexpr std::string_view kEnvReference = R"re(^\$(?:\{[A-Za-z_][A-Za-z0-9_]*\}|[A-Za-z_][A-Za-z0-9_]*)$)re";
constexpr std::string_view kUserOption =
    R"re((\s-u\s*|--user[=\s]+)([^\s:'"]+:[^\s'"]+|'[^']*:[^']*'|"[^"]*:[^"]*"))re";
constexpr std::string_view kAuthorizationHeader =
    R"re((?i)(authorization["']?\s*[:=]\s*["']?\s*)?\b(Bearer|Basic)\s+([^\s"'\\]+))re";
// RFC 7468 markers; the key types of the two lines need not agree.
constexpr std::string_view kPemPrivateKey =
    R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----(?s:.*?)-----END [A-Z ]*PRIVATE KEY-----)re";
constexpr std::string_view kDatabaseUrl =
    R"re((?i)\b(?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|rediss?|amqps?|sqlserver|mssql|clickhouse|jdbc:[a-z]+)://[^\s'\x22`;]+)re";
// Long-term (AKIA) and temporary (ASIA) key ids.
constexpr std::string_view kAwsKey = R"re(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)re";
// OpenAI/Anthropic, Stripe, GitHub (ghp gho ghu ghs ghr), GitHub
// fine-grained, GitLab, Slack (xoxb xoxa xoxp xoxr xoxs), Slack app-level,
// Google, npm, Hugging Face.
constexpr std::string_view kVendorToken =
    R"re(\b(?:sk-(?:ant-|proj-)?[A-Za-z0-9_-]{16,}|[sr]k_(?:live|test)_[A-Za-z0-9]{16,}|gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}|glpat-[A-Za-z0-9_-]{20,}|xox[baprs]-[A-Za-z0-9-]{10,}|xapp-[A-Za-z0-9-]{10,}|AIza[A-Za-z0-9_-]{35}|npm_[A-Za-z0-9]{36}|hf_[A-Za-z0-9]{30,}))re";
constexpr std::string_view kJsonWebToken =
    R"re(\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})re";
constexpr std::string_view kUrlCredentials = R"re(\b([a-z][a-z0-9+.-]*://)[^\s/@:'\x22]+:[^\s/@'\x22]+@)re";
constexpr std::string_view kEnvAssignment = R"re(\b([A-Z][A-Z0-9_]{1,})=([A-Za-z0-9_+/=.-]{20,}))re";
constexpr std::string_view kEmailAddress =
    R"re(\b([A-Za-z0-9._%+-]+)@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)re";
constexpr std::string_view kHomePath =
    R"re((?:/Users|/home)/[^/\s'\x22`]+|(?i:[A-Z]:\\Users\\[^\\\s'\x22`]+))re";
constexpr std::string_view kSshKeyPath = R"re(\.ssh/[^\s'"`/]+)re";
constexpr std::string_view kMountPath =
    R"re((^|[\s'\x22=(`])/(?:Volumes|mnt|media|srv|data|root|workspaces?)/[^\s'\x22`)]*)re";
constexpr std::string_view kIpv4Address = R"re(\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b)re";

// Letters and digits stay bare, since a backslash would give them a special meaning, and so do the
// bytes of non-ASCII characters. "db.prod" becomes "db\.prod", in which the dot matches only a
// dot.
std::string escape_literal(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u)) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Recognises only the labels in kLabels. A placeholder with another label counts as ordinary text,
// so a label used by a pass but absent from that list would leave its placeholder open to later
// passes.
std::string filled_placeholder_source() {
    std::string out = R"(\{\{fill: (?:)";
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        if (i) out.push_back('|');
        out += escape_literal(kLabels[i]);
    }
    return out + R"()\}\})";
}

struct Patterns {
    Pattern secret_assignment{kSecretAssignment, 0, true};
    Pattern secret_flag{kSecretFlag, 0, true};
    // Without this option "$" would also match before a final line break, and "$TOKEN" with a line
    // break after it would pass as a plain reference.
    Pattern env_reference{kEnvReference, PCRE2_DOLLAR_ENDONLY, true};
    Pattern user_option{kUserOption, 0, true};
    Pattern authorization{kAuthorizationHeader, 0, true};
    Pattern pem{kPemPrivateKey, 0, true};
    Pattern database_url{kDatabaseUrl, 0, true};
    Pattern aws_key{kAwsKey, 0, true};
    Pattern vendor_token{kVendorToken, 0, true};
    Pattern json_web_token{kJsonWebToken, 0, true};
    Pattern url_credentials{kUrlCredentials, 0, true};
    Pattern env_assignment{kEnvAssignment, 0, true};
    Pattern email{kEmailAddress, 0, true};
    Pattern home_path{kHomePath, 0, true};
    Pattern ssh_key{kSshKeyPath, 0, true};
    Pattern mount_path{kMountPath, 0, true};
    Pattern ipv4{kIpv4Address, 0, true};
    Pattern filled{filled_placeholder_source(), 0, true};
};

const Patterns& patterns() {
    // Built on first use and only read afterwards; the changing state of a match lives in the
    // match data and the thread's context, so threads can share it.
    static const Patterns all;
    return all;
}

// Applies `pass` to each stretch between this scrubber's placeholders; a
// stretch a limit stopped is withheld whole, as a secret.
std::string outside_placeholders(std::string_view text, const Pass& pass, std::vector<ScrubHit>& hits) {
    std::string out;
    out.reserve(text.size());
    auto stretch = [&](std::string_view part) {
        // Hits are held back until the pass has finished, so a stopped one reports the single
        // withheld secret and not its partial finds.
        std::vector<ScrubHit> found;
        const std::size_t mark = out.size();
        if (pass(part, out, found)) {
            hits.insert(hits.end(), found.begin(), found.end());
        } else {
            out.resize(mark);
            out += placeholder("secret");
            hits.push_back({"secret", true});
        }
    };
    std::size_t copied = 0;
    // For "a {{fill: secret}} b" the pass sees "a " and " b", and the placeholder is copied over
    // unchanged.
    const bool whole = for_each_match(patterns().filled, text, [&](const Match& m) {
        stretch(text.substr(copied, m.begin() - copied));
        out.append(m.whole());
        copied = m.end();
    });
    // When the search for placeholders is itself stopped, the output is dropped and the entire
    // text goes to the pass as one stretch.
    if (!whole) {
        out.clear();
        copied = 0;
    }
    stretch(text.substr(copied));
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// `length` receives the bytes to step over when the character does not end the value. An invalid
// sequence is part of the value and is skipped by its own length.
bool ends_unquoted(std::string_view text, std::size_t at, std::size_t& length) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
        length = 1;
        return c == '"' || c == '\'' || c == '&' || c == ';' || c == '|' || c == ',' || c == ')' ||
               util::is_whitespace(c);
    }
    const auto decoded = util::decode_utf8(text, at);
    if (!decoded) {
        length = decoded.error().length;
        return false;
    }
    length = decoded->length;
    return util::is_whitespace(decoded->value);
}

// Byte counts of the opening quote, the content and the closing quote. The quotes are 0 for a bare
// value, 1 for a plain quote and 2 for one written as \"; closing is 0 when the quote is never
// closed on its line. The three together span the value.
struct Value {
    std::size_t opening = 0;
    std::size_t length = 0;
    std::size_t closing = 0;
};

// The value that follows an assignment at byte `at`, within `text`.
Value read_value(std::string_view text, std::size_t at) {
    Value v;
    const std::size_t n = text.size();
    // A quote inside text that is itself a quoted string. For \"ab\" the content starts at byte 2,
    // the closing is found at byte 4, and the length is 2.
    if (at + 1 < n && text[at] == '\\' && text[at + 1] == '"') {
        v.opening = 2;
        std::size_t i = at + 2;
        while (i < n && text[i] != '\n') {
            // A doubled backslash is skipped as a pair, so that its second half is not read as the
            // start of a closing \".
            if (text[i] == '\\' && i + 1 < n && text[i + 1] == '\\') {
                i += 2;
            } else if (text[i] == '\\' && i + 1 < n && text[i + 1] == '"') {
                v.closing = 2;
                break;
            } else {
                ++i;
            }
        }
        v.length = i - (at + 2);
        return v;
    }
    if (at < n && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at];
        v.opening = 1;
        std::size_t i = at + 1;
        while (i < n && text[i] != '\n') {
            if (text[i] == quote) {
                v.closing = 1;
                break;
            }
            // Only double quotes know a backslash escape; in single quotes the backslash is an
            // ordinary character, as in a shell.
            if (quote == '"' && text[i] == '\\' && i + 1 < n)
                i += 2;
            else
                ++i;
        }
        v.length = std::min(i, n) - (at + 1);
        return v;
    }
    std::size_t i = at;
    while (i < n) {
        std::size_t step = 1;
        if (ends_unquoted(text, i, step)) break;
        i += step;
    }
    v.length = i - at;
    return v;
}

// Works like replace_all, but the replaced stretch reaches beyond the match, over the value that
// read_value finds behind it. `position` is therefore the end of the text already dealt with, and
// not the end of the last match.
Pass scrub_assignments(const Pattern& pattern) {
    return [&pattern](std::string_view text, std::string& out, std::vector<ScrubHit>& hits) {
        std::size_t position = 0;
        const bool done = for_each_match(pattern, text, [&](const Match& m) {
            // In token="secret=abc" the search goes on inside the value and finds "secret=" there;
            // it was already replaced along with the first value.
            if (m.begin() < position) return;
            const Value v = read_value(text, m.end());
            const std::string_view value = text.substr(m.end() + v.opening, v.length);
            if (v.opening == 0) {
                // A bare value after a colon is kept, because prose such as "password: see below"
                // looks the same; with quotes it is replaced. A reference such as $TOKEN reveals
                // only a variable's name and is kept too.
                if (value.empty() || m.group(2).find(':') != std::string_view::npos ||
                    whole_match(patterns().env_reference, value))
                    return;
                // In "--token --verbose" the next word is another flag and not the token.
                if (starts_with(m.group(1), "--") && starts_with(value, "-")) return;
            } else if (value.empty()) {
                return;
            }
            hits.push_back({"secret", true});
            out.append(text.substr(position, m.end() - position));
            out.append(text.substr(m.end(), v.opening));
            out += placeholder("secret");
            out.append(text.substr(m.end() + v.opening + v.length, v.closing));
            // For password="hunter" the parts are 1, 6 and 1 bytes, so the text continues behind
            // the closing quote and the output reads password="{{fill: secret}}".
            position = m.end() + v.opening + v.length + v.closing;
        });
        if (!done) return false;
        out.append(text.substr(position));
        return true;
    };
}

// Used for Bearer or Basic without a header name, which also occur in prose. "Bearer
// authentication" is long enough but has no digit, so it stays.
bool looks_like_credential(std::string_view text) {
    if (text.size() < 12) return false;
    bool digit = false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isdigit(u)) digit = true;
        if (!(u < 0x80 && (std::isalnum(u) || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
                           c == '=' || c == '-')))
            return false;
    }
    return digit;
}

// The pattern has already asked for 20 characters. Requiring a letter and a digit spares plain
// words and numbers, and more than one dot points to a dotted name: "build.example.internal.v2"
// has three and is kept.
bool env_value_is_secret(std::string_view value) {
    bool digit = false, letter = false;
    int dots = 0;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        digit = digit || (u < 0x80 && std::isdigit(u));
        letter = letter || (u < 0x80 && std::isalpha(u));
        dots += c == '.';
    }
    return digit && letter && dots <= 1;
}

// The label serves both as the hit's name and as the text inside the placeholder.
Pass labelled(const Pattern& pattern, std::string label) {
    return replace_all(
        pattern, [label = std::move(label)](const Match&, std::string& out, std::vector<ScrubHit>& hits) {
            hits.push_back({label, true});
            out += placeholder(label);
        });
}

// Whether the byte after a home folder ends that folder's name.
bool ends_folder_name(std::string_view text, std::size_t at) {
    if (at >= text.size()) return true;
    const auto u = static_cast<unsigned char>(text[at]);
    if (u >= 0x80) return false;
    // With home /home/ann, neither /home/anna nor /home/ann.old is that folder, but /home/ann/x
    // and /home/ann: are. A non-ASCII byte counts as part of the name.
    return !(std::isalnum(u) || u == '.' || u == '_' || u == '-');
}

std::string replace_home(std::string_view text, std::string_view home, std::vector<ScrubHit>& hits) {
    // An empty home would be found at every position and "/" at every slash.
    if (home.size() < 2) return std::string(text);
    std::string out;
    std::size_t copied = 0, from = 0;
    while (true) {
        const std::size_t at = text.find(home, from);
        if (at == std::string_view::npos) break;
        if (!ends_folder_name(text, at + home.size())) {
            from = at + 1;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out.push_back('~');
        hits.push_back({"home folder", false});
        copied = from = at + home.size();
    }
    out.append(text.substr(copied));
    return out;
}

// Compared with the lower-cased value, so entries here must be in lower case.
constexpr std::array<std::string_view, 14> kCommonWords = {
    "dev",   "root",  "main",   "test",   "user",    "admin",    "local",
    "mysql", "redis", "sqlite", "duckdb", "default", "postgres", "localhost"};

// Replacing very short or everyday words would riddle a text with placeholders and tell nobody who
// wrote it. An empty machine name is dropped here as well.
bool skipped_identifier(std::string_view value) {
    if (util::char_count(value) < 3) return true;
    const std::string lower = util::to_lower(value);
    for (const auto word : kCommonWords)
        if (lower == word) return true;
    return false;
}

}  // namespace

// The pattern sits behind a pointer because it can be neither copied nor moved, while the vector
// moves its entries as it grows.
struct PreparedIdentifiers::Entry {
    std::unique_ptr<Pattern> pattern;
    std::string kind;
};

// Keeps the order of the list, which decides which name is replaced first.
PreparedIdentifiers::PreparedIdentifiers(const std::vector<LocalIdentifier>& identifiers) {
    for (const auto& id : identifiers) {
        if (skipped_identifier(id.value)) continue;
        // The word boundaries keep "anna" from being found in "joanna". JIT is left out, and a
        // value that does not compile is skipped instead of ending the program.
        auto pattern =
            std::make_unique<Pattern>("(?i)\\b" + escape_literal(id.value) + "\\b", 0, false, false);
        if (!pattern->code) continue;
        entries_.push_back({std::move(pattern), id.kind});
    }
}

// Defined here because Entry has to be complete where the vector destroys its elements.
PreparedIdentifiers::~PreparedIdentifiers() = default;

std::string placeholder(std::string_view label) {
    std::string out = "{{fill: ";
    out += label;
    out += "}}";
    return out;
}

// True when the entire text is one variable reference, $NAME or ${NAME}; none of the secret
// patterns is consulted.
bool matches_share_pattern(std::string_view text) { return whole_match(patterns().env_reference, text); }

// Accepts any label, even an empty one, unlike the `filled` pattern. The results are views into
// `text` and must not outlive it.
std::vector<std::string_view> any_placeholders(std::string_view text) {
    constexpr std::string_view kOpen = "{{fill:";
    std::vector<std::string_view> found;
    std::size_t from = 0;
    while (true) {
        const std::size_t start = text.find(kOpen, from);
        if (start == std::string_view::npos) return found;
        // Every start before this brace meets the same brace first, so a
        // miss here moves the search past it rather than one byte on.
        const std::size_t brace = text.find('}', start + kOpen.size());
        if (brace == std::string_view::npos) return found;
        // A single brace rules a start out: "{{fill: a}b}}" contains no placeholder.
        if (brace + 1 < text.size() && text[brace + 1] == '}') {
            found.push_back(text.substr(start, brace + 2 - start));
            from = brace + 2;
        } else {
            from = brace + 1;
        }
    }
}

std::string scrub_shared_text(std::string_view text, std::string_view home,
                              const PreparedIdentifiers& identifiers, std::vector<ScrubHit>& hits) {
    const Patterns& p = patterns();
    std::string current(text);
    // Placeholders set by one pass are hidden from all later ones, so the order below decides
    // which label a text gets when several patterns fit.
    auto run = [&](const Pass& pass) { current = outside_placeholders(current, pass, hits); };

    run(scrub_assignments(p.secret_assignment));
    run(scrub_assignments(p.secret_flag));
    run(replace_all(p.user_option, [](const Match& m, std::string& out, std::vector<ScrubHit>& found) {
        if (m.group(2).find("://") != std::string_view::npos) {
            out.append(m.whole());
            return;
        }
        found.push_back({"credentials", true});
        out.append(m.group(1));
        out += placeholder("credentials");
    }));
    run(replace_all(p.authorization, [&p](const Match& m, std::string& out, std::vector<ScrubHit>& found) {
        const std::string_view credential = m.group(3);
        // Behind an authorization header name any credential goes, however short. Without that
        // name it has to look like one, and a variable reference is kept in both cases.
        if (whole_match(p.env_reference, credential) || !(m.has(1) || looks_like_credential(credential))) {
            out.append(m.whole());
            return;
        }
        found.push_back({"token", true});
        out.append(m.group(1));
        out.append(m.group(2));
        out.push_back(' ');
        out += placeholder("token");
    }));
    run(labelled(p.pem, "private key"));
    // Comes before the URL credentials pass, so a database URL is withheld with its host and
    // database name and not just its login.
    run(labelled(p.database_url, "database url"));
    run(labelled(p.aws_key, "AWS key"));
    run(labelled(p.vendor_token, "token"));
    run(labelled(p.json_web_token, "token"));
    run(replace_all(p.url_credentials, [](const Match& m, std::string& out, std::vector<ScrubHit>& found) {
        found.push_back({"password in a URL", true});
        out.append(m.group(1));
        out += placeholder("credentials");
        out.push_back('@');
    }));
    run(replace_all(p.env_assignment, [](const Match& m, std::string& out, std::vector<ScrubHit>& found) {
        if (!env_value_is_secret(m.group(2))) {
            out.append(m.whole());
            return;
        }
        found.push_back({"environment value", true});
        out.append(m.group(1));
        out.push_back('=');
        out += placeholder("secret");
    }));
    run(replace_all(p.email, [](const Match& m, std::string& out, std::vector<ScrubHit>& found) {
        // The user "git" belongs to clone addresses such as git@host:path and names no person.
        if (m.group(1) == "git") {
            out.append(m.whole());
            return;
        }
        found.push_back({"email", true});
        out += placeholder("email");
    }));
    // Runs before the general path patterns. With home /data/ann, "/data/ann/notes" becomes
    // "~/notes" here; the mount pass would otherwise turn all of it into a path placeholder.
    current = replace_home(current, home, hits);
    // Catches home folders of other users and machines, so /Users/bob/x also becomes ~/x.
    run(replace_all(p.home_path, [](const Match&, std::string& out, std::vector<ScrubHit>& found) {
        found.push_back({"home folder", false});
        out.push_back('~');
    }));
    run(replace_all(p.ssh_key, [](const Match&, std::string& out, std::vector<ScrubHit>& found) {
        found.push_back({"SSH key", true});
        out += ".ssh/";
        out += placeholder("SSH key");
    }));
    run(replace_all(p.mount_path, [](const Match& m, std::string& out, std::vector<ScrubHit>& found) {
        found.push_back({"path", true});
        // The pattern takes in the character before the path, which has to be written back or "cd
        // /mnt/x" would lose its space.
        out.append(m.group(1));
        out += placeholder("path");
    }));
    run(replace_all(p.ipv4, [](const Match& m, std::string& out, std::vector<ScrubHit>& found) {
        int numbers[4];
        for (int i = 0; i < 4; ++i) {
            // Unicode digits count as digits to the pattern but not here:
            // such a quad is no address.
            const std::string_view g = m.group(i + 1);
            int value = 0;
            bool ascii = true;
            for (const char c : g) {
                if (c < '0' || c > '9') ascii = false;
                value = value * 10 + (c - '0');
            }
            // 256 is above any valid part of an address, so the range test below keeps the whole
            // quad as it is.
            numbers[i] = ascii ? value : 256;
        }
        const bool loopback = numbers[0] == 127 && numbers[1] == 0 && numbers[2] == 0 && numbers[3] == 1;
        const bool any = numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0 && numbers[3] == 0;
        bool above = false;
        for (const int n : numbers) above = above || n > 255;
        if (loopback || any || above) {
            out.append(m.whole());
            return;
        }
        found.push_back({"IP address", true});
        out += placeholder("host");
    }));
    // Names go last, since they would break up what the patterns above look for. With user "anna"
    // replaced first, the email pass would see only "@example.org" behind the placeholder and
    // leave the domain standing.
    for (const auto& entry : identifiers.entries_) run(labelled(*entry.pattern, entry.kind));
    return current;
}

std::string scrub_shared_text(std::string_view text, std::string_view home,
                              const std::vector<LocalIdentifier>& identifiers, std::vector<ScrubHit>& hits) {
    // Compiles the name patterns for this one text; a caller with many texts should prepare them
    // once and use the other overload.
    const PreparedIdentifiers prepared(identifiers);
    return scrub_shared_text(text, home, prepared, hits);
}

std::string scrub_for_share(std::string_view text, std::optional<std::uint64_t> step, std::string_view field,
                            std::string_view home, const PreparedIdentifiers& identifiers,
                            std::vector<ScrubFinding>& findings) {
    std::vector<ScrubHit> hits;
    std::string out = scrub_shared_text(text, home, identifiers, hits);
    // Findings are appended to what the caller already has, in the order of the passes and not of
    // their place in the text.
    for (auto& hit : hits)
        findings.push_back({step, std::move(hit.what), std::string(field), hit.placeholder});
    return out;
}

std::string scrub_for_share(std::string_view text, std::optional<std::uint64_t> step, std::string_view field,
                            std::string_view home, const std::vector<LocalIdentifier>& identifiers,
                            std::vector<ScrubFinding>& findings) {
    // Prepares the patterns for this call alone, as the overload of scrub_shared_text above does.
    const PreparedIdentifiers prepared(identifiers);
    return scrub_for_share(text, step, field, home, prepared, findings);
}

}  // namespace trelvin::app::sharing
