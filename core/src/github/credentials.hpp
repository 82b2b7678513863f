#pragma once
// The one GitHub identity of the system: the sign-in record in the secret
// store, the road to a usable token (the stored one, refreshed inside the
// expiry margin, else the `gh` program's), the check of a token against
// GitHub, and the account state the window shows.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "error/error.hpp"
#include "github/client.hpp"
#include "json/value.hpp"
#include "secrets/backend.hpp"

namespace trelvin::github {

inline constexpr std::string_view kTokenEntry = "github_token";
inline constexpr std::int64_t kExpiryMarginSecs = 60;
inline constexpr std::string_view kGhProgram = "gh";
inline constexpr std::string_view kTokenPath = "/login/oauth/access_token";
inline constexpr std::string_view kSignInExpired =
    "The GitHub sign-in expired. Connect GitHub again in Settings.";

struct Stored {
    std::string login;
    std::string token;
    std::optional<std::string> refresh;
    std::optional<std::int64_t> expires_at;
    std::optional<std::string> client_id;
    bool operator==(const Stored&) const = default;
};

struct GithubStatus {
    bool connected = false;
    std::string login;
    bool operator==(const GithubStatus&) const = default;
};

// {"connected", "login"}.
json::ordered_json status_json(const GithubStatus& status);

// The record a stored text holds: the JSON form, else the older line form
// (login, a line feed, the token; or a token alone). Never fails.
Stored read_stored_text(std::string_view text);
// The compact JSON form, all five keys.
std::string write_stored_text(const Stored& record);

// Now plus the answer's "expires_in" when that is an integer within the
// signed 64-bit range; none otherwise.
std::optional<std::int64_t> expiry_from(const json::ordered_json& answer);

// A once-set cell for the login of the `gh` program's account.
class GhLoginCache {
public:
    std::optional<std::string> get() const;
    // Keeps the first value; answers the one held afterwards.
    std::string set_once(std::string login);

private:
    mutable std::mutex mutex_;  // "gh login cache"; taken alone
    std::optional<std::string> login_;
};

// The process's own cell.
std::shared_ptr<GhLoginCache> process_gh_login_cache();

// What the GitHub operations reach. The secret store blocks, so it is
// called on the runtime's pool.
struct GithubAccess {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<secrets::SecretBackend> store;
    GithubSite site;
    // Found on the search path by name.
    std::string gh_program = std::string(kGhProgram);
    std::shared_ptr<GhLoginCache> gh_login = process_gh_login_cache();
};

boost::asio::awaitable<Result<std::optional<Stored>>> read_github_token(const GithubAccess& access);
boost::asio::awaitable<Result<void>> store_github_token(const GithubAccess& access, Stored record);
// The usable token; none when nothing is stored and `gh` gives none.
// Refreshes are serialised in the process, and the record is read again
// once the turn comes: a refresh token is single-use.
boost::asio::awaitable<Result<std::optional<std::string>>> current_github_token(const GithubAccess& access);
// `<program> auth token`, trimmed; none for any failure.
boost::asio::awaitable<std::optional<std::string>> gh_cli_token(std::string program);
boost::asio::awaitable<Result<std::string>> github_user_login(std::string api_base, std::string token);
// Trims the pasted token, names its account and stores {login, token}.
boost::asio::awaitable<Result<std::string>> connect_github_token(const GithubAccess& access,
                                                                 std::string token);
boost::asio::awaitable<Result<GithubStatus>> github_account_status(const GithubAccess& access);

}  // namespace trelvin::github
