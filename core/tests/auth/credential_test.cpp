/*
 * Checks how a stored sign-in is written and read as JSON text, and how an account's credential is
 * then built from the entries of a secret store. The text tests are plain function calls. The
 * account tests put entries into a keyring, call read_account_credential and query the result
 * through the runtime. Throughout, a refusal has to explain itself without repeating secret
 * content.
 */
#include "auth/credential.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "testing/keyring_store.hpp"
#include "testing/test_home.hpp"

namespace trelvin::auth {
namespace {

using testing::KeyringStore;

TEST(StoredCredentialText, WrittenCompactInTableOrderWithNullForNone) {
    EXPECT_EQ(write_stored_credential({"a", "r", "https://idp.test", "c"}),
              R"({"access_token":"a","refresh_token":"r","issuer":"https://idp.test","client_id":"c"})");
    EXPECT_EQ(write_stored_credential({"", std::nullopt, std::nullopt, std::nullopt}),
              R"({"access_token":"","refresh_token":null,"issuer":null,"client_id":null})");
    // The quote inside the token has to be escaped on writing and restored on reading for the
    // round trip to match.
    StoredCredential full{"a\"b", "r", "https://idp.test", "c"};
    EXPECT_EQ(read_stored_credential(write_stored_credential(full)), full);
}

// Unknown fields are skipped, and absent and null optional fields mean the same, but access_token
// must be present and a string. A repeated key is refused even when the field is unknown. Columns
// count from one: {"refresh_token":"r"} is 21 characters long, and the missing field is reported
// at its closing brace.
TEST(StoredCredentialText, ReadStrictly) {
    // A case either has a value in read and an empty refusal, or no value and the exact message
    // expected.
    struct Case {
        const char* text;
        std::optional<StoredCredential> read;
        const char* refusal;
    };
    const StoredCredential bare{"tok", std::nullopt, std::nullopt, std::nullopt};
    for (
        const Case& c : std::vector<Case>{
            {R"({"access_token":"tok"})", bare, ""},
            {R"({"access_token":"tok","refresh_token":null,"issuer":null,"client_id":null})", bare, ""},
            {R"({"client_id":"c","access_token":"tok","expires_at":5,"refresh_token":"r","issuer":"https://i"})",
             StoredCredential{"tok", "r", "https://i", "c"}, ""},
            {R"({"refresh_token":"r"})", std::nullopt, "missing field `access_token` at line 1 column 21"},
            {R"({"access_token":null})", std::nullopt,
             "invalid type: null, expected a string at line 1 column 20"},
            {R"({"access_token":"t","issuer":7})", std::nullopt,
             "invalid type: integer, expected a string at line 1 column 30"},
            {R"({"access_token":"a","access_token":"b"})", std::nullopt,
             "duplicate field `access_token` at line 1 column 34"},
            {R"({"access_token":"a","x":1,"x":2})", std::nullopt, "duplicate field at line 1 column 29"},
            // The refusals never quote what the entry holds: it holds tokens.
            {R"("sk-secret-token")", std::nullopt,
             "invalid type: string, expected struct StoredCredential at line 1 column 17"},
            {R"(["sk-secret-token"])", std::nullopt,
             "invalid type: sequence, expected struct StoredCredential at line 1 column 0"},
            {"sk-secret-token", std::nullopt, "expected value at line 1 column 1"},
        }) {
        auto got = read_stored_credential(c.text);
        if (c.read) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().message();
            EXPECT_EQ(*got, *c.read) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().message(), c.refusal) << c.text;
        }
    }
}

class StoredAccount : public testing::HomeTest {
protected:
    // Skipping returns from here with keyring_ and store_ still empty; the test body does not run
    // then, so nothing uses them.
    void SetUp() override {
        if (!KeyringStore::available())
            GTEST_SKIP() << "no Secret Service: run under scripts/test, which starts a keyring";
        keyring_.emplace();
        store_ = keyring_->store();
    }
    void put(std::string_view name, std::string_view value) { ASSERT_TRUE(store_->set(name, value)); }

    // Members are destroyed in reverse order: the store pointer goes first, then the keyring, and
    // the runtime last.
    async::Runtime rt_;
    std::optional<KeyringStore> keyring_;
    std::shared_ptr<secrets::SecretStore> store_;
};

TEST_F(StoredAccount, EntriesReadAsTheCredentialOfTheirKind) {
    // When both entries exist the credential wins, as the second case shows. An API key comes back
    // exactly as stored, surrounding blanks and newline included.
    struct Case {
        std::optional<std::string> credential, api_key;
        // Empty: nobody signed in.
        std::string token;
        bool api_kind;
        std::optional<std::string> issuer;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"access_token":"tok"})", std::nullopt, "tok", false, std::nullopt},
             {R"({"access_token":"tok","refresh_token":"r","issuer":"https://idp.test","client_id":"c"})",
              " sk-key\n", "tok", false, "https://idp.test"},
             {std::nullopt, " sk-key\n", " sk-key\n", true, std::nullopt},
             {std::nullopt, std::nullopt, "", false, std::nullopt},
         }) {
        // Clears what the previous case left. Removing an entry that is not there must succeed
        // too, as happens with the credential in the last case.
        ASSERT_TRUE(store_->remove("credential"));
        ASSERT_TRUE(store_->remove("api_key"));
        if (c.credential) put("credential", *c.credential);
        if (c.api_key) put("api_key", *c.api_key);
        auto read = read_account_credential(rt_, keyring_->store());
        ASSERT_TRUE(read) << read.error().message();
        // Nobody signed in is a successful read that holds a null pointer, which is distinct from
        // a failed read.
        if (c.token.empty()) {
            EXPECT_EQ(*read, nullptr);
            continue;
        }
        ASSERT_NE(*read, nullptr);
        auto& credential = **read;
        EXPECT_EQ(rt_.block_on(credential.current_key()), c.token);
        EXPECT_EQ(rt_.block_on(credential.is_api_key()), c.api_kind);
        EXPECT_EQ(credential.kind(), c.api_kind ? CredentialKind::ApiKey : CredentialKind::BrowserSignIn);
        EXPECT_EQ(rt_.block_on(credential.credential_issuer()), c.issuer);
    }
}

// A valid API key is present all along, yet a damaged credential must not quietly fall back to it.
TEST_F(StoredAccount, AnUnreadableCredentialIsAnErrorAndTheApiKeyIsNotRead) {
    put("api_key", "sk-key");
    for (const char* entry : {"not json", R"({"refresh_token":"r"})", R"("sk-bare-token")"}) {
        put("credential", entry);
        auto read = read_account_credential(rt_, store_);
        ASSERT_FALSE(read) << entry;
        EXPECT_EQ(read.error().kind(), CoreError::Kind::Secrets);
        const std::string shown = read.error().message();
        EXPECT_TRUE(shown.starts_with("secret store error: stored credential is unreadable: ")) << shown;
        // Both the API key and the bare token contain this prefix, so finding it would mean that
        // the message leaks one of them.
        EXPECT_EQ(shown.find("sk-"), std::string::npos) << shown;
    }
}

TEST_F(StoredAccount, AStoreThatCannotBeReadIsItsError) {
    put("credential", R"({"access_token":"tok"})");
    keyring_->break_file();
    auto read = read_account_credential(rt_, store_);
    // Mended before the check, so the keyring works again whatever the outcome.
    keyring_->mend();
    EXPECT_FALSE(read) << "a store that fails is no sign-out";
}

}  // namespace
}  // namespace trelvin::auth
