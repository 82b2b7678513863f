#pragma once
// The small account commands of the window: whether someone is signed in,
// and the account's profile.
#include <boost/asio/awaitable.hpp>

#include <optional>

#include "account/services.hpp"
#include "json/value.hpp"
#include "profile/profile.hpp"

namespace trelvin::app::account {

// A credential of either kind counts; the service is not asked.
boost::asio::awaitable<bool> signed_in(const AccountServices& services);

// The cached profile, else the identity provider's answer (cached only when
// it carries a picture). Never fails: no sign-in, no issuer or a failed
// request (noted on standard error) give none. No renewal is tried.
boost::asio::awaitable<std::optional<profile::AccountProfile>> account_profile(
    const AccountServices& services);

// {"name","email","avatar","email_verified"}, in that order.
json::ordered_json profile_json(const profile::AccountProfile& profile);

}  // namespace trelvin::app::account
