/*
 * Keeps the GitHub sign-in as one text record in the secret store and turns it into a usable
 * token. current_github_token hands out the record's token while it is fresh; otherwise it
 * refreshes under a process-wide lock and writes the renewed record back first. With no record, or
 * when no renewed token can be had from the answer, the command-line program is asked instead.
 * connect_github_token stores a record once GitHub has named the token's account, and
 * github_account_status looks at that record before the shared login cache.
 */
#include "github/credentials.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "async/mutex.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "process/output.hpp"
#include "secrets/async.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::github {

namespace {

namespace asio = boost::asio;
using json::ordered_json;

// Bounds one run of the program. current_github_token may wait on it while holding the refresh
// lock, so a hung run would hold up other refreshes too.
constexpr std::chrono::milliseconds kGhTimeout = std::chrono::seconds(10);

// One refresh at a time in the process: GitHub App refresh tokens are
// single-use, so a second refresh with the same token would be refused.
async::Mutex& refresh_lock() {
    static async::Mutex lock;
    return lock;
}

// Unsigned is tested first because is_number_integer is true for unsigned values as well, and
// reading 9223372036854775808 as signed would not keep its value. That number gives none, -5 gives
// -5, and a float or a string gives none.
std::optional<std::int64_t> signed_integer(const ordered_json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// An optional member: missing or null is none; any other type fails the
// record.
template <typename Read>
bool read_optional(const ordered_json& object, std::string_view key, Read read) {
    const ordered_json* member = json::find_member(object, key);
    // write_stored_text writes an absent member as null, so null has to read back as absent.
    if (member == nullptr || member->is_null()) return true;
    return read(*member);
}

std::optional<Stored> read_json_record(std::string_view text) {
    auto parsed = json::read(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const ordered_json& object = *parsed;
    const std::string* login = json::find_string_member(object, "login");
    const std::string* token = json::find_string_member(object, "token");
    if (login == nullptr || token == nullptr) return std::nullopt;
    Stored record{*login, *token, {}, {}, {}};
    // The returned reader keeps a reference to a field of the record, so it must run while the
    // record lives; read_optional calls it at once.
    auto text_into = [](std::optional<std::string>& out) {
        return [&out](const ordered_json& v) {
            if (!v.is_string()) return false;
            out = v.get<std::string>();
            return true;
        };
    };
    bool ok = read_optional(object, "refresh", text_into(record.refresh)) &&
              read_optional(object, "expires_at",
                            [&](const ordered_json& v) {
                                record.expires_at = signed_integer(v);
                                return record.expires_at.has_value();
                            }) &&
              read_optional(object, "client_id", text_into(record.client_id));
    if (!ok) return std::nullopt;
    return record;
}

}  // namespace

ordered_json status_json(const GithubStatus& status) {
    return ordered_json{{"connected", status.connected}, {"login", status.login}};
}

// The first character picks the form. A text that opens with a brace but does not make a whole
// record falls through to the line form.
Stored read_stored_text(std::string_view text) {
    if (!text.empty() && text.front() == '{')
        if (auto record = read_json_record(text)) return std::move(*record);
    // Splits at the first line feed: "ann", a feed and "abc" give login ann and token abc. Without
    // a feed the whole text is the token and the login is empty.
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) return Stored{"", std::string(text), {}, {}, {}};
    return Stored{std::string(text.substr(0, feed)), std::string(text.substr(feed + 1)), {}, {}, {}};
}

// At clock second 1000, an "expires_in" of 28800 gives 29800. None means no known expiry, which
// current_github_token takes as a token to use as it stands.
std::optional<std::int64_t> expiry_from(const ordered_json& answer) {
    const ordered_json* expires_in = json::find_member(answer, "expires_in");
    auto seconds = expires_in ? signed_integer(*expires_in) : std::nullopt;
    if (!seconds) return std::nullopt;
    std::int64_t at = 0;
    // The builtin reports overflow instead of wrapping, and the sum is then pinned to the limit; a
    // wrapped sum would be negative and make a long-lived token look expired.
    if (__builtin_add_overflow(unix_now_secs(), *seconds, &at))
        at = *seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
    return at;
}

std::string write_stored_text(const Stored& record) {
    return ordered_json{{"login", record.login},
                        {"token", record.token},
                        {"refresh", json::or_null(record.refresh)},
                        {"expires_at", json::or_null(record.expires_at)},
                        {"client_id", json::or_null(record.client_id)}}
        .dump();
}

std::optional<std::string> GhLoginCache::get() const {
    std::lock_guard lock(mutex_);
    return login_;
}

// Two tasks can both find the cell empty and both look the login up; the later one gets the first
// one's value, so their answers agree.
std::string GhLoginCache::set_once(std::string login) {
    std::lock_guard lock(mutex_);
    if (!login_) login_ = std::move(login);
    return *login_;
}

std::shared_ptr<GhLoginCache> process_gh_login_cache() {
    static const auto cell = std::make_shared<GhLoginCache>();
    return cell;
}

asio::awaitable<Result<std::optional<Stored>>> read_github_token(const GithubAccess& access) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    std::string name(kTokenEntry);
    // The copied shared pointer is what gets moved into the call, so the one in access stays
    // usable for later operations.
    auto store = access.store;
    auto got = co_await secrets::get_async(*access.runtime, std::move(store), std::move(name));
    auto text = CO_TRY(std::move(got));
    if (!text) co_return std::nullopt;
    co_return read_stored_text(*text);
}

asio::awaitable<Result<void>> store_github_token(const GithubAccess& access, Stored record) {
    std::string name(kTokenEntry);
    std::string text = write_stored_text(record);
    auto store = access.store;
    co_return co_await secrets::set_async(*access.runtime, std::move(store), std::move(name),
                                          std::move(text));
}

