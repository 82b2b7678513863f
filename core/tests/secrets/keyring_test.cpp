// Against a real Secret Service: scripts/test starts gnome-keyring on a
// private session bus and sets TRELVIN_TEST_KEYRING. Each test works under
// a service name of its own, since tests run in parallel on one keyring.
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "secrets/keychain.hpp"
#include "secrets/sealed_file.hpp"
#include "secrets/secret_map.hpp"
#include "secrets/secret_store.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "util/base64.hpp"

namespace trelvin::secrets {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// First in the file: a process that has reached a bus keeps that connection.
TEST(KeychainWithoutBus, EveryKeyringOperationSaysTheKeychainCannotBeOpened) {
    testing::TestHome home;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // replaced the variable.
    const std::optional<std::string> saved = bus ? std::optional<std::string>(bus) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/trelvin/bus", 1);
    KeychainBackend keychain("io.trelvin.test.nobus");
    auto got = keychain.get("credential");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "secret store error: opening the keychain: the system keyring cannot be reached");
    // An unreachable keyring must not pass for one that lacks the item: on a working keyring,
    // removing an absent item succeeds.
    EXPECT_FALSE(keychain.remove("credential"));

    SecretStore store(std::make_unique<KeychainBackend>("io.trelvin.test.nobus"));
    auto got_from_store = store.get("credential");
    ASSERT_FALSE(got_from_store);
    EXPECT_EQ(got_from_store.error(), got.error());
    // With nothing sealed yet, the key goes into a file of our own.
    ::testing::internal::CaptureStderr();
    auto set = store.set("credential", "{}");
    (void)::testing::internal::GetCapturedStderr();
    // set may succeed where get failed because no sealed file exists yet, so a new key makes no
    // older data unreadable. With a sealed file whose key is out of reach, set fails too, as
    // LockedCollectionIsAnErrorAndTheStoreStaysAsItWas shows.
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_TRUE(fs::exists(secrets_key_file()));
    auto again = SecretStore(std::make_unique<KeychainBackend>("io.trelvin.test.nobus")).get("credential");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, "{}");

    // No connection was made, so the tests after this one in the same
    // process can still reach the real bus.
    EXPECT_TRUE(keyring_given_up());
    // The verdict outlives the backends that reached it, so without this call later tests in the
    // process would still find the keyring given up.
    forget_keyring_verdict();
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Fixture for the tests that need the running keyring. They act through KeychainBackend or
// SecretStore and look at the result with secret-tool, a separate client, so that a mistake shared
// by the backend's reading and writing still shows.
class Keyring : public testing::HomeTest {
protected:
    // GTEST_SKIP returns from here, so service_ stays empty on a skip. TearDown still runs and
    // relies on that to leave the keyring alone.
    void SetUp() override {
        if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
            GTEST_SKIP()
                << "no Secret Service: run under scripts/test, which starts gnome-keyring on a private "
                   "session bus and sets TRELVIN_TEST_KEYRING";
        // The process id keeps parallel test processes apart and the random number keeps tests
        // within one process apart, e.g. io.trelvin.test.4711.90210.
        service_ = fmt::format("io.trelvin.test.{}.{}", ::getpid(), randombytes_random());
    }
    void TearDown() override {
        if (!service_.empty()) (void)secret_tool({"clear", "service", service_});
    }

    // Passes input on standard input, where secret-tool's store command reads the secret. The time
    // limit stops a call that hangs, for instance on a prompt, from blocking the run.
    Result<testing::ChildResult> secret_tool(std::vector<std::string> args, std::string input = {}) {
        testing::ChildOptions options;
        options.stdin_data = std::move(input);
        options.timeout = std::chrono::seconds(30);
        return testing::run_child("/usr/bin/secret-tool", args, options);
    }
    // The usernames of every item under this test's service.
    std::vector<std::string> stored_names() {
        auto r = secret_tool({"search", "--all", "service", service_});
        EXPECT_TRUE(r);
        std::vector<std::string> names;
        // Both streams are scanned, so it does not matter on which of them secret-tool prints the
        // attributes.
        std::istringstream lines(r ? r->out + r->err : "");
        // The prefix is 21 characters long, so "attribute.username = master.key" yields
        // "master.key".
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("attribute.username = ")) names.push_back(line.substr(21));
        // Sorted so that tests can compare with a fixed list whatever order the service answers
        // in. Duplicates stay, which lets a test notice a second item under one name.
        std::sort(names.begin(), names.end());
        return names;
    }
    // nullopt covers both a secret-tool that could not be run and one that found nothing.
    std::optional<std::string> lookup(const std::string& name) {
        auto r = secret_tool({"lookup", "service", service_, "username", name});
        if (!r || r->exit_code != 0) return std::nullopt;
        return r->out;
    }
    std::unique_ptr<SecretStore> store() {
        return std::make_unique<SecretStore>(std::make_unique<KeychainBackend>(service_));
    }

    std::string service_;
};

