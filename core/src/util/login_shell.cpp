/*
 * Picks a shell in two stages: login_shell gathers the shells list, the SHELL variable and the
 * account's entry, and choose_login_shell tests the two candidates in that order. The choice takes
 * those texts from its argument, but still looks at the file system to see whether a candidate can
 * be run.
 */
#include "util/login_shell.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::util {
namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// stat follows links, so a link to a shell counts. One execute bit of any class is enough, even if
// it is not this user's.
bool executable_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool usable(const std::string& candidate, std::string_view shells) {
    if (candidate.empty() || candidate.front() != '/') return false;
    // The leading '/' checked above means rfind always finds one: "/usr/sbin/nologin" gives
    // "nologin".
    std::string_view name = std::string_view(candidate).substr(candidate.rfind('/') + 1);
    if (name == "true" || name == "false" || name == "nologin") return false;
    // A list of nothing but white space restricts nothing; otherwise it would rule out every
    // candidate.
    if (!blank(shells) && !listed_in_shells(shells, candidate)) return false;
    return executable_file(candidate);
}

std::optional<std::string> utf8_or_none(const char* text) {
    if (text == nullptr || !is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> account_shell() {
    std::vector<char> buf(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry gives 0 with a null `found`, so both are tested. The strings of
    // `entry` lie in `buf`, so the shell is copied out before returning.
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    auto shell = utf8_or_none(found->pw_shell);
    if (shell && shell->empty()) return std::nullopt;
    return shell;
}

}  // namespace

bool listed_in_shells(std::string_view shells, std::string_view candidate) {
    while (!shells.empty()) {
        auto end = shells.find('\n');
        std::string_view line = shells.substr(0, end);
        if (trim(line) == candidate) return true;
        // The last line may lack its newline; it has been compared by now.
        if (end == std::string_view::npos) break;
        shells.remove_prefix(end + 1);
    }
    return false;
}

std::optional<std::string> read_shells_file() {
    constexpr std::size_t kMaxShellsBytes = 1 << 20;
    auto text = read_regular_file("/etc/shells", kMaxShellsBytes, FinalLink::Follow);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

std::string choose_login_shell(const LoginShellSources& sources) {
    const std::string_view shells = sources.shells_file ? std::string_view(*sources.shells_file) : "";
    for (const auto* candidate : {&sources.shell_var, &sources.account_shell}) {
        if (*candidate && usable(**candidate, shells)) return **candidate;
    }
    struct stat st {};
    // The fallbacks are not held to the shells list.
    if (::stat("/bin/bash", &st) == 0 && S_ISREG(st.st_mode)) return "/bin/bash";
    return "/bin/sh";
}

std::string login_shell() {
    LoginShellSources sources;
    sources.shells_file = read_shells_file();
    sources.shell_var = utf8_or_none(std::getenv("SHELL"));
    sources.account_shell = account_shell();
    return choose_login_shell(sources);
}

}  // namespace trelvin::util