asio::awaitable<Result<std::optional<std::string>>> current_github_token(const GithubAccess& access) {
    auto read = co_await read_github_token(access);
    auto record = CO_TRY(std::move(read));
    if (!record) co_return co_await gh_cli_token(access.gh_program);
    // With the margin of 60 at second 1000, an expiry of 1061 is still used and 1060 is refreshed.
    // This first test takes no lock, so a fresh token costs one store read.
    if (!record->expires_at || *record->expires_at > unix_now_secs() + kExpiryMarginSecs)
        co_return std::move(record->token);

    // The turn is kept to the end of the coroutine, covering the second read, the exchange and the
    // store, so the next task to get it reads the renewed record.
    auto turn = co_await refresh_lock().lock();
    // Another task may have refreshed while this one waited.
    auto again = co_await read_github_token(access);
    record = CO_TRY(std::move(again));
    if (!record) co_return co_await gh_cli_token(access.gh_program);
    if (!record->expires_at || *record->expires_at > unix_now_secs() + kExpiryMarginSecs)
        co_return std::move(record->token);

    // Both values are needed for the exchange; a record lacking either goes straight to the
    // command-line program.
    if (record->refresh && record->client_id) {
        ordered_json body{{"client_id", *record->client_id},
                          {"grant_type", "refresh_token"},
                          {"refresh_token", *record->refresh}};
        std::string path(kTokenPath);
        auto posted = co_await github_oauth_post(access.site.web_base, std::move(path), std::move(body));
        // A failed exchange ends here with its error. An answer that parses but holds no
        // "access_token" goes on to the program below.
        auto answer = CO_TRY(std::move(posted));
        if (const std::string* token = json::find_string_member(answer, "access_token")) {
            // Starting from a copy keeps the login, the client id and, when the answer names no
            // new one, the old refresh token.
            Stored renewed = *record;
            renewed.token = *token;
            if (const std::string* refresh = json::find_string_member(answer, "refresh_token"))
                renewed.refresh = *refresh;
            renewed.expires_at = expiry_from(answer);
            // The write comes before the token is handed out and before the lock is let go: the
            // old refresh token is spent by now, and the next refresh must find the new one. A
            // failed write is returned in place of the token.
            auto stored = co_await store_github_token(access, renewed);
            CO_TRY_VOID(std::move(stored));
            co_return std::move(renewed.token);
        }
    }
    if (auto token = co_await gh_cli_token(access.gh_program)) co_return token;
    co_return std::unexpected(CoreError::provider(std::string(kSignInExpired)));
}

asio::awaitable<std::optional<std::string>> gh_cli_token(std::string program) {
    process::Command command;
    command.program = std::move(program);
    command.args = {"auth", "token"};
    command.env = process::Environment::current();
    process::RunOptions options;
    options.timeout = kGhTimeout;
    options.max_output_bytes = 64 * 1024;
    auto ran = co_await process::async_output(std::move(command), std::move(options));
    // The order matters, since the later tests read through ran. Output over the cap is refused,
    // so a cut-off token is not taken for a whole one.
    if (!ran || !ran->status.success() || ran->timed_out || ran->out.dropped != 0) co_return std::nullopt;
    if (!util::is_valid_utf8(ran->out.bytes)) co_return std::nullopt;
    // Drops the line end the program prints. The view points into the output buffer, hence the
    // copy on return.
    std::string_view token = util::trim(ran->out.bytes);
    if (token.empty()) co_return std::nullopt;
    co_return std::string(token);
}

asio::awaitable<Result<std::string>> github_user_login(std::string api_base, std::string token) {
    auto client = github_client(token);
    CO_TRY_VOID(client);
    std::string url = api_base + "/user";
    auto answer = co_await github_get(*client, std::move(url), "GitHub refused that token");
    auto user = CO_TRY(std::move(answer));
    if (const std::string* login = json::find_string_member(user, "login")) co_return *login;
    co_return std::unexpected(CoreError::provider("GitHub's answer named no account"));
}

asio::awaitable<Result<std::string>> connect_github_token(const GithubAccess& access, std::string token) {
    std::string trimmed(util::trim(token));
    if (trimmed.empty()) co_return std::unexpected(CoreError::config("Paste your GitHub token."));
    // Asking GitHub comes before storing, so a refused token leaves the earlier record in place.
    auto checked = co_await github_user_login(access.site.api_base, trimmed);
    auto login = CO_TRY(std::move(checked));
    // The empty fields also clear any refresh token, expiry and client id of an earlier sign-in,
    // which belong to another token.
    Stored record{login, trimmed, {}, {}, {}};
    auto stored = co_await store_github_token(access, std::move(record));
    CO_TRY_VOID(std::move(stored));
    co_return login;
}

// Goes from cheap to costly: the stored record, the cached login, then a program run and a
// request. A stored record counts as connected without its token being tried. A failed store read
// is an error, while a failure in the last two steps reads as not connected and caches nothing, so
// the next call tries again.
asio::awaitable<Result<GithubStatus>> github_account_status(const GithubAccess& access) {
    auto read = co_await read_github_token(access);
    auto record = CO_TRY(std::move(read));
    if (record) co_return GithubStatus{true, std::move(record->login)};
    if (auto login = access.gh_login->get()) co_return GithubStatus{true, std::move(*login)};
    auto token = co_await gh_cli_token(access.gh_program);
    if (!token) co_return GithubStatus{};
    auto login = co_await github_user_login(access.site.api_base, std::move(*token));
    if (!login) co_return GithubStatus{};
    co_return GithubStatus{true, access.gh_login->set_once(std::move(*login))};
}

}  // namespace trelvin::github
