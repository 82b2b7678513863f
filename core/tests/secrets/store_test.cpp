/*
 * Exercises a secret store that keeps its entries in one sealed file, with an in-memory keyring
 * behind it. The tests change and read secrets through the store, then check the outcome from two
 * other sides: the file, unsealed separately, and the keyring's entries and call log. Reading that
 * log also empties it, so several tests drain it just before the step whose keyring traffic they
 * want to see. Others damage, reseal or replace the file directly, to show when the store must
 * read it again and when it must refuse. The last tests cover the awaitable wrappers and the
 * wording of keychain errors.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "error/try.hpp"
#include "secrets/async.hpp"
#include "secrets/keychain.hpp"
#include "secrets/sealed_file.hpp"
#include "secrets/secret_map.hpp"
#include "secrets/secret_store.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "util/notices.hpp"

namespace trelvin::secrets {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// A store over a keyring kept in memory; `keyring` stays usable after the
// store took ownership of it.
class Store : public testing::HomeTest {
protected:
    Store() {
        auto inner = std::make_unique<MemoryBackend>();
        // The pointer must be taken before the move below, which leaves `inner` null. The backend
        // object itself stays where it is.
        keyring = inner.get();
        store = std::make_unique<SecretStore>(std::move(inner));
    }
    // What secrets.enc holds, opened with the keyring's master.key.
    std::string plaintext() {
        // The result has two layers: `r` fails on an error, while `*r` can succeed and still hold
        // no value. Both are checked, and the fallback text lets the caller's comparison fail
        // instead of dereferencing nothing.
        auto r = open_sealed_file(*keyring, secrets_file(), "master.key");
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : "<none>";
    }
    // An error also comes back as nullopt, but only after failing the test, so a caller that
    // expects nullopt cannot mistake an error for an absent entry.
    std::optional<std::string> get(std::string_view name) {
        auto r = store->get(name);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::nullopt;
    }

    // Borrowed: the backend belongs to `store` and lives only as long as it does.
    MemoryBackend* keyring;
    std::unique_ptr<SecretStore> store;
};

TEST_F(Store, EntriesLiveInTheFileAndTheKeyringHoldsOnlyMasterKey) {
    // Looking up a name in an empty store must have no side effects: neither a file nor a master
    // key may appear.
    EXPECT_EQ(get("credential"), std::nullopt);
    EXPECT_FALSE(fs::exists(secrets_file()));
    EXPECT_TRUE(keyring->entries().empty());

    ASSERT_TRUE(store->set("b", "y"));
    ASSERT_TRUE(store->set("a", "x\n\"quoted\""));
    ASSERT_TRUE(store->set("empty", ""));
    // The names were set in the order b, a, empty, but are written sorted and without spaces, so
    // the text can be compared exactly. The newline and the quotes come out as JSON escapes.
    EXPECT_EQ(plaintext(), R"({"a":"x\n\"quoted\"","b":"y","empty":""})");
    auto keys = keyring->entries();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->first, "master.key");

    keyring->take_calls();
    EXPECT_EQ(get("a"), "x\n\"quoted\"");
    // An empty value is still a value: this compares with an optional holding "", which differs
    // from nullopt.
    EXPECT_EQ(get("empty"), std::string());
    EXPECT_TRUE(keyring->take_calls().empty());  // cached, and found in the file
}

TEST_F(Store, KeyringOnlyEntryMovesIntoTheFile) {
    // Written straight to the keyring, past the store, so the file knows nothing of this name. The
    // first get has to fall back to the keyring, copy the value into the file and drop the
    // keyring's entry.
    keyring->put("github_token", "{\"token\":\"gho_1\"}");
    EXPECT_EQ(get("github_token"), "{\"token\":\"gho_1\"}");
    // The value is itself JSON text, so its quotes are escaped once more inside the file.
    EXPECT_EQ(plaintext(), R"({"github_token":"{\"token\":\"gho_1\"}"})");
    EXPECT_EQ(keyring->entries().count("github_token"), 0u);

    keyring->take_calls();
    EXPECT_EQ(get("github_token"), "{\"token\":\"gho_1\"}");
    // Once moved, the entry is served without a single keyring call, not even for master.key.
    EXPECT_TRUE(keyring->take_calls().empty());
}

TEST_F(Store, FailedCopyGivesTheErrorAndNotTheValue) {
    keyring->put("api_key", "sk-1");
    // A damaged file cannot take the copy.
    fs::create_directories(secrets_file().parent_path());
    // The hex escape ends at `s`, which is no hex digit, so six bytes are written: 0x01 and
    // "short". The temporary stream closes at the end of this statement, so the bytes are on disk
    // before the store looks.
    std::ofstream(secrets_file(), std::ios::binary) << "\x01short";
    auto r = store->get("api_key");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "config error: " + secrets_file().string() + " is truncated");
    // The keyring entry may go only after the file holds the copy. Dropped earlier, the failed
    // save would have lost the only copy.
    EXPECT_EQ(keyring->entries().at("api_key"), "sk-1");
}

TEST_F(Store, RemoveWritesTheFileAndThenTheKeyring) {
    // Removing an unknown name succeeds, and it still leaves a file holding an empty object.
    ASSERT_TRUE(store->remove("nowhere"));
    EXPECT_EQ(plaintext(), "{}");

    ASSERT_TRUE(store->set("ssh.password.db1", "pw"));
    // Gives the name a second, older value in the keyring. Were only the file's entry removed, the
    // next get would fall back to this one and bring "older pw" back.
    keyring->put("ssh.password.db1", "older pw");
    ASSERT_TRUE(store->remove("ssh.password.db1"));
    EXPECT_EQ(plaintext(), "{}");
    EXPECT_EQ(keyring->entries().count("ssh.password.db1"), 0u);
    EXPECT_EQ(get("ssh.password.db1"), std::nullopt);
}

TEST_F(Store, RemoveThatCannotSaveLeavesTheKeyringAlone) {
    ASSERT_TRUE(store->set("x", "1"));
    keyring->put("x", "legacy");
    std::string sealed = slurp(secrets_file());
    // Changing the first byte alone is enough to make the store refuse the file; its length and
    // the other bytes stay the same.
    sealed[0] = 7;
    std::ofstream(secrets_file(), std::ios::binary | std::ios::trunc) << sealed;
    ASSERT_FALSE(store->remove("x"));
    // Because the file is saved first, a failed save leaves the keyring's entry untouched instead
    // of a removal half done.
    EXPECT_EQ(keyring->entries().at("x"), "legacy");
}

TEST_F(Store, MasterKeyNeverPassesThroughTheStore) {
    ASSERT_TRUE(store->set("a", "1"));
    const std::string master = keyring->entries().at("master.key");
    // Both calls run while the list is built, before the loop body checks either result.
    for (auto r : {store->set("master.key", "x"), store->remove("master.key")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "secret store error: master.key is kept in the system keyring only");
    }
    // Reading is refused as an error, not answered with an empty optional, although the keyring
    // does hold the key.
    EXPECT_FALSE(store->get("master.key"));
    EXPECT_EQ(keyring->entries().at("master.key"), master);
    EXPECT_EQ(plaintext(), R"({"a":"1"})");
}

TEST_F(Store, FileRewrittenElsewhereIsReadAgain) {
    ASSERT_TRUE(store->set("a", "1"));
    EXPECT_EQ(get("a"), "1");
    // Another process replaces the file; same size, and possibly the same
    // modification time: the new inode tells.
    ASSERT_TRUE(seal_file(*keyring, secrets_file(), "master.key", R"({"a":"2"})"));
    EXPECT_EQ(get("a"), "2");

    // Unchanged: not decrypted again, so a master.key gone from the keyring
    // goes unnoticed until the file changes.
    keyring->erase("master.key");
    EXPECT_EQ(get("a"), "2");
}

TEST_F(Store, PlaintextThatIsNotAnObjectOfStringsIsRefusedAndTheCacheKept) {
    ASSERT_TRUE(store->set("a", "1"));
    EXPECT_EQ(get("a"), "1");
    ASSERT_TRUE(seal_file(*keyring, secrets_file(), "master.key", "{\"a\": \"1\",\n \"n\": 5}"));
    auto r = store->get("a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "secret store error: the stored secrets are unreadable: invalid type: integer `5`, expected a "
              "string at line 2 column 7");
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Secrets);

    // A good file is accepted again after the refusal. Whitespace around the object is allowed,
    // and of a repeated name the last value counts.
    ASSERT_TRUE(seal_file(*keyring, secrets_file(), "master.key", " {\"a\":\"1\",\"a\":\"later\"}\n"));
    EXPECT_EQ(get("a"), "later");
}

TEST_F(Store, ConcurrentChangesLoseNothingAndMakeOneMasterKey) {
    std::vector<std::thread> threads;
    // `t` is captured by value, since the loop goes on changing it while the threads run. The rest
    // is captured by reference, which the joins below allow.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string name = fmt::format("t{}.{}", t, i);
                EXPECT_TRUE(store->set(name, name));
                // Holds for i = 0, 3, 6 and 9, so each thread also makes four removals of names
                // that were never set, mixed in with the sets of the other threads.
                if (i % 3 == 0) {
                    EXPECT_TRUE(store->remove(name + ".gone"));
                }
            }
        });
    for (auto& th : threads) th.join();
    auto calls = keyring->take_calls();
    // Two threads that both found no key could each make one, and a file sealed under the first
    // could not be opened with the second.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "set master.key"), 1);
    // Reads back all 80 names (8 threads, 10 each). A change saved from an outdated copy of the
    // entries would show up here as a missing name.
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 10; ++i) {
            const std::string name = fmt::format("t{}.{}", t, i);
            EXPECT_EQ(get(name), name);
        }
}

TEST_F(Store, WarmingReadsTheKnownNamesInOrderAndSavesTheFile) {
    keyring->put("github_token", "gh");
    keyring->put("ssh.password.db1", "pw1");
    keyring->put("anthropic_key", "retired");
    // The blanks around db1 are there to be trimmed: the name asked for below is
    // `ssh.password.db1`.
    const std::vector<std::string> hosts = {"  db1 ", "db2"};
    const std::vector<std::string> extra = {"phone.push-vapid"};
    warm_secret_store(*store, hosts, extra);

    std::vector<std::string> gets;
    // Keeps only the lookups of entries and cuts off the four characters of "get ". Lookups of
    // master.key belong to sealing the file and would disturb the order.
    for (const auto& c : keyring->take_calls())
        if (c.starts_with("get ") && c != "get master.key") gets.push_back(c.substr(4));
    // Fixed names come first, then one name per host, then the extra names, and the retired name
    // last. Names with no entry, such as `ssh.password.db2`, are asked for as well.
    EXPECT_EQ(gets, (std::vector<std::string>{"credential", "api_key", "github_token", "connections.key",
                                              "ssh.password.db1", "ssh.password.db2", "phone.push-vapid",
                                              "anthropic_key"}));
    // The retired value is deleted from the keyring without being copied into the file.
    EXPECT_EQ(plaintext(), R"({"github_token":"gh","ssh.password.db1":"pw1"})");
    EXPECT_EQ(keyring->entries().count("anthropic_key"), 0u);
}

// A start with nothing to move and nothing to retire writes nothing: no
// secrets.enc, and no master.key for the keyring to make a collection for.
TEST_F(Store, WarmingAnEmptyKeyringWritesNothing) {
    warm_secret_store(*store, {}, {});
    EXPECT_FALSE(fs::exists(secrets_file()));
    for (const auto& c : keyring->take_calls()) EXPECT_TRUE(c.starts_with("get ")) << c;
    EXPECT_TRUE(keyring->entries().empty());
}

TEST_F(Store, TheRetiredEntryIsRemovedFromTheFileWhereItIs) {
    ASSERT_TRUE(store->set("anthropic_key", "retired"));
    ASSERT_TRUE(store->set("credential", "c"));
    (void)keyring->take_calls();
    warm_secret_store(*store, {}, {});
    EXPECT_EQ(plaintext(), R"({"credential":"c"})");
    // Rewriting the file must reuse the existing master.key; a new one would show up as a "set "
    // call.
    for (const auto& c : keyring->take_calls()) EXPECT_FALSE(c.starts_with("set ")) << c;
}

// A keyring that cannot take master.key leaves the key in secrets.key
// beside the file, said once; a later run finds the key there, whether the
// keyring answers then or not, and never asks it for master.key.
TEST_F(Store, AKeyringThatCannotTakeTheKeyLeavesItInAFileOfOurOwn) {
    const CoreError unreachable = keychain_error("storing the credential", kKeyringUnreachable);
    const CoreError no_collection = keychain_error("storing the credential", kKeyringCannotStore);
    for (const CoreError& failure : {unreachable, no_collection}) {
        SCOPED_TRACE(failure.message());
        // Declared inside the loop, so that each pass has its own home and does not find the key
        // file of the pass before.
        testing::TestHome home;
        util::clear_person_notices();
        auto inner = std::make_unique<MemoryBackend>();
        MemoryBackend* keys = inner.get();
        SecretStore s(std::move(inner));
        if (&failure == &unreachable)
            keys->fail_with(failure);
        else
            keys->fail_sets_with(failure);

        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(s.set("warehouse", "pw1"));
        ASSERT_TRUE(s.set("orders", "pw2"));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(said.starts_with("warning: the system keyring could not keep the key of ")) << said;
        // Two sets but one line of output: the second finds the key already in place and has
        // nothing to report.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        ASSERT_EQ(util::person_notices().size(), 1u);
        EXPECT_EQ(util::person_notices()[0].path, secrets_key_file().string());
        // Exactly owner read and write: any group, other or execute bit would break the equality.
        EXPECT_EQ(fs::status(secrets_key_file()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(keys->entries().empty());
        // Nothing was stored elsewhere since: a name the file lacks is none.
        auto absent = s.get("connections.key");
        ASSERT_TRUE(absent) << absent.error().message();
        EXPECT_EQ(*absent, std::nullopt);

        // The next run, with a keyring that answers.
        fs::last_write_time(secrets_file(), fs::last_write_time(secrets_file()) - std::chrono::hours(1));
        auto answering = std::make_unique<MemoryBackend>();
        MemoryBackend* later = answering.get();
        SecretStore next(std::move(answering));
        auto got = next.get("warehouse");
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, "pw1");
        ASSERT_TRUE(next.set("orders", "pw3"));
        // The suffix covers reading and writing alike, whatever verb stands in front of the key's
        // name.
        for (const auto& c : later->take_calls()) EXPECT_FALSE(c.ends_with("master.key")) << c;
        // A keyring that answers again does not get the key moved into it; the key file stays in
        // use.
        EXPECT_TRUE(later->entries().empty());
    }
    // Notices outlive a single store, so those of the last pass are cleared before other tests
    // run.
    util::clear_person_notices();
}

// A file sealed under the keyring's key is never sealed over under a new
// one: while the keyring is out of reach, changes fail and the file stays.
TEST_F(Store, AFileSealedUnderTheKeyringsKeyIsNotSealedOverWhileItIsOutOfReach) {
    ASSERT_TRUE(store->set("credential", "c"));
    const std::string sealed = slurp(secrets_file());
    // Only the modification time changes, not the bytes, so `sealed` is still what the file must
    // hold at the end.
    fs::last_write_time(secrets_file(), fs::last_write_time(secrets_file()) - std::chrono::hours(1));
    keyring->fail_with(keychain_error("reading the stored credential", kKeyringUnreachable));
    EXPECT_FALSE(store->set("orders", "pw"));
    EXPECT_EQ(slurp(secrets_file()), sealed);
    // A key file made here would hold a key that the existing file was not sealed under.
    EXPECT_FALSE(fs::exists(secrets_key_file()));
}

// Each read would wait out the keyring's bound: the first that cannot
// reach it is the last. Any other failure lets the next name be read.
TEST_F(Store, WarmingStopsAtAKeyringThatCannotBeReached) {
    keyring->fail_with(keychain_error("opening the keychain", kKeyringUnreachable));
    warm_secret_store(*store, std::vector<std::string>{"db1"}, {});
    EXPECT_EQ(keyring->take_calls(), std::vector<std::string>{"get credential"});

    keyring->fail_with(CoreError::secrets("reading the stored credential: denied"));
    warm_secret_store(*store, std::vector<std::string>{"db1"}, {});
    // Four fixed names, one host, no extra names and the retired name: 4 + 1 + 0 + 1 = 6 lookups,
    // each made although the one before it failed.
    EXPECT_EQ(keyring->take_calls().size(), 6u);
}

TEST_F(Store, AsyncCallsRunOnTheBlockingPool) {
    async::Runtime rt;
    // Takes the store out of the fixture, so `store` is null from here on and the fixture's `get`
    // must not be used in this test.
    std::shared_ptr<SecretBackend> shared(std::move(store));
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable that outlives the block_on call below.
    auto task = [&]() -> boost::asio::awaitable<Result<std::optional<std::string>>> {
        auto set = co_await set_async(rt, shared, "credential", "{}");
        CO_TRY_VOID(std::move(set));
        co_return co_await get_async(rt, shared, "credential");
    };
    auto r = rt.block_on(task());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "{}");
    EXPECT_TRUE(rt.block_on(remove_async(rt, shared, "credential")));
    auto gone = rt.block_on(get_async(rt, shared, "credential"));
    ASSERT_TRUE(gone);
    // A missing name is a success with an empty optional, through the async call as well.
    EXPECT_EQ(*gone, std::nullopt);
}

// One case: `description` is the system's own text and `message` is what the user should read
// after the fixed prefix. `name` becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct Described {
    const char* name;
    const char* description;
    const char* message;
};

class KeychainErrorText : public ::testing::TestWithParam<Described> {};

TEST_P(KeychainErrorText, ChosenFromTheDescription) {
    // The caller's words for the operation are kept as given; only the part after them depends on
    // the description.
    EXPECT_EQ(keychain_error("removing the credential", GetParam().description).message(),
              std::string("secret store error: removing the credential: ") + GetParam().message);
}

// Two different texts about a missing keychain lead to the same message. "No such file or
// directory" shares the words "No such" with one of them but must pass through unchanged, so
// matching on those words alone would be too broad.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeychainErrorText,
    ::testing::Values(
        Described{"NoSuchKeychain", "The specified keychain (No such keychain) is gone",
                  "no login keychain was found for this user"},
        Described{"NotFound", "the login keyring could not be found",
                  "no login keychain was found for this user"},
        Described{"Other", "Could not connect: No such file or directory",
                  "Could not connect: No such file or directory"},
        Described{"Refused", "User interaction is not allowed.",
                  "macOS refused without showing its approval dialog. This usually means the app was "
                  "started from a context that has no desktop session \u2014 a background process, an "
                  "SSH connection, or a CI job. Launch it from Terminal or Finder in your own "
                  "session. If your keychain is locked, unlock it first: security unlock-keychain"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trelvin::secrets
