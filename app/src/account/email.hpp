#pragma once
// Whether the account's e-mail address is confirmed, as last learnt: the
// marker file "email-unconfirmed" in the configuration folder (present: not
// confirmed). And asking the account service to send the confirmation
// e-mail again.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "account/services.hpp"

namespace trelvin::app::account {

inline constexpr std::string_view kEmailMarker = "email-unconfirmed";

std::filesystem::path email_marker_path();

// Confirmed removes the marker; not confirmed writes it (creating the
// configuration folder). Failures are ignored.
void set_email_confirmed(bool confirmed);
bool email_marker_present();

// Asks the identity provider (a failed request is tried once more after a
// renewal). Confirmed without a request for a credential that names no
// issuer (an API key). Fails when nobody is signed in.
boost::asio::awaitable<std::expected<bool, std::string>> lookup_email_confirmed(
    const AccountServices& services);

// The marker's presence; with `recheck` the lookup runs first and records
// its answer (a failed lookup leaves the marker and gives its text).
boost::asio::awaitable<std::expected<bool, std::string>> email_unconfirmed(const AccountServices& services,
                                                                           bool recheck);

// "sent", "already_verified", "too_soon", "not_configured" or "failed".
std::string confirmation_outcome(std::uint16_t status, std::string_view body);

struct ResendLimits {
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
};

// POST <base_url>/auth/resend-verification with the access token, the base
// as configured; one renewal after a 401. Fails only when nobody is signed
// in; any trouble with the request is the outcome "failed".
boost::asio::awaitable<std::expected<std::string, std::string>> resend_confirmation(
    const AccountServices& services, std::string base_url, ResendLimits limits = {});

// The words when an account command finds nobody signed in.
inline constexpr std::string_view kSignInFirst = "Sign in to your Trelvin account first.";

}  // namespace trelvin::app::account