TEST_F(Keyring, KeychainItemsAreReadReplacedAndRemoved) {
    KeychainBackend keychain(service_);
    auto none = keychain.get("api_key");
    ASSERT_TRUE(none) << none.error().message();
    // Absence is a success holding nullopt; the outer result is kept for failures.
    EXPECT_EQ(*none, std::nullopt);

    ASSERT_TRUE(keychain.set("api_key", "first"));
    ASSERT_TRUE(keychain.set("api_key", "zweite Fassung \u00e4\u00f6\u00fc"));
    auto got = keychain.get("api_key");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "zweite Fassung \u00e4\u00f6\u00fc");
    // Had the second set added an item instead of replacing the first, api_key would be listed
    // twice.
    EXPECT_EQ(stored_names(), std::vector<std::string>{"api_key"});
    EXPECT_EQ(lookup("api_key"), "zweite Fassung \u00e4\u00f6\u00fc");

    ASSERT_TRUE(keychain.remove("api_key"));
    EXPECT_EQ(lookup("api_key"), std::nullopt);
    // Removing an item that is already gone succeeds, so callers need not look first.
    EXPECT_TRUE(keychain.remove("api_key"));
}

TEST_F(Keyring, StoreKeepsOnlyMasterKeyInTheKeyring) {
    auto s = store();
    ASSERT_TRUE(s->set("credential", "{\"token\":\"t\"}"));
    ASSERT_TRUE(s->set("connections.key", "k"));
    ASSERT_TRUE(s->remove("anthropic_key"));
    EXPECT_EQ(stored_names(), std::vector<std::string>{"master.key"});

    auto fresh = store();
    auto got = fresh->get("credential");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "{\"token\":\"t\"}");
}

TEST_F(Keyring, LegacyEntryMovesIntoTheFileAndLeavesTheKeyring) {
    auto added =
        secret_tool({"store", "--label=older entry", "service", service_, "username", "github_token"},
                    "{\"access_token\":\"gho_legacy\"}");
    ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : added.error().message());

    auto s = store();
    auto got = s->get("github_token");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "{\"access_token\":\"gho_legacy\"}");
    // The get alone did the move: github_token has left the keyring, and the master.key that seals
    // the file has appeared.
    EXPECT_EQ(stored_names(), std::vector<std::string>{"master.key"});

    KeychainBackend keychain(service_);
    // Opening the file directly bypasses the store and shows the document itself: a JSON object
    // mapping names to strings. The value is JSON text in its own right, so its quotes are escaped
    // once more.
    auto file = open_sealed_file(keychain, secrets_file(), "master.key");
    ASSERT_TRUE(file && *file);
    EXPECT_EQ(**file, R"({"github_token":"{\"access_token\":\"gho_legacy\"}"})");
}

TEST_F(Keyring, LostMasterKeySetsTheStoreAside) {
    auto s = store();
    ASSERT_TRUE(s->set("credential", "c"));
    const std::string sealed = slurp(secrets_file());
    auto cleared = secret_tool({"clear", "service", service_, "username", "master.key"});
    ASSERT_TRUE(cleared && cleared->exit_code == 0);
    // A change of the file is what makes a running process read it again.
    fs::last_write_time(secrets_file(), fs::last_write_time(secrets_file()) - std::chrono::hours(1));

    ::testing::internal::CaptureStderr();
    auto got = store()->get("credential");
    const std::string note = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, std::nullopt);
    const fs::path aside = path_with_suffix(secrets_file(), "unreadable");
    EXPECT_EQ(note,
              fmt::format("note: {} was written under a key this keychain no longer holds; moved aside to "
                          "{}.\n",
                          secrets_file().string(), aside.string()));
    EXPECT_EQ(slurp(aside), sealed);
    // master.key was cleared above, so its presence here means that the get made a new one.
    EXPECT_EQ(stored_names(), std::vector<std::string>{"master.key"});
}

