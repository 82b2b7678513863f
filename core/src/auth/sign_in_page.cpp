#include "auth/sign_in_page.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

#include "util/percent.hpp"

namespace trelvin::auth {

namespace {

// As in application/x-www-form-urlencoded: "+" is a space.
std::string form_decode(std::string_view text) {
    std::string plus_as_space(text);
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    return util::percent_decode(plus_as_space);
}

}  // namespace

IssuerAndClientId issuer_and_client_id(std::string_view sign_in_page) {
    IssuerAndClientId out;
    auto url = boost::urls::parse_uri(sign_in_page);
    if (!url) return out;
    // The issuer later receives the refresh token: an address that Boost.URL
    // reads otherwise than every client does names nobody (see parse_web_url).
    std::string_view path = url->encoded_path();
    if (url->has_authority() && !path.empty() && path.front() != '/') return out;
    if (url->has_authority() && !url->encoded_host().empty())
        out.issuer = "https://" + std::string(url->encoded_host());
    for (auto param : url->encoded_params()) {
        if (form_decode(param.key) != "client_id") continue;
        out.client_id = param.has_value ? form_decode(param.value) : std::string();
        break;
    }
    return out;
}

}  // namespace trelvin::auth
