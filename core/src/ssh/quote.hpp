#pragma once
// Text that crosses into a remote POSIX shell: quoting of one word, and the
// fixed line that every script run over ssh starts with.
#include <string>
#include <string_view>

namespace trelvin::ssh {

// One single-quoted word that any POSIX shell reads back as exactly `text`:
// each ' becomes '\'' (close, escaped quote, reopen); nothing else needs it.
std::string shell_quote(std::string_view text);

// Loads the usual per-user toolchain environments and adds their program
// folders to PATH, so a non-interactive remote shell finds what the account
// installed. One line, ending with a space.
inline constexpr std::string_view kSshPathPrelude =
    "for f in \"$HOME/.nvm/nvm.sh\" \"$HOME/.volta/env\" \"$HOME/.cargo/env\"; do [ -s \"$f\" ] && . \"$f\" "
    ">/dev/null 2>&1; done; for d in \"$HOME\"/.nvm/versions/node/*/bin \"$HOME\"/.volta/bin "
    "\"$HOME\"/.bun/bin \"$HOME\"/.local/bin \"$HOME\"/n/bin /opt/homebrew/bin /usr/local/bin; do [ -d "
    "\"$d\" ] && PATH=\"$PATH:$d\"; done; export PATH; ";

}  // namespace trelvin::ssh
