#pragma once
// The shell the person logs in with: what start-up puts in SHELL and what
// terminals and checks start. Never fails: some shell always exists.
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::util {

// What the choice is made from; login_shell() reads the real ones.
struct LoginShellSources {
    // Text of /etc/shells; none when unreadable or not UTF-8.
    std::optional<std::string> shells_file{};
    // The SHELL variable; none when unset or not UTF-8.
    std::optional<std::string> shell_var{};
    // The account's shell from the user database; none when unknown.
    std::optional<std::string> account_shell{};
};

// The text of /etc/shells as the choice reads it; none when unreadable or
// not UTF-8. Bounded: the file is a short list.
std::optional<std::string> read_shells_file();

// Whether a line of the shells text, trimmed, is `path`.
bool listed_in_shells(std::string_view shells_file, std::string_view path);

// The first usable of SHELL and the account's shell, else /bin/bash when it
// exists, else /bin/sh. Usable: an absolute path whose file name is not
// "true", "false" or "nologin", listed in /etc/shells (unless that list is
// empty), naming an executable regular file.
std::string choose_login_shell(const LoginShellSources& sources);

// choose_login_shell with this process's /etc/shells, SHELL and account.
std::string login_shell();

}  // namespace trelvin::util
