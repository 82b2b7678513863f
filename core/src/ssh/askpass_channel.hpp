#pragma once
// The private road of an SSH password from the application to its own
// password helper. An environment variable would do, but every process of
// the account (agents included) can read /proc/<pid>/environ of ssh and of
// the master it leaves running. Instead the application serves passwords on
// a Unix socket (0600, in a fresh 0700 folder) and hands each ssh child a
// one-time token; the helper trades the token for the password once.
//
// The server also checks who asks: a process of this account that descends
// from a child this process started after the token was issued. A process
// that was already running (an agent reading the token out of ssh's
// environment) is refused, and a refusal does not use the token up.
#include "error/error.hpp"

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace trelvin::ssh {

// Where the helper finds the server and what it hands over.
inline constexpr const char* kAskpassSocketVar = "TRELVIN_ASKPASS_SOCKET";
inline constexpr const char* kAskpassTokenVar = "TRELVIN_ASKPASS_TOKEN";

namespace detail {
struct AskpassState;
}

// A password waiting for one helper. Withdrawn when destroyed, so a token
// is worth nothing once its ssh run is over.
class AskpassTicket {
public:
    AskpassTicket(AskpassTicket&&) noexcept = default;
    AskpassTicket& operator=(AskpassTicket&&) noexcept;
    AskpassTicket(const AskpassTicket&) = delete;
    AskpassTicket& operator=(const AskpassTicket&) = delete;
    ~AskpassTicket();

    const std::string& token() const { return token_; }
    const std::string& socket_path() const { return socket_; }
    const std::string& helper_program() const { return helper_; }
    // Whether a helper has fetched the password: ssh asked for it, rather
    // than reusing a connection that was already signed in.
    bool fetched() const;

private:
    friend class AskpassServer;
    AskpassTicket(std::shared_ptr<detail::AskpassState> state, std::string token, std::string socket,
                  std::string helper);
    void withdraw();

    std::shared_ptr<detail::AskpassState> state_;
    std::string token_, socket_, helper_;
};

struct AskpassServerOptions {
    // The program ssh starts as its helper; by default this executable.
    std::optional<std::string> helper_program{};
    // Where the private folder is made: by default $XDG_RUNTIME_DIR when it
    // is ours and closed to others, else $TMPDIR, else /tmp. The folder
    // itself is always new (mkdtemp), so no other account can prepare it.
    std::optional<std::filesystem::path> parent_folder{};
};

// Serves on a thread of its own, joined when the server is destroyed; the
// socket and its folder are removed then.
class AskpassServer {
public:
    static Result<std::shared_ptr<AskpassServer>> start(AskpassServerOptions options = {});
    ~AskpassServer();
    AskpassServer(const AskpassServer&) = delete;
    AskpassServer& operator=(const AskpassServer&) = delete;

    AskpassTicket issue(std::string password);

    const std::filesystem::path& socket_path() const { return socket_; }
    const std::string& helper_program() const { return helper_; }

private:
    AskpassServer() = default;
    void serve();

    std::filesystem::path folder_, socket_;
    std::string helper_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;  // an eventfd; readable once the server is to stop
    std::shared_ptr<detail::AskpassState> state_;
    std::thread thread_;
};

// The helper's side: the password for `token`, or none when the server is
// unreachable, refuses, or knows no such token.
std::optional<std::string> fetch_askpass_password(const std::string& socket_path, std::string_view token);

}  // namespace trelvin::ssh
