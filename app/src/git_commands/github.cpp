/*
 * Carries out the window's GitHub commands by joining the configuration, the secret store and the
 * github module. The commands that talk to GitHub first call github_access, which bundles runtime,
 * store and site from the settings of that moment; disconnecting needs only the store. Failures
 * come back as plain message text, and sign-in, connect, disconnect and account share one status
 * JSON shape.
 */
#include "git_commands/github.hpp"

#include "config/sections.hpp"
#include "github/device_flow.hpp"
#include "github/repos.hpp"
#include "secrets/async.hpp"

namespace trelvin::app::git_commands {

namespace {

namespace asio = boost::asio;
using json::ordered_json;

GithubAnswer status_answer(const Result<github::GithubStatus>& status) {
    if (!status) return std::unexpected(status.error().message());
    return github::status_json(*status);
}

}  // namespace

// Built anew for each command, so a changed site setting counts from the next command on. The
// caller must keep services alive until the coroutine ends.
asio::awaitable<github::GithubAccess> github_access(GithubServices& services) {
    auto config = co_await services.config->current();
    github::GithubAccess access;
    access.runtime = services.runtime;
    access.store = services.secrets;
    access.site = github::site_of(config->github);
    co_return access;
}

// Takes shared ownership, unlike the other commands, because a device sign-in waits for the user
// and services must last that long.
asio::awaitable<GithubAnswer> login_github(std::shared_ptr<GithubServices> services,
                                           std::shared_ptr<LinkOpener> opener) {
    // Copied at once: the read lock is not held across the flow.
    auto config = co_await services->config->current();
    const std::string client_id =
        github::setting_or_default(config->github.client_id, config::kDefaultGithubClientId);
    const std::string app_slug =
        github::setting_or_default(config->github.app_slug, config::kDefaultGithubAppSlug);
    auto access = co_await github_access(*services);

    github::DeviceFlowHooks hooks;
    // Captures the event sink itself, so the hook does not depend on the services reference.
    hooks.show_code = [events = services->events](const ordered_json& payload) {
        events->emit("github-device-code", payload);
    };
    // The opener is captured by value and so lives as long as the hook does.
    if (opener) hooks.open = [opener](const std::string& url) { return opener->open_link(url); };
    auto signed_in = co_await github::github_device_sign_in(access, client_id, app_slug, std::move(hooks));
    co_return status_answer(signed_in);
}

asio::awaitable<GithubAnswer> connect_github(GithubServices& services, std::string token) {
    auto access = co_await github_access(services);
    auto login = co_await github::connect_github_token(access, std::move(token));
    if (!login) co_return std::unexpected(login.error().message());
    // The login comes from the token check, so no second account lookup is needed.
    co_return github::status_json({true, *login});
}

asio::awaitable<GithubAnswer> disconnect_github(GithubServices& services) {
    std::shared_ptr<secrets::SecretBackend> store = services.secrets;
    std::string name(github::kTokenEntry);
    // Takes the token entry out of the local store; no request to GitHub is made here.
    auto removed = co_await secrets::remove_async(*services.runtime, std::move(store), std::move(name));
    if (!removed) co_return std::unexpected(removed.error().message());
    co_return github::status_json({false, ""});
}

asio::awaitable<GithubAnswer> github_account(GithubServices& services) {
    auto access = co_await github_access(services);
    auto status = co_await github::github_account_status(access);
    co_return status_answer(status);
}

asio::awaitable<GithubAnswer> github_repos(GithubServices& services) {
    auto access = co_await github_access(services);
    auto repos = co_await github::github_repos(access);
    if (!repos) co_return std::unexpected(repos.error().message());
    co_return std::move(*repos);
}

asio::awaitable<GithubAnswer> clone_repo(GithubServices& services, std::string parent, std::string clone_url,
                                         std::string full_name) {
    auto access = co_await github_access(services);
    auto cloned =
        co_await github::clone_repo(access, std::move(parent), std::move(clone_url), std::move(full_name));
    // This error is already text, so it is moved on without message().
    if (!cloned) co_return std::unexpected(std::move(cloned.error()));
    co_return ordered_json(std::move(*cloned));
}

}  // namespace trelvin::app::git_commands
