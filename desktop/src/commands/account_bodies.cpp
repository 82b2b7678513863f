/*
 * Turns calls to the account service into command results: a failed call hands its error on as it
 * is, and a good one is wrapped as JSON. Signing in and resending the confirmation also need the
 * service's base address, so they read it from the configuration first; the others work from the
 * account state.
 */
#include "commands/account_bodies.hpp"

#include <utility>

#include "account/browser_sign_in.hpp"
#include "account/email.hpp"
#include "account/profile.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace account = app::account;
using json::ordered_json;

namespace {

// The account service's base as configured, under the configuration's read lock.
asio::awaitable<std::string> service_base(const app::state::AppState& state) {
    // The address is copied while config is held, so callers own their string and no longer hold
    // the configuration during the longer waits that follow.
    auto config = co_await state.config->current();
    co_return config->api.base_url;
}

}  // namespace

// The window shell manages the opener once it is up; without one the page
// is still shown from "login-url".
asio::awaitable<CommandResult> login_command(const AppHandle& app, AccountState state) {
    auto opener = app.state().get<account::LinkOpener>();
    std::string base = co_await service_base(*state);
    auto signed_in = co_await account::browser_sign_in(*state->account, std::move(base), std::move(opener));
    if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
    co_return ordered_json(std::move(*signed_in));
}

asio::awaitable<CommandResult> signed_in_command(AccountState state) {
    // A plain yes or no with no error path.
    const bool yes = co_await account::signed_in(*state->account);
    co_return ordered_json(yes);
}

asio::awaitable<CommandResult> account_profile_command(AccountState state) {
    auto profile = co_await account::account_profile(*state->account);
    // Having no profile is an answer, not an error: the page gets JSON null.
    co_return profile ? account::profile_json(*profile) : ordered_json(nullptr);
}

asio::awaitable<CommandResult> email_unconfirmed_command(AccountState state, bool recheck) {
    auto unconfirmed = co_await account::email_unconfirmed(*state->account, recheck);
    // This tests whether the call failed, not what it answered: a "no" passes here and is returned
    // below.
    if (!unconfirmed) co_return std::unexpected(std::move(unconfirmed.error()));
    co_return ordered_json(*unconfirmed);
}

asio::awaitable<CommandResult> resend_confirmation_command(AccountState state) {
    std::string base = co_await service_base(*state);
    auto outcome = co_await account::resend_confirmation(*state->account, std::move(base));
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    co_return ordered_json(std::move(*outcome));
}

}  // namespace trelvin::desktop
