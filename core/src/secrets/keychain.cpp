#include "secrets/keychain.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

constexpr std::string_view kReadContext = "reading the stored credential";
constexpr std::string_view kStoreContext = "storing the credential";
constexpr std::string_view kRemoveContext = "removing the credential";
constexpr std::string_view kLocked = "the keyring holding this entry is locked; unlock it and try again";

std::atomic<std::int64_t> g_bound_ms{kDefaultKeyringBound.count()};
// Set once an operation ran past its bound or found no keyring to ask: every later one fails at once.
std::atomic<bool> g_given_up{false};

// A keyring call of the process is out.
std::atomic<bool> g_in_flight{false};

// How long an operation cancelled at its bound may take to give its answer.
constexpr std::chrono::milliseconds kCancelGrace{1000};

// One keyring operation's cancellable, shared with the thread that runs it.
class CallBound {
public:
    CallBound() : cancellable_(g_cancellable_new()) {}
    CallBound(const CallBound&) = delete;
    CallBound& operator=(const CallBound&) = delete;
    ~CallBound() { g_object_unref(cancellable_); }

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return expired_; }
    // Cancels the operation's D-Bus calls and dismisses its prompt.
    void expire() {
        expired_ = true;
        g_cancellable_cancel(cancellable_);
    }

private:
    GCancellable* cancellable_;
    std::atomic<bool> expired_{false};
};

// Threads of operations let go at their bound: kept, never joined, for the rest of the process.
void keep_thread(std::thread thread) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::thread>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(thread));
}

void give_up(std::chrono::milliseconds bound) {
    if (g_given_up.exchange(true)) return;
    fmt::print(stderr,
               "warning: the system keyring did not answer within {} ms; it is not asked again until "
               "Trelvin restarts\n",
               bound.count());
}

// Runs `op` on a thread of its own and waits for it up to the bound, then cancels it and waits a
// little more. libsecret may still wait on a prompt's answer once cancelled (its dismissal waits for
// the keyring to say the prompt is gone): such an operation is let go, and its thread with it.
template <typename T, typename Op>
Result<T> bounded(std::chrono::milliseconds bound, std::string_view context, Op op) {
    // Not asked at all, as without a bus.
    if (g_given_up) return std::unexpected(keychain_error("opening the keychain", kKeyringUnreachable));
    if (g_in_flight.exchange(true)) return std::unexpected(keychain_error(context, kKeyringBusy));
    struct InFlight {
        ~InFlight() { g_in_flight = false; }
    } in_flight;
    struct Call {
        CallBound bound;
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<T>> result;
    };
    auto call = std::make_shared<Call>();
    std::thread worker([call, op = std::move(op)]() mutable {
        Result<T> result = op(call->bound);
        std::lock_guard lock(call->mutex);
        call->result.emplace(std::move(result));
        call->done.notify_all();
    });
    std::unique_lock lock(call->mutex);
    if (!call->done.wait_for(lock, bound, [&] { return call->result.has_value(); })) {
        call->bound.expire();
        give_up(bound);
        if (!call->done.wait_for(lock, kCancelGrace, [&] { return call->result.has_value(); })) {
            lock.unlock();
            keep_thread(std::move(worker));
            return std::unexpected(keychain_error(context, kKeyringUnreachable));
        }
    }
    Result<T> result = std::move(*call->result);
    lock.unlock();
    worker.join();
    if (!result && keyring_unreachable(result.error())) g_given_up = true;
    return result;
}

// Failures that say the keyring is not there to answer, rather than what it
// answered.
bool unreachable(const GError* e) {
    if (e == nullptr) return false;
    if (e->domain == G_DBUS_ERROR)
        return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_TIMEOUT ||
               e->code == G_DBUS_ERROR_TIMED_OUT || e->code == G_DBUS_ERROR_DISCONNECTED ||
               e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
    if (e->domain == G_IO_ERROR)
        return e->code == G_IO_ERROR_TIMED_OUT || e->code == G_IO_ERROR_CANCELLED ||
               e->code == G_IO_ERROR_CLOSED;
    return false;
}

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

std::string describe(GError* raw, std::string_view fallback, const CallBound& bound) {
    if (bound.expired() || unreachable(raw)) return std::string(kKeyringUnreachable);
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
// and tries again on the next call after a failure. Without a bus or a
// Secret Service on it there is nothing to open.
Result<ServicePtr> open_keychain_entry(const CallBound& bound) {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, bound.cancellable(), &raw);
    ErrorPtr err(raw);
    if (service == nullptr)
        return std::unexpected(keychain_error("opening the keychain", kKeyringUnreachable));
    return ServicePtr(service);
}

Result<ItemList> search(SecretService* service, const Attributes& attrs, int extra_flags,
                        std::string_view context, const CallBound& bound) {
    GError* raw = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra_flags);
    GList* found =
        secret_service_search_sync(service, schema(), attrs.table.get(), flags, bound.cancellable(), &raw);
    ErrorPtr err(raw);
    if (err) return std::unexpected(keychain_error(context, describe(err.get(), "", bound)));
    return ItemList(found);
}

}  // namespace

