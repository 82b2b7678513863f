/*
 * Checks how a document is sealed into a file under a key kept by a holder, and what opening does
 * when the file, the key or the holder is not in order. The tests write with seal_file, inspect or
 * alter the raw bytes with slurp and spit, and open the result with open_sealed_file. A
 * MemoryBackend plays the keychain: its entries show which key is in use, and its recorded calls
 * show whether it was asked. The failure cases separate a damaged file, which is refused and stays
 * in place, from one whose key entry is gone, which is moved aside while a new key is made.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "secrets/sealed_file.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "util/base64.hpp"

namespace trelvin::secrets {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// Replaces the whole file. The directory must exist, since ofstream does not create it. The
// temporary stream closes at the end of the statement, so the bytes can be read back at once.
void spit(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Sealed : public testing::HomeTest {
protected:
    fs::path dir() const { return home_.root() / "store"; }
    fs::path file() const { return dir() / "connections.enc"; }
    std::string opened(const fs::path& path) {
        auto r = open_sealed_file(holder_, path, "k");
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r && r->has_value());
        return r && *r ? **r : "<none>";
    }
    // "<opened>" stands for a result without an error, which includes a missing file.
    std::string failure(const fs::path& path) {
        auto r = open_sealed_file(holder_, path, "k");
        return r ? "<opened>" : r.error().message();
    }
    MemoryBackend holder_;
};

TEST_F(Sealed, SealsToTheDocumentedLayoutWithOneKeyMadeOnFirstUse) {
    ASSERT_TRUE(seal_file(holder_, file(), "k", ""));
    // The key is looked up first and made only because the lookup found nothing.
    EXPECT_EQ(holder_.take_calls(), (std::vector<std::string>{"get k", "set k"}));
    const std::string key_text = holder_.entries().at("k");
    // 32 bytes are ten groups of three and two left over, so base64 needs 11 groups of four
    // characters, 44 in all, the last being "=".
    EXPECT_EQ(key_text.size(), 44u);
    EXPECT_EQ(util::base64_decode(key_text)->size(), 32u);

    const std::string empty = slurp(file());
    // One version byte, 24 nonce bytes, no ciphertext and a 16-byte tag make 41.
    EXPECT_EQ(empty.size(), 41u);
    EXPECT_EQ(empty[0], '\x01');
    EXPECT_EQ(opened(file()), "");  // an empty document, not "nothing"

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
    // A temporary file left behind by the write would show up here as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"connections.enc"});

    ASSERT_TRUE(seal_file(holder_, file(), "k", "same text"));
    const std::string first = slurp(file());
    ASSERT_TRUE(seal_file(holder_, file(), "k", "same text"));
    EXPECT_NE(slurp(file()), first);  // fresh nonce every write
    // The earlier bytes open under another file name too, so the name is not part of what is
    // sealed.
    spit(dir() / "first", first);
    EXPECT_EQ(opened(dir() / "first"), "same text");
    EXPECT_EQ(opened(file()), "same text");
    EXPECT_EQ(holder_.entries().at("k"), key_text);
}

// An independent reading of the format: HChaCha20 of the key and the first
// 16 nonce bytes gives the subkey; ChaCha20-Poly1305 (RFC 8439) under it,
// with four zero bytes and the last 8 nonce bytes as nonce, opens the body.
TEST_F(Sealed, FileOpensWithTheXChaChaConstructionOfRfc8439) {
    // ChaCha20 works in blocks of 64 bytes; a shorter text would not show whether the block
    // counter advances as the standard demands.
    const std::string plain =
        "{\"prod\":{\"driver\":\"postgres\"}} and more than one block of text, "
        "so that the counter moves past the first keystream block";
    ASSERT_TRUE(seal_file(holder_, file(), "k", plain));
    const std::string bytes = slurp(file());
    const std::string key = *util::base64_decode(holder_.entries().at("k"));
    ASSERT_EQ(bytes.size(), plain.size() + 41);

    unsigned char subkey[32];
    // The nonce starts at offset 1, after the version byte. The null constant selects the standard
    // ChaCha20 one.
    crypto_core_hchacha20(subkey, reinterpret_cast<const unsigned char*>(bytes.data() + 1),
                          reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    unsigned char nonce[12] = {};
    // Nonce bytes 16 to 23 sit at file offsets 17 to 24 and fill positions 4 to 11; the first four
    // stay zero.
    std::memcpy(nonce + 4, bytes.data() + 1 + 16, 8);

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, subkey, nonce), 1);
    std::string out(plain.size(), '\0');
    int len = 0;
    // The ciphertext starts at offset 25 (1 + 24) and is as long as the plaintext. No associated
    // data is supplied, so a format that bound some would fail at the tag check.
    ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                                reinterpret_cast<const unsigned char*>(bytes.data() + 25),
                                static_cast<int>(plain.size())),
              1);
    std::string tag = bytes.substr(bytes.size() - 16);
    // The tag must be set before the final call, which compares it and returns 1 only on a match.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()), 1);
    int final_len = 0;
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &final_len), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(out, plain);
}

TEST_F(Sealed, MissingFileIsNothingAndMakesNoKey) {
    auto r = open_sealed_file(holder_, file(), "k");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->has_value());
    // The file is looked for before the holder is asked; otherwise a mere read would leave a key
    // behind.
    EXPECT_TRUE(holder_.take_calls().empty());
}

// One way to spoil a sealed file. apply edits the bytes in place, and name becomes part of the
// test's name.
struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    const char* text;  // after "config error: <path>"
};

const char* const kUndecryptable =
    " could not be decrypted \u2014 it is corrupt, or it belongs to another machine";

class DamagedFile : public Sealed, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFile, IsRefusedAndKeptAsItIs) {
    ASSERT_TRUE(seal_file(holder_, file(), "k", "the connections"));
    std::string bytes = slurp(file());
    GetParam().apply(bytes);
    spit(file(), bytes);
    const auto key = holder_.entries();

    EXPECT_EQ(failure(file()), "config error: " + file().string() + GetParam().text);
    EXPECT_EQ(slurp(file()), bytes);
    EXPECT_EQ(holder_.entries(), key);
    // The key entry still exists, so damage is reported and the file stays where it is; moving
    // aside is for a lost key.
    EXPECT_FALSE(fs::exists(path_with_suffix(file(), "unreadable")));
}

// "the connections" is 15 bytes, so the intact file has 25 + 15 + 16 = 56. Offset 1 is the first
// nonce byte and offset 25 the first ciphertext byte. A file of 24 bytes lacks part of its header
// and is truncated; from 25 on the header is whole, so too little room for the tag counts as
// undecryptable: 40 bytes leave 15 where 16 are needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(
        Damage{"Nonce", [](std::string& b) { b[1] ^= 1; }, kUndecryptable},
        Damage{"Ciphertext", [](std::string& b) { b[25] ^= 0x80; }, kUndecryptable},
        Damage{"Tag", [](std::string& b) { b.back() ^= 1; }, kUndecryptable},
        Damage{"NoRoomForTag", [](std::string& b) { b.resize(25); }, kUndecryptable},
        Damage{"FortyBytes", [](std::string& b) { b.resize(40); }, kUndecryptable},
        Damage{"Version2", [](std::string& b) { b[0] = 2; }, " was written by a newer version of Trelvin"},
        Damage{"Version0", [](std::string& b) { b[0] = 0; }, " was written by a newer version of Trelvin"},
        Damage{"OneByte", [](std::string& b) { b.resize(1); }, " is truncated"},
        Damage{"HeaderCut", [](std::string& b) { b.resize(24); }, " is truncated"},
        // Never written by a whole, flushed write: damage, not "no store yet".
        Damage{"Empty", [](std::string& b) { b.clear(); }, " is truncated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sealed, NewerVersionIsRefusedWithoutTouchingTheKeyEntry) {
    fs::create_directories(dir());
    // At 61 bytes the file is long enough for header and tag, so the version byte is what gets it
    // refused, before the holder is asked.
    spit(file(), std::string("\x02") + std::string(60, 'x'));
    EXPECT_EQ(failure(file()),
              "config error: " + file().string() + " was written by a newer version of Trelvin");
    EXPECT_TRUE(holder_.take_calls().empty());
}

TEST_F(Sealed, FileUnderALostKeyIsMovedAsideOnceAndTheNewKeyStays) {
    ASSERT_TRUE(seal_file(holder_, file(), "k", "old secrets"));
    const std::string bytes = slurp(file());
    const std::string old_key = holder_.entries().at("k");
    const fs::path aside = path_with_suffix(file(), "unreadable");
    EXPECT_EQ(aside, dir() / "connections.enc.unreadable");
    // Occupies the target name, to show that the move replaces an earlier file there.
    spit(aside, "an earlier casualty");
    holder_.erase("k");

    ::testing::internal::CaptureStderr();
    auto r = open_sealed_file(holder_, file(), "k");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(err, "note: " + file().string() +
                       " was written under a key this keychain no longer holds; moved aside to " +
                       aside.string() + ".\n");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(slurp(aside), bytes);
    // Opening has already stored the new key, although nothing has been sealed under it yet.
    const std::string new_key = holder_.entries().at("k");
    EXPECT_NE(new_key, old_key);

    ::testing::internal::CaptureStderr();
    // The file is gone from its place by now, so this open finds nothing to move and prints no
    // note.
    r = open_sealed_file(holder_, file(), "k");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());

    ASSERT_TRUE(seal_file(holder_, file(), "k", "fresh"));
    EXPECT_EQ(opened(file()), "fresh");
    EXPECT_EQ(holder_.entries().at("k"), new_key);
}

TEST_F(Sealed, LostKeyFileThatCannotBeMovedAsideIsKept) {
    ASSERT_TRUE(seal_file(holder_, file(), "k", "old secrets"));
    const std::string bytes = slurp(file());
    // A file cannot be renamed onto a directory, so this makes the move fail.
    fs::create_directories(path_with_suffix(file(), "unreadable") / "occupied");
    holder_.erase("k");

    auto r = open_sealed_file(holder_, file(), "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(slurp(file()), bytes);
}

struct KeyText {
    const char* name;
    std::string text;
    const char* error;  // the message, or its start when it ends in ": "; empty: accepted
};

class StoredKeyText : public Sealed, public ::testing::WithParamInterface<KeyText> {};

TEST_P(StoredKeyText, IsCheckedBeforeUse) {
    holder_.put("k", GetParam().text);
    auto sealed = seal_file(holder_, file(), "k", "x");
    if (std::string(GetParam().error).empty()) {
        ASSERT_TRUE(sealed) << sealed.error().message();
        EXPECT_EQ(opened(file()), "x");
        return;
    }
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().kind(), CoreError::Kind::Secrets);
    const std::string_view expected = GetParam().error;
    const std::string message = sealed.error().message();
    // The decoder's wording is left open, but some description must follow the prefix, hence the
    // length check.
    if (expected.ends_with(": ")) {  // followed by the decoder's description
        EXPECT_TRUE(message.starts_with(expected)) << message;
        EXPECT_GT(message.size(), expected.size());
    } else {
        EXPECT_EQ(message, expected);
    }
    // The key is checked before the file is written, so a bad key leaves no file.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(holder_.entries().at("k"), GetParam().text);  // never replaced
}

const std::string kZeroKey = std::string(43, 'A') + "=";

// In StrayBit the last group is "AAB=": three characters carry 18 bits for two bytes, and B sets
// one of the two spare bits that must be zero. 31 and 33 bytes both encode to 44 characters, just
// like 32, so the length has to be checked after decoding.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredKeyText,
    ::testing::Values(
        KeyText{"TrailingLineEnd", kZeroKey + "\n", ""}, KeyText{"SpacesAround", "  " + kZeroKey + " \t", ""},
        KeyText{"NoPadding", std::string(43, 'A'), "secret store error: the connections key is unreadable: "},
        KeyText{"StrayBit",
                std::string(42, 'A') + "B=", "secret store error: the connections key is unreadable: "},
        KeyText{"NotBase64", "not a key!", "secret store error: the connections key is unreadable: "},
        KeyText{"ThirtyOneBytes", util::base64_encode(std::string(31, 'k')),
                "secret store error: the connections key is the wrong length"},
        KeyText{"ThirtyThreeBytes", util::base64_encode(std::string(33, 'k')),
                "secret store error: the connections key is the wrong length"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sealed, HolderFailuresPassThroughAndNothingIsWritten) {
    const CoreError refused =
        CoreError::secrets("opening the keychain: no login keychain was found for this user");
    holder_.fail_with(refused);
    auto sealed = seal_file(holder_, file(), "k", "x");
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), refused);
    EXPECT_FALSE(fs::exists(file()));

    // Lifts the failure so that a file can be sealed; the second half then checks that opening
    // treats a refusing holder as an error and not as a lost key.
    holder_.fail_with(std::nullopt);
    ASSERT_TRUE(seal_file(holder_, file(), "k", "x"));
    const std::string bytes = slurp(file());
    holder_.fail_with(refused);
    auto r = open_sealed_file(holder_, file(), "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refused);
    EXPECT_EQ(slurp(file()), bytes);
}

TEST_F(Sealed, ConcurrentFirstUsesShareOneKey) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and nothing is reallocated.
    // The initial error exposes a thread that stored no result.
    std::vector<Result<SealedKey>> keys(8, std::unexpected(CoreError::config("not run")));
    // i is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { keys[i] = sealed_file_key(holder_, "k"); });
    for (auto& t : threads) t.join();
    int created = 0;
    for (const auto& k : keys) {
        ASSERT_TRUE(k);
        EXPECT_EQ(k->bytes, keys[0]->bytes);
        created += k->created ? 1 : 0;
    }
    EXPECT_EQ(created, 1);
    auto calls = holder_.take_calls();
    // The number of gets is left open; what counts is that one thread stored a key and the others
    // took it over.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "set k"), 1);
}

}  // namespace
}  // namespace trelvin::secrets
