#include "secrets/keychain.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "error/try.hpp"
#include "util/text.hpp"

namespace trelvin::secrets {
namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

// The items a search found, each holding a reference.
class ItemList {
public:
    explicit ItemList(GList* list) : list_(list) {}
    ItemList(ItemList&& o) noexcept : list_(std::exchange(o.list_, nullptr)) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(list_, g_object_unref); }
    GList* get() const { return list_; }

private:
    GList* list_;
};

constexpr std::string_view kLocked = "the keyring holding this entry is locked; unlock it and try again";

// Matches on service and username alone, whatever xdg:schema an item has.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema s{};
        s.name = "io.trelvin.cli";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &s;
}

std::string describe(GError* raw, std::string_view fallback) {
    if (raw == nullptr) return std::string(fallback);
    if (g_dbus_error_is_remote_error(raw)) g_dbus_error_strip_remote_error(raw);
    return raw->message != nullptr ? raw->message : std::string(fallback);
}

// The attribute strings must outlive the table, which borrows them.
struct Attributes {
    std::string service;
    std::string username;
    HashPtr table{g_hash_table_new(g_str_hash, g_str_equal)};
    Attributes(std::string_view s, std::string_view u) : service(s), username(u) {
        g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
        g_hash_table_insert(table.get(), const_cast<char*>("username"), username.data());
    }
};

// Connecting to the Secret Service; libsecret keeps the connection once made
// and tries again on the next call after a failure.
Result<ServicePtr> open_keychain_entry() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr err(raw);
    if (service == nullptr)
        return std::unexpected(
            keychain_error("opening the keychain", describe(err.get(), "no Secret Service")));
    return ServicePtr(service);
}

Result<ItemList> search(SecretService* service, const Attributes& attrs, int extra_flags,
                        std::string_view context) {
    GError* raw = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra_flags);
    GList* found = secret_service_search_sync(service, schema(), attrs.table.get(), flags, nullptr, &raw);
    ErrorPtr err(raw);
    if (err) return std::unexpected(keychain_error(context, describe(err.get(), "")));
    return ItemList(found);
}

}  // namespace

KeychainBackend::KeychainBackend(std::string service) : service_(std::move(service)) {}

Result<std::optional<std::string>> KeychainBackend::get(std::string_view name) {
    constexpr std::string_view kContext = "reading the stored credential";
    ServicePtr service = TRY(open_keychain_entry());
    Attributes attrs(service_, name);
    ItemList items = TRY(search(service.get(), attrs, SECRET_SEARCH_LOAD_SECRETS, kContext));
    if (items.get() == nullptr) return std::nullopt;

    for (GList* l = items.get(); l != nullptr; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) continue;
        ValuePtr value(secret_item_get_secret(item));
        if (!value) {
            GError* raw = nullptr;
            gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw);
            ErrorPtr err(raw);
            if (!loaded) return std::unexpected(keychain_error(kContext, describe(err.get(), "no secret")));
            value.reset(secret_item_get_secret(item));
            if (!value) return std::unexpected(keychain_error(kContext, "the keyring gave no secret"));
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        std::string text(bytes, length);
        if (!util::is_valid_utf8(text))
            return std::unexpected(keychain_error(kContext, "the stored secret is not valid UTF-8"));
        return text;
    }
    // Found, but every copy is still locked: not the same as no entry.
    return std::unexpected(keychain_error(kContext, kLocked));
}

Result<void> KeychainBackend::set(std::string_view name, std::string_view value) {
    constexpr std::string_view kContext = "storing the credential";
    ServicePtr service = TRY(open_keychain_entry());
    Attributes attrs(service_, name);
    ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const std::string label = fmt::format("{} {}", service_, name);
    GError* raw = nullptr;
    gboolean stored =
        secret_service_store_sync(service.get(), schema(), attrs.table.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), secret.get(), nullptr, &raw);
    ErrorPtr err(raw);
    if (!stored) return std::unexpected(keychain_error(kContext, describe(err.get(), kLocked)));
    return {};
}

Result<void> KeychainBackend::remove(std::string_view name) {
    constexpr std::string_view kContext = "removing the credential";
    ServicePtr service = TRY(open_keychain_entry());
    Attributes attrs(service_, name);
    ItemList items = TRY(search(service.get(), attrs, 0, kContext));
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(l->data)))
            return std::unexpected(keychain_error(kContext, kLocked));
    }
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        GError* raw = nullptr;
        gboolean deleted = secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &raw);
        ErrorPtr err(raw);
        // Gone already (another process removed it) is what was asked for.
        if (!deleted && !g_error_matches(err.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
            return std::unexpected(keychain_error(kContext, describe(err.get(), "")));
    }
    return {};
}

CoreError keychain_error(std::string_view context, std::string_view description) {
    std::string_view message = description;
    if (description.find("User interaction is not allowed") != std::string_view::npos) {
        message =
            "macOS refused without showing its approval dialog. This usually means the app was started from "
            "a "
            "context that has no desktop session \u2014 a background process, an SSH connection, or a CI "
            "job. "
            "Launch it from Terminal or Finder in your own session. If your keychain is locked, unlock it "
            "first: "
            "security unlock-keychain";
    } else if (description.find("No such keychain") != std::string_view::npos ||
               description.find("could not be found") != std::string_view::npos) {
        message = "no login keychain was found for this user";
    }
    return CoreError::secrets(fmt::format("{}: {}", context, message));
}

}  // namespace trelvin::secrets
