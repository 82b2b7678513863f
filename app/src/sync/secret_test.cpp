/*
 * Judges by form alone whether a command, argument, header or address seems to carry a credential.
 * looks_secret tries five independent tests, and one hit is enough; url_without_login first cuts
 * the login out of an address and then puts the remainder through the same tests. The helpers that
 * take `lower` compare against lower-case words, so they need text that has been lower-cased
 * already.
 */
#include "sync/secret_test.hpp"

#include <algorithm>
#include <cstddef>

#include "util/text.hpp"

namespace trelvin::app::sync {

namespace {

constexpr std::size_t kLongRun = 24;

// Matches anywhere in the name, so "x-api-key" hits through "key", and so does "monkey".
bool holds_secret_word(std::string_view lower) {
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [lower](std::string_view word) { return lower.find(word) != std::string_view::npos; });
}

// The address's authority holds an at sign: a login travels with it.
bool login_in_address(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return false;
    std::string_view rest = text.substr(scheme_end + 3);
    // Cut at the path, query or fragment first, so an at sign further on, as in "host/@scope",
    // does not count as a login.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    return rest.find('@') != std::string_view::npos;
}

bool secret_option(std::string_view lower) {
    if (!lower.starts_with('-')) return false;
    const auto first = lower.find_first_not_of('-');
    // Text made only of dashes has no name; substr with npos as its start would throw.
    std::string_view name = first == std::string_view::npos ? std::string_view() : lower.substr(first);
    name = name.substr(0, name.find_first_of("=:"));
    // The option counts even without a value, since that may follow as the next argument.
    // "--api-key=x" gives "api-key" and hits; "p" must match whole, so "--port" passes.
    return name == "p" || holds_secret_word(util::trim(name));
}

bool secret_assignment(std::string_view lower) {
    const auto at = lower.find_first_of(":=");
    if (at == std::string_view::npos) return false;
    // A name needs something after the separator: "token: x" hits, a bare "token:" does not.
    return !util::trim(lower.substr(at + 1)).empty() && holds_secret_word(util::trim(lower.substr(0, at)));
}

bool auth_scheme_word(std::string_view lower) {
    for (const std::string& word : util::split_whitespace(lower))
        if (word == "basic" || word == "bearer") return true;
    return false;
}

bool in_run(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '=';
}

// A token-like run: long, and mixing ASCII letters with digits.
bool long_mixed_run(std::string_view text) {
    std::size_t length = 0;
    bool digit = false, letter = false;
    for (const char c : text) {
        if (!in_run(c)) {
            // Any other character, such as a dot or slash, starts the count over, so two
            // 12-character pieces joined by a dot never reach 24.
            length = 0;
            digit = letter = false;
            continue;
        }
        ++length;
        digit = digit || (c >= '0' && c <= '9');
        letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Tested at each character, so a run of 30 letters hits as soon as a digit follows it.
        if (length >= kLongRun && digit && letter) return true;
    }
    return false;
}

}  // namespace

bool looks_secret(std::string_view text) {
    if (login_in_address(text)) return true;
    const std::string lower = util::to_lower(text);
    return secret_option(lower) || secret_assignment(lower) || auth_scheme_word(lower) ||
           long_mixed_run(text);
}

std::optional<std::string> url_without_login(std::string_view text) {
    std::string out(text);
    if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
        const std::string_view rest = text.substr(scheme_end + 3);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        const std::string_view path =
            slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last at sign ends the login, as a password may hold one itself: "u:a@b@host" becomes
        // "host".
        if (const auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        out = std::string(text.substr(0, scheme_end)) + "://" + std::string(authority) + std::string(path);
    }
    // Removing the login does not settle it: a token in the path still makes the answer none.
    if (looks_secret(out)) return std::nullopt;
    return out;
}

}  // namespace trelvin::app::sync
