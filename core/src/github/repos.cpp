/*
 * Lists the repositories a token reaches and clones one of them by running git. For the list,
 * GitHub's JSON is read into plain structs, which drops unusable entries, and written out again as
 * smaller objects with fixed keys. A clone first checks the name and folder, then looks up the
 * token, runs git, and last resets the remote's address. The token reaches git through its
 * environment, not its arguments.
 */
#include "github/repos.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "git/runner.hpp"
#include "http/web_url.hpp"
#include "json/member.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::github {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::ordered_json;

// 100 is the most GitHub puts on one page, and no later page is asked for.
constexpr std::string_view kReposPath =
    "/user/repos?per_page=100&sort=pushed&affiliation=owner,collaborator,organization_member";

// A clone named ".git" would make the parent folder's repository, and a
// control character (a line feed) breaks every list that names the folder.
bool safe_clone_name(std::string_view name) {
    // Two dots are refused anywhere, even in "a..b", because the name is joined to the parent
    // path.
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    // Setting bit 0x20 turns 'G' (0x47) into 'g' (0x67), so ".GIT" and ".Git" are caught too,
    // which matters on file systems that ignore case.
    if (name.size() == 4 && name[0] == '.' && (name[1] | 0x20) == 'g' && (name[2] | 0x20) == 'i' &&
        (name[3] | 0x20) == 't')
        return false;
    // Taken as unsigned char because a UTF-8 byte above 0x7f could be negative as a plain char and
    // would then count as below 0x20.
    return std::ranges::none_of(name, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Why the clone cannot start, or none.
std::optional<std::string> clone_refusal(const std::string& parent, const std::string& name,
                                         const fs::path& target) {
    if (!safe_clone_name(name)) return "That repository name is not one this can safely clone.";
    std::error_code ec;
    // With `ec` passed, a path that cannot be examined counts as no folder instead of throwing.
    if (parent.empty() || !fs::is_directory(parent, ec)) return "Choose a folder to clone into first.";
    // symlink_status does not follow a link, so a dangling link in the target's place also counts
    // as existing.
    if (fs::exists(fs::symlink_status(target, ec)))
        return fmt::format("{} already exists.", util::from_utf8_lossy(target.string()));
    return std::nullopt;
}

}  // namespace

// Characters other than digits are skipped, so "12a3" gives 123. Overflow is caught at the step
// where it happens: 9223372036854775807 passes, while a last digit of 8 fails in the addition. The
// flag tells "0", which gives 0, from a text without digits, which gives none.
std::optional<std::int64_t> digits_number(std::string_view text) {
    std::int64_t number = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        any = true;
        if (__builtin_mul_overflow(number, 10, &number) || __builtin_add_overflow(number, c - '0', &number))
            return std::nullopt;
    }
    if (!any) return std::nullopt;
    return number;
}

std::vector<GithubRepo> read_repos(const ordered_json& answer) {
    std::vector<GithubRepo> repos;
    if (!answer.is_array()) return repos;
    for (const auto& item : answer) {
        const std::string* full_name = json::find_string_member(item, "full_name");
        const std::string* clone_url = json::find_string_member(item, "clone_url");
        if (full_name == nullptr || clone_url == nullptr) continue;
        GithubRepo repo;
        repo.full_name = *full_name;
        repo.clone_url = *clone_url;
        // Without the member, the struct's own default of "main" stays.
        if (const std::string* branch = json::find_string_member(item, "default_branch"))
            repo.default_branch = *branch;
        if (const ordered_json* flag = json::find_member(item, "private"); flag && flag->is_boolean())
            repo.is_private = flag->get<bool>();
        repo.description = json::string_member(item, "description");
        // A missing or unreadable time ends up as 0, lower than that of any real push.
        if (const std::string* pushed = json::find_string_member(item, "pushed_at"))
            repo.pushed_at = digits_number(*pushed).value_or(0);
        repos.push_back(std::move(repo));
    }
    return repos;
}

ordered_json repo_json(const GithubRepo& repo) {
    return ordered_json{{"full_name", repo.full_name},
                        {"clone_url", repo.clone_url},
                        {"default_branch", repo.default_branch},
                        {"private", repo.is_private},
                        {"description", json::or_null(repo.description)},
                        {"pushed_at", repo.pushed_at}};
}

