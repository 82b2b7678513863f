#pragma once
// The signed-in person's profile, from the sign-in issuer's user-information
// endpoint: name, e-mail address, whether it is confirmed, and the picture
// kept inline as a data URL.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "json/value.hpp"

namespace trelvin::profile {

struct AccountProfile {
    std::string name;
    std::string email;
    // "data:<media type>;base64,<data>"; none without a usable picture.
    std::optional<std::string> avatar;
    bool email_verified = true;
    bool operator==(const AccountProfile&) const = default;
};

// Pictures larger than this are not kept.
inline constexpr std::size_t kMaxAvatarBytes = 512 * 1024;

// The profile facts of a user-information answer (the avatar left empty) and
// the address of the picture when it names one.
struct UserInfo {
    AccountProfile profile;
    std::optional<std::string> picture;
};
UserInfo read_userinfo(const json::ordered_json& answer);

// The picture as a data URL, or none when the content type is no image type
// or the picture is too large.
std::optional<std::string> avatar_data_url(std::string_view content_type, std::string_view body);

// Asks "<issuer>/userinfo" with the access token as a bearer token and
// downloads the picture. Fails only with CoreError::Provider; a picture that
// cannot be had just leaves the avatar empty. The token travels only over
// https (plain http only to this machine's loopback addresses), and each
// request gives up after a while rather than hanging.
boost::asio::awaitable<Result<AccountProfile>> fetch_profile(std::string issuer, std::string access_token);

}  // namespace trelvin::profile
