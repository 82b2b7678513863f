/*
 * Checks the encrypted connection store: saving, loading and deleting named records, and its
 * behaviour when the file or its key is damaged or gone. The fixture builds a SecretStore over an
 * in-memory keyring, and that secret store holds the key which seals the connections file. Tests
 * go through the public store functions, then look at the file's bytes, at the decrypted text from
 * plaintext(), or at the keyring's entries. DamagedStore repeats one scenario for each kind of
 * damage.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/connection_json.hpp"
#include "config/connection_store.hpp"
#include "secrets/sealed_file.hpp"
#include "secrets/secret_map.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::config {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

ConnectionConfig postgres(std::string database, std::optional<std::string> host = "db.test") {
    ConnectionConfig c;
    c.driver = sql::Driver::postgres;
    c.host = std::move(host);
    c.port = 5432;
    c.database = std::move(database);
    return c;
}

class ConnectionStore : public testing::HomeTest {
protected:
    ConnectionStore() {
        auto inner = std::make_unique<secrets::MemoryBackend>();
        // The raw pointer is taken before ownership moves into the secret store, because inner is
        // null afterwards. It must not be used once secrets has been reset.
        keyring = inner.get();
        secrets = std::make_unique<secrets::SecretStore>(std::move(inner));
    }
    ConnectionMap load() {
        auto r = load_connections(*secrets);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : ConnectionMap{};
    }
    std::string plaintext() {
        auto r = secrets::open_sealed_file(*secrets, connections_file(), kConnectionsKeyEntry);
        EXPECT_TRUE(r && *r);
        // The result has two layers, an error or an optional text, and both are tested before
        // dereferencing. The placeholder makes the caller's comparison fail with a readable value.
        return r && *r ? **r : "<none>";
    }

public:
    // Public because the Damage callbacks are plain lambdas outside the class and reach both
    // members through a reference to the fixture.
    secrets::MemoryBackend* keyring;
    std::unique_ptr<secrets::SecretStore> secrets;
};

TEST_F(ConnectionStore, NoStoreIsAnEmptyMapAndCreatesNothing) {
    EXPECT_EQ(load(), ConnectionMap{});
    EXPECT_FALSE(fs::exists(connections_file()));
    EXPECT_FALSE(fs::exists(secrets::secrets_file()));
    // Even the key is not created by a load, so reading on a fresh machine leaves no trace in the
    // keyring.
    EXPECT_TRUE(keyring->entries().empty());
}

TEST_F(ConnectionStore, SavedRecordsReadBackAndTheKeyIsASecretStoreEntry) {
    const ConnectionConfig prod = postgres("app");
    ASSERT_TRUE(save_connection(*secrets, "prod", prod));
    EXPECT_EQ(load(), (ConnectionMap{{"prod", prod}}));
    // The key is an entry of secrets.enc; the keyring holds master.key alone.
    auto key = secrets->get(kConnectionsKeyEntry);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((*key)->size(), 44u);
    EXPECT_EQ(keyring->entries().size(), 1u);
    EXPECT_EQ(keyring->entries().count("master.key"), 1u);

    const ConnectionConfig moved = postgres("app2", "db2.test");
    ASSERT_TRUE(save_connection(*secrets, "prod", moved));
    // Names are case-sensitive: Prod is added next to prod, whereas the save above, under an
    // existing name, replaced the record.
    ASSERT_TRUE(save_connection(*secrets, "Prod", prod));
    EXPECT_EQ(load(), (ConnectionMap{{"Prod", prod}, {"prod", moved}}));

    ASSERT_TRUE(delete_connection(*secrets, "prod"));
    EXPECT_EQ(load(), (ConnectionMap{{"Prod", prod}}));
}

TEST_F(ConnectionStore, DeletingAMissingNameRewritesTheSameMap) {
    // With no store yet, deleting an unknown name still succeeds and writes a sealed empty map.
    ASSERT_TRUE(delete_connection(*secrets, "nothing"));
    EXPECT_EQ(plaintext(), "{}");
    ASSERT_TRUE(save_connection(*secrets, "prod", postgres("app")));
    const std::string before = slurp(connections_file());
    const std::string plain = plaintext();
    ASSERT_TRUE(delete_connection(*secrets, "nothing"));
    // Each write seals the data anew, so the bytes differ although the plain text is the same.
    // Unchanged content therefore has to be checked through plaintext().
    EXPECT_NE(slurp(connections_file()), before);
    EXPECT_EQ(plaintext(), plain);
}

// One way to spoil a store. The name becomes part of the GoogleTest test name, so it must be
// unique and hold only letters, digits or underscores.
struct Damage {
    const char* name;
    // Turns a good store into a bad one; gives the expected message.
    std::function<std::string(ConnectionStore&)> apply;
};

// WithParamInterface adds the parameter without a second Test base; TestWithParam would bring one
// in beside the fixture's own.
class DamagedStore : public ConnectionStore, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStore, BlocksEveryChangeAndStaysByteForByte) {
    ASSERT_TRUE(save_connection(*secrets, "prod", postgres("app")));
    const std::string expected = GetParam().apply(*this);
    // Taken after the damage, so the final comparison shows whether the failed calls touched the
    // file. A save that treated an unreadable store as empty would overwrite records that might
    // still be recovered.
    const std::string bytes = slurp(connections_file());

    auto loaded = load_connections(*secrets);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), expected);
    auto saved = save_connection(*secrets, "other", postgres("x"));
    ASSERT_FALSE(saved);
    // Save and delete have to read the current map first, so they fail with the same error as the
    // load.
    EXPECT_EQ(saved.error(), loaded.error());
    auto deleted = delete_connection(*secrets, "prod");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), loaded.error());
    EXPECT_EQ(slurp(connections_file()), bytes);
}

// Inverts the lowest bit of one byte and writes the file back at the same length. The offset must
// lie inside the file; it is not checked.
std::string flip(const fs::path& path, std::size_t at) {
    std::string bytes = slurp(path);
    bytes[at] ^= 1;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStore,
    ::testing::Values(
        Damage{"Tampered",
               [](ConnectionStore&) {
                   flip(connections_file(), 30);
                   return "config error: " + connections_file().string() +
                          " could not be decrypted \u2014 it is corrupt, or it belongs to another machine";
               }},
        Damage{"WrongVersion",
               [](ConnectionStore&) {
                   flip(connections_file(), 0);
                   // Changing the first byte is reported as a version mismatch and not as
                   // corruption, so that byte is judged before decryption is attempted.
                   return "config error: " + connections_file().string() +
                          " was written by a newer version of Trelvin";
               }},
        Damage{"Truncated",
               [](ConnectionStore&) {
                   fs::resize_file(connections_file(), 20);
                   return "config error: " + connections_file().string() + " is truncated";
               }},
        Damage{
            "UnknownDriver",
            [](ConnectionStore& t) {
                // Sealed with the right key, so decryption succeeds and the fault is found only
                // when the JSON is read. Column 27 is the closing quote of "postgresql": the value
                // starts at column 16 and is 12 characters long with its quotes.
                EXPECT_TRUE(secrets::seal_file(*t.secrets, connections_file(), kConnectionsKeyEntry,
                                               R"({"a":{"driver":"postgresql","database":"x"}})"));
                return std::string(
                    "config error: stored connections are unreadable: unknown variant `postgresql`, expected "
                    "one of `postgres`, `mysql`, `sqlite`, `duckdb` at line 1 column 27");
            }},
        Damage{"KeyringFails",
               [](ConnectionStore& t) {
                   // A secret store that cannot open secrets.enc cannot give the key.
                   fs::last_write_time(secrets::secrets_file(), fs::file_time_type::clock::now());
                   // The keyring's error comes through with its own "secret store error" prefix,
                   // not reworded as a config error, because the connections file itself is not at
                   // fault.
                   t.keyring->fail_with(CoreError::secrets("opening the keychain: gone"));
                   return std::string("secret store error: opening the keychain: gone");
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionStore, LostKeyReadsAsEmptyAndTheNextSaveStartsAfresh) {
    ASSERT_TRUE(save_connection(*secrets, "prod", postgres("app")));
    // Only the key is removed; the sealed file remains but can no longer be opened. This is
    // treated differently from damage: the load succeeds with an empty map.
    ASSERT_TRUE(secrets->remove(kConnectionsKeyEntry));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load(), ConnectionMap{});
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("moved aside to"), std::string::npos);
    // The load itself moves the old file aside under a new suffix, so the next save does not
    // overwrite it. The new store then holds dev alone.
    EXPECT_TRUE(fs::exists(secrets::path_with_suffix(connections_file(), "unreadable")));
    ASSERT_TRUE(save_connection(*secrets, "dev", postgres("dev")));
    EXPECT_EQ(load(), (ConnectionMap{{"dev", postgres("dev")}}));
}

TEST_F(ConnectionStore, EightThreadsSavingAtOnceLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                auto r =
                    save_connection(*secrets, fmt::format("c{}.{}", t, i), postgres(fmt::format("db{}", i)));
                EXPECT_TRUE(r) << r.error().message();
            }
        });
    for (auto& th : threads) th.join();
    ConnectionMap all = load();
    // Each save rewrites the whole map, so two overlapping saves that read the same old map would
    // drop a record. All names differ, so 8 threads with 8 saves must leave 64.
    EXPECT_EQ(all.size(), 64u);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(all.count(fmt::format("c{}.{}", t, i)), 1u);
}

}  // namespace
}  // namespace trelvin::config
