#pragma once
// The bodies of the account rows: the browser sign-in, whether someone is
// signed in, the profile, and the e-mail confirmation.
#include <boost/asio/awaitable.hpp>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using AccountState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> login_command(const AppHandle& app, AccountState state);
boost::asio::awaitable<CommandResult> signed_in_command(AccountState state);
boost::asio::awaitable<CommandResult> account_profile_command(AccountState state);
boost::asio::awaitable<CommandResult> email_unconfirmed_command(AccountState state, bool recheck);
boost::asio::awaitable<CommandResult> resend_confirmation_command(AccountState state);

}  // namespace trelvin::desktop
