#include "auth/credential.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace trelvin::auth {

namespace {

using json::Node;
using json::ordered_json;
using json::ReadError;

constexpr std::string_view kWhat = "struct StoredCredential";
constexpr std::array<std::string_view, 4> kKeys = {"access_token", "refresh_token", "issuer", "client_id"};

// The JSON type of a value without the value itself.
std::string_view type_word(const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::boolean:
            return "boolean";
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned:
            return "integer";
        case ordered_json::value_t::number_float:
            return "floating point";
        case ordered_json::value_t::string:
            return "string";
        case ordered_json::value_t::array:
        case ordered_json::value_t::binary:
            return "sequence";
        case ordered_json::value_t::object:
            return "map";
        default:
            return "null";
    }
}

ReadError wrong_type(const Node& node, std::string_view expected) {
    return node.error(fmt::format("invalid type: {}, expected {}", type_word(*node), expected));
}

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : nullptr;
}

}  // namespace

std::string write_stored_credential(const StoredCredential& credential) {
    ordered_json value = ordered_json::object();
    value["access_token"] = credential.access_token;
    value["refresh_token"] = text_or_null(credential.refresh_token);
    value["issuer"] = text_or_null(credential.issuer);
    value["client_id"] = text_or_null(credential.client_id);
    // Every text came from JSON or from the store as UTF-8; a token that is
    // not writes nothing rather than a broken entry.
    auto text = json::write_compact(value);
    return text ? std::move(*text) : std::string();
}

json::ReadResult<StoredCredential> read_stored_credential(std::string_view text) {
    // Repeats are checked below, where the refusal can leave an unknown key's
    // name out of the text.
    auto doc = json::read_document(text, {.duplicates = json::Duplicates::KeepLast});
    if (!doc) return std::unexpected(doc.error());
    const Node root = doc->root();
    if (!root->is_object()) return std::unexpected(wrong_type(root, kWhat));
    for (const json::RepeatedKey& repeated : root.repeated_keys()) {
        bool known = std::find(kKeys.begin(), kKeys.end(), repeated.key) != kKeys.end();
        return std::unexpected(ReadError(
            known ? fmt::format("duplicate field `{}`", repeated.key) : std::string("duplicate field"),
            repeated.at));
    }
    StoredCredential out;
    bool has_access_token = false;
    for (auto [key, value] : root.members()) {
        if (key == "access_token") {
            if (!value->is_string()) return std::unexpected(wrong_type(value, "a string"));
            out.access_token = value->get<std::string>();
            has_access_token = true;
            continue;
        }
        std::optional<std::string>* slot = key == "refresh_token" ? &out.refresh_token
                                           : key == "issuer"      ? &out.issuer
                                           : key == "client_id"   ? &out.client_id
                                                                  : nullptr;
        if (!slot) continue;
        if (value->is_null()) {
            slot->reset();
        } else if (value->is_string()) {
            *slot = value->get<std::string>();
        } else {
            return std::unexpected(wrong_type(value, "a string"));
        }
    }
    if (!has_access_token) return std::unexpected(root.error_after("missing field `access_token`"));
    return out;
}

AccountCredential::AccountCredential(async::Runtime& rt, std::shared_ptr<secrets::SecretBackend> store,
                                     StoredCredential state, CredentialKind kind, RenewalLimits limits)
    : rt_(rt),
      store_(std::move(store)),
      client_(http::http_client()),
      kind_(kind),
      limits_(limits),
      state_(std::move(state)) {}

boost::asio::awaitable<Result<std::string>> AccountCredential::current_key() {
    auto guard = co_await lock_.read();
    co_return state_.access_token;
}

boost::asio::awaitable<bool> AccountCredential::is_api_key() { co_return kind_ == CredentialKind::ApiKey; }

boost::asio::awaitable<std::optional<std::string>> AccountCredential::credential_issuer() {
    auto guard = co_await lock_.read();
    co_return state_.issuer;
}

Result<std::shared_ptr<AccountCredential>> read_account_credential(
    async::Runtime& rt, std::shared_ptr<secrets::SecretBackend> store, RenewalLimits limits) {
    auto stored = store->get(kCredentialEntry);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        auto credential = read_stored_credential(**stored);
        if (!credential)
            return std::unexpected(CoreError::secrets(
                fmt::format("stored credential is unreadable: {}", credential.error().message())));
        return std::make_shared<AccountCredential>(rt, std::move(store), std::move(*credential),
                                                   CredentialKind::BrowserSignIn, limits);
    }
    auto key = store->get(kApiKeyEntry);
    if (!key) return std::unexpected(key.error());
    if (!*key) return nullptr;
    StoredCredential state;
    state.access_token = std::move(**key);
    return std::make_shared<AccountCredential>(rt, std::move(store), std::move(state), CredentialKind::ApiKey,
                                               limits);
}

}  // namespace trelvin::auth
