#pragma once
// What the browser sign-in learns from the address of the sign-in page: the
// identity provider that issues the tokens and the OAuth client id.
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::auth {

struct IssuerAndClientId {
    // "https://" and the page's host as written, whatever the page's own
    // scheme; no port, path or query.
    std::optional<std::string> issuer;
    // The first "client_id" query value, form-decoded.
    std::optional<std::string> client_id;
    bool operator==(const IssuerAndClientId&) const = default;
};

// An address that does not read as a URL gives two nones.
IssuerAndClientId issuer_and_client_id(std::string_view sign_in_page);

}  // namespace trelvin::auth