asio::awaitable<Result<ordered_json>> github_repos(const GithubAccess& access) {
    auto looked_up = co_await current_github_token(access);
    auto token = CO_TRY(std::move(looked_up));
    // No token is a normal state and gives an empty list; only a failed lookup is an error.
    if (!token) co_return ordered_json::array();
    auto client = github_client(*token);
    CO_TRY_VOID(client);
    std::string url = access.site.api_base + std::string(kReposPath);
    auto answer = co_await github_get(*client, std::move(url), "GitHub refused the repository list");
    auto list = CO_TRY(std::move(answer));
    if (!list.is_array())
        co_return std::unexpected(
            CoreError::provider("unexpected GitHub response: the repository list is not an array"));
    ordered_json out = ordered_json::array();
    for (const auto& repo : read_repos(list)) out.push_back(repo_json(repo));
    co_return out;
}

// Git reads settings from numbered GIT_CONFIG_KEY and GIT_CONFIG_VALUE pairs, and the count tells
// it how many there are, so another pair needs a higher count. The client is built here only to
// see whether the token is accepted, then dropped.
std::vector<process::EnvChange> clone_credential_env(const GithubSite& site, std::string_view token) {
    // Same rule as a bearer token, and a header value git cannot split.
    if (!http::may_carry_credential(site.web_base + "/") || !github_client(token)) return {};
    const std::string basic = util::base64_encode(fmt::format("x-access-token:{}", token));
    return {
        {"GIT_CONFIG_COUNT", "1"},
        {"GIT_CONFIG_KEY_0", fmt::format("http.{}/.extraHeader", site.web_base)},
        {"GIT_CONFIG_VALUE_0", fmt::format("Authorization: Basic {}", basic)},
    };
}

asio::awaitable<std::expected<std::string, std::string>> clone_repo(const GithubAccess& access,
                                                                    std::string parent, std::string clone_url,
                                                                    std::string full_name) {
    // "octo/app" gives "app"; "octo/" gives an empty name, which the check below refuses.
    const auto slash = full_name.rfind('/');
    const std::string name = slash == std::string::npos ? full_name : full_name.substr(slash + 1);
    const fs::path target = fs::path(parent) / name;
    // The lambda refers to locals of this coroutine, which stay alive because the next line waits
    // for it to finish.
    auto check = [&] { return clone_refusal(parent, name, target); };
    auto refusal = co_await access.runtime->run_blocking(std::move(check));
    if (refusal) co_return std::unexpected(std::move(*refusal));

    auto looked_up = co_await current_github_token(access);
    if (!looked_up) co_return std::unexpected(looked_up.error().message());
    git::GitCall call;
    call.folder = parent;
    // After "--" git takes an address that begins with a dash as an address, not as an option.
    call.args = {"clone", "--", clone_url, target.string()};
    // The slash belongs to the test: without it, a longer host name that merely begins with
    // `web_base` would also get the token. Without a token the clone still runs, which is enough
    // for public repositories.
    if (*looked_up && clone_url.starts_with(access.site.web_base + "/"))
        call.env = clone_credential_env(access.site, **looked_up);

    auto ran = co_await git::git_raw(std::move(call));
    if (!ran) {
        // The runner words a failure to start as "git: " and the system's message.
        std::string_view text = ran.error();
        // These two messages share the "git: " prefix but do not mean a failed start, so they are
        // reported whole as a failed clone.
        const bool ran_out = text.starts_with("git: timed out") || text.starts_with("git: the output");
        if (text.starts_with("git: ") && !ran_out)
            co_return std::unexpected(fmt::format("could not start git: {}", text.substr(5)));
        co_return std::unexpected(fmt::format("clone failed: {}", text));
    }
    if (!ran->success) co_return std::unexpected(fmt::format("clone failed: {}", ran->err));
    // Whatever git stored as origin, the clone keeps the plain address.
    std::vector<std::string> set_url{"remote", "set-url", "origin", clone_url};
    (void)co_await git::run_git(target, std::move(set_url));
    co_return util::from_utf8_lossy(target.string());
}

}  // namespace trelvin::github