// A collection of the test's own, made without a prompt through
// gnome-keyring's private interface, then locked. Unlocking it needs a
// prompt, which cannot be shown here, so it stays locked.
class LockedCollection {
public:
    // A constructor cannot return a failure, so each early return leaves path_ empty and the
    // reason in error_; the test checks path() first. The order matters: the environment must
    // change before the bus starts a prompter, and a session must be open before a secret can be
    // passed.
    explicit LockedCollection(const std::string& label) {
        GError* err = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (bus_ == nullptr) {
            fail(err);
            return;
        }
        // The unlock prompt must fail rather than wait for someone at a
        // display: the prompter the bus starts gets no display to open.
        GVariantBuilder env;
        g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&env, "{ss}", "DISPLAY", "");
        g_variant_builder_add(&env, "{ss}", "WAYLAND_DISPLAY", "");
        // Affects services the bus starts from now on; running ones keep their environment.
        // g_variant_new consumes the builder and the call consumes the floating variant, so
        // neither is released here.
        GVariant* updated = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                                        g_variant_new("(a{ss})", &env), nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &err);
        if (updated == nullptr) {
            fail(err);
            return;
        }
        g_variant_unref(updated);
        // With "plain", secrets cross the bus unencrypted and no key exchange is needed, hence the
        // empty input.
        GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        if (opened == nullptr) return;
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        // The & borrows the path from opened, so it is copied before opened is released. The v
        // hands out a reference of its own, which needs its own unref.
        g_variant_get(opened, "(v&o)", &output, &session);
        const std::string session_path = session;
        g_variant_unref(output);
        g_variant_unref(opened);

        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string(label.c_str()));
        static const char kPassword[] = "collection password";
        // The struct holds the session path, the algorithm's parameters (empty for a plain
        // session), the value and its content type. The - 1 leaves the terminating zero out of the
        // password.
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session_path.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1), "text/plain");
        GVariant* made =
            call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &props, secret), "(o)");
        if (made == nullptr) return;
        const gchar* path = nullptr;
        g_variant_get(made, "(&o)", &path);
        path_ = path;
        g_variant_unref(made);
    }
    // The collection goes first, because deleting it still needs the connection.
    ~LockedCollection() {
        if (!path_.empty()) {
            GVariant* r = call(path_, "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)");
            if (r != nullptr) g_variant_unref(r);
        }
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    bool lock() {
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&paths, "o", path_.c_str());
        GVariant* r = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(ao)", &paths), "(aoo)");
        if (r == nullptr) return false;
        g_variant_unref(r);
        return true;
    }

    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    // Returns a reference the caller must release, or nullptr with the message in error_. A reply
    // of another type than the one named is a failure too, so callers can unpack it without
    // checking. Needs bus_ to be set.
    GVariant* call(const std::string& object, const char* interface, const char* method, GVariant* args,
                   const char* reply) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", object.c_str(), interface,
                                                  method, args, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
                                                  20000, nullptr, &err);
        if (r == nullptr) fail(err);
        return r;
    }
    // Takes ownership of err and frees it after copying the message.
    void fail(GError* err) {
        error_ = err != nullptr ? err->message : "failed";
        if (err != nullptr) g_error_free(err);
    }

    GDBusConnection* bus_ = nullptr;
    std::string path_;
    std::string error_;
};

TEST_F(Keyring, LockedCollectionIsAnErrorAndTheStoreStaysAsItWas) {
    LockedCollection collection(service_);
    ASSERT_FALSE(collection.path().empty()) << collection.error();

    // secrets.enc sealed under a master.key that lives in that collection.
    MemoryBackend holder;
    // The memory holder makes the key here; the next step copies its text into the collection,
    // under the service and username the backend looks up.
    ASSERT_TRUE(seal_file(holder, secrets_file(), "master.key", R"({"credential":"c"})"));
    auto stored = secret_tool({"store", "--label=master key", "--collection=" + collection.path(), "service",
                               service_, "username", "master.key"},
                              holder.entries().at("master.key"));
    ASSERT_TRUE(stored && stored->exit_code == 0) << (stored ? stored->err : stored.error().message());
    // Locking has to come after the store step, since adding an item to a locked collection would
    // first need the unlock prompt.
    ASSERT_TRUE(collection.lock()) << collection.error();
    const std::string sealed = slurp(secrets_file());

    auto s = store();
    auto got = s->get("credential");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("secret store error: reading the stored credential: "))
        << got.error().message();
    // Writing must fail as well: sealing under a new key would overwrite data that is readable
    // again once the collection is unlocked.
    auto set = s->set("credential", "replaced");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), got.error());

    EXPECT_EQ(slurp(secrets_file()), sealed);
    // A locked key is not a lost one, so the file is not moved aside as it is in
    // LostMasterKeySetsTheStoreAside.
    EXPECT_FALSE(fs::exists(path_with_suffix(secrets_file(), "unreadable")));
    // No second master.key was made in the default collection.
    auto in_default = secret_tool({"lookup", "service", service_, "username", "master.key"});
    ASSERT_TRUE(in_default);
    EXPECT_NE(in_default->exit_code, 0);
}

}  // namespace
}  // namespace trelvin::secrets