std::chrono::milliseconds keyring_bound() { return std::chrono::milliseconds(g_bound_ms.load()); }

void set_keyring_bound(std::chrono::milliseconds bound) { g_bound_ms.store(bound.count()); }

KeychainBackend::KeychainBackend(std::string service)
    : KeychainBackend(std::move(service), keyring_bound()) {}

KeychainBackend::KeychainBackend(std::string service, std::chrono::milliseconds bound)
    : service_(std::move(service)), bound_(bound) {}

Result<std::optional<std::string>> KeychainBackend::get(std::string_view name) {
    auto op = [service_name = service_,
               name = std::string(name)](const CallBound& bound) -> Result<std::optional<std::string>> {
        ServicePtr service = TRY(open_keychain_entry(bound));
        Attributes attrs(service_name, name);
        ItemList items = TRY(search(service.get(), attrs, SECRET_SEARCH_LOAD_SECRETS, kReadContext, bound));
        if (items.get() == nullptr) return std::nullopt;

        for (GList* l = items.get(); l != nullptr; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) continue;
            ValuePtr value(secret_item_get_secret(item));
            if (!value) {
                GError* raw = nullptr;
                gboolean loaded = secret_item_load_secret_sync(item, bound.cancellable(), &raw);
                ErrorPtr err(raw);
                if (!loaded)
                    return std::unexpected(
                        keychain_error(kReadContext, describe(err.get(), "no secret", bound)));
                value.reset(secret_item_get_secret(item));
                if (!value)
                    return std::unexpected(keychain_error(kReadContext, "the keyring gave no secret"));
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            std::string text(bytes, length);
            if (!util::is_valid_utf8(text))
                return std::unexpected(keychain_error(kReadContext, "the stored secret is not valid UTF-8"));
            return text;
        }
        // Found, but every copy is still locked: not the same as no entry. An
        // unlock prompt let go at the bound is a keyring that did not answer.
        return std::unexpected(keychain_error(kReadContext, describe(nullptr, kLocked, bound)));
    };
    return bounded<std::optional<std::string>>(bound_, kReadContext, std::move(op));
}

Result<void> KeychainBackend::set(std::string_view name, std::string_view value) {
    auto op = [service_name = service_, name = std::string(name),
               value = std::string(value)](const CallBound& bound) -> Result<void> {
        ServicePtr service = TRY(open_keychain_entry(bound));
        Attributes attrs(service_name, name);
        ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        const std::string label = fmt::format("{} {}", service_name, name);
        GError* raw = nullptr;
        gboolean stored =
            secret_service_store_sync(service.get(), schema(), attrs.table.get(), SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), secret.get(), bound.cancellable(), &raw);
        ErrorPtr err(raw);
        if (!stored) {
            // A keyring without the collection its default alias names cannot store anything.
            if (g_error_matches(err.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
                (err &&
                 std::string_view(err->message).find("Object does not exist") != std::string_view::npos))
                return std::unexpected(keychain_error(kStoreContext, kKeyringCannotStore));
            return std::unexpected(keychain_error(kStoreContext, describe(err.get(), kLocked, bound)));
        }
        return {};
    };
    return bounded<void>(bound_, kStoreContext, std::move(op));
}

Result<void> KeychainBackend::remove(std::string_view name) {
    auto op = [service_name = service_, name = std::string(name)](const CallBound& bound) -> Result<void> {
        ServicePtr service = TRY(open_keychain_entry(bound));
        Attributes attrs(service_name, name);
        ItemList items = TRY(search(service.get(), attrs, 0, kRemoveContext, bound));
        for (GList* l = items.get(); l != nullptr; l = l->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(l->data)))
                return std::unexpected(keychain_error(kRemoveContext, describe(nullptr, kLocked, bound)));
        }
        for (GList* l = items.get(); l != nullptr; l = l->next) {
            GError* raw = nullptr;
            gboolean deleted =
                secret_item_delete_sync(static_cast<SecretItem*>(l->data), bound.cancellable(), &raw);
            ErrorPtr err(raw);
            // Gone already (another process removed it) is what was asked for.
            if (!deleted && !g_error_matches(err.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
                return std::unexpected(keychain_error(kRemoveContext, describe(err.get(), "", bound)));
        }
        return {};
    };
    return bounded<void>(bound_, kRemoveContext, std::move(op));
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

bool keyring_unreachable(const CoreError& error) {
    return error.kind() == CoreError::Kind::Secrets &&
           error.message().find(kKeyringUnreachable) != std::string::npos;
}

bool keyring_call_out() { return g_in_flight.load(); }

bool keyring_busy(const CoreError& error) {
    return error.kind() == CoreError::Kind::Secrets &&
           error.message().find(kKeyringBusy) != std::string::npos;
}

bool keyring_cannot_store(const CoreError& error) {
    return keyring_unreachable(error) || (error.kind() == CoreError::Kind::Secrets &&
                                          error.message().find(kKeyringCannotStore) != std::string::npos);
}

bool keyring_given_up() { return g_given_up.load(); }

void forget_keyring_verdict() { g_given_up = false; }

}  // namespace trelvin::secrets
