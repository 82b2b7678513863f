// Signatures made by the real minisign program verify; changed files, other
// keys and changed trusted comments are refused.
#include "platform/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"
#include "util/base64.hpp"

namespace {

using namespace trelvin::desktop;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// Runs minisign with these arguments in `dir`; fails the test when it fails.
void minisign(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    trelvin::testing::ChildOptions options;
    // The arguments name their files relative to this directory, so keys and signatures land in
    // the test's own temporary directory.
    options.cwd = dir;
    auto run = trelvin::testing::run_child("/usr/bin/minisign", args, options);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        // -G makes a key pair and -W leaves the secret key without a password, so the program has
        // nothing to ask for. A fatal failure in a helper ends just the helper, hence the wrapper
        // that stops SetUp too.
        ASSERT_NO_FATAL_FAILURE(minisign(dir(), {"-G", "-W", "-p", "key.pub", "-s", "key.sec"}));
        ASSERT_NO_FATAL_FAILURE(minisign(dir(), {"-G", "-W", "-p", "other.pub", "-s", "other.sec"}));
        spit(dir() / "release.bin", release);
    }

    const std::filesystem::path& dir() const { return tmp_.path(); }

    // The signature file minisign writes for release.bin.
    std::string sign(const std::string& secret, std::vector<std::string> extra = {}) {
        // -x fixes the name of the signature file, so each call replaces the signature before it;
        // the returned text is what a test keeps.
        std::vector<std::string> args = {"-S", "-W",          "-s", secret,
                                         "-m", "release.bin", "-x", "release.minisig"};
        args.insert(args.end(), extra.begin(), extra.end());
        minisign(dir(), args);
        return slurp(dir() / "release.minisig");
    }

    MinisignKey key(const std::string& file) {
        auto parsed = parse_minisign_key(slurp(dir() / file));
        // A helper that returns a value cannot use ASSERT, which needs a void function. It marks
        // the test as failed and goes on with an empty key.
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed.value_or(MinisignKey{});
    }

    std::expected<void, std::string> verify(const std::string& sig_text, const std::string& message,
                                            const std::string& key_file = "key.pub") {
        auto sig = parse_minisign_signature(sig_text);
        // The prefix keeps a parse error apart from a verification error, so a test that expects
        // an exact verification message also proves that the signature was parsed.
        if (!sig) return std::unexpected("parse: " + sig.error());
        return verify_minisign(key(key_file), *sig, message);
    }

    // The length is given because the content holds a zero byte: 11 characters, the zero, 10 more
    // and a newline make 23. Without it the string would end after "an AppImage".
    const std::string release = std::string("an AppImage\0with bytes\n", 23);
    trelvin::testing::TempDir tmp_;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesOfTheFileVerify) {
    // The first list element spells out its type because the loop deduces the list's type from it;
    // bare inner braces would give it nothing to deduce from. The runs are the default form, a
    // given trusted comment, and -l for the legacy form that signs the file without hashing it
    // first.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-t", "timestamp:1 file:release.bin"}, {"-l"}}) {
        const std::string sig = sign("key.sec", extra);
        const bool legacy = !extra.empty() && extra[0] == "-l";
        EXPECT_EQ(parse_minisign_signature(sig)->prehashed, !legacy);
        auto good = verify(sig, release);
        EXPECT_TRUE(good) << good.error() << " with " << (extra.empty() ? "" : extra[0]);
    }
}

TEST_F(Minisign, KeyIdReadsAsMinisignPrintsIt) {
    const std::string file = slurp(dir() / "key.pub");
    const std::string comment = file.substr(0, file.find('\n'));
    EXPECT_EQ("untrusted comment: minisign public key " + minisign_key_id_text(key("key.pub").key_id),
              comment);
    // The comment line may be left out.
    auto bare = parse_minisign_key(file.substr(file.find('\n') + 1));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->key, key("key.pub").key);
}

TEST(MinisignKeyIdText, PrintsTheNumberWithoutLeadingZeros) {
    // Little-endian bytes of 0x048DC47B6913254B.
    const MinisignKeyId id{0x4B, 0x25, 0x13, 0x69, 0x7B, 0xC4, 0x8D, 0x04};
    // Written out in full the number has 16 digits, 048DC47B6913254B, and the one leading zero is
    // dropped. In the second case the lone 0x01 is the lowest byte, so the number is 1.
    EXPECT_EQ(minisign_key_id_text(id), "48DC47B6913254B");
    EXPECT_EQ(minisign_key_id_text(MinisignKeyId{0x01}), "1");
}

TEST_F(Minisign, ChangedFilesOtherKeysAndChangedCommentsAreRefused) {
    for (bool legacy : {false, true}) {
        const std::string sig =
            sign("key.sec", legacy ? std::vector<std::string>{"-l"} : std::vector<std::string>{});
        std::string tampered = release;
        // Flipping the lowest bit turns the "A" into "@" and keeps the length; the check after it
        // changes the length instead.
        tampered[3] ^= 1;
        EXPECT_EQ(verify(sig, tampered),
                  std::unexpected(std::string("the signature does not match the file")));
        EXPECT_EQ(verify(sig, release + "x"),
                  std::unexpected(std::string("the signature does not match the file")));

        // The key ids are compared before the signature, so a wrong key is reported by both ids
        // and not as a changed file.
        const std::string expected_other =
            "the signature was made with key " + minisign_key_id_text(key("key.pub").key_id) +
            ", not with the trusted key " + minisign_key_id_text(key("other.pub").key_id);
        EXPECT_EQ(verify(sig, release, "other.pub"), std::unexpected(expected_other));

        // The same key id on another key: the signature itself must fail.
        MinisignKey impostor = key("other.pub");
        impostor.key_id = key("key.pub").key_id;
        EXPECT_EQ(verify_minisign(impostor, *parse_minisign_signature(sig), release),
                  std::unexpected(std::string("the signature does not match the file")));

        std::string changed_comment = sig;
        // The searched text is 18 characters long, so the insert lands on the first character of
        // the comment. The leading newline keeps the search off the "untrusted comment" line. The
        // file's own signature still fits, so the error must come from the second signature, which
        // covers the comment.
        const auto at = changed_comment.find("\ntrusted comment: ") + 18;
        changed_comment.insert(at, "x");
        EXPECT_EQ(verify(changed_comment, release),
                  std::unexpected(std::string("the trusted comment's signature does not verify")));
    }
}

TEST_F(Minisign, MalformedFilesAreRefusedWithAReason) {
    const std::string sig = sign("key.sec");
    const std::string pub = slurp(dir() / "key.pub");
    struct Case {
        const char* what;
        std::string text;
        bool is_key;
    };
    std::string legacy_key = pub;
    // In Base64 the leading bytes "Ed" read as "RW" and "ED" as "RU", so the swap changes the
    // algorithm and leaves the rest of the key as it was.
    legacy_key.replace(legacy_key.find("\nRW") + 1, 2, "RU");  // "ED" is no key algorithm
    // Four characters (three bytes) fewer on the signature line.
    std::string short_sig = sig;
    // A whole group of four is cut, so what remains is still valid Base64 and the refusal has to
    // come from the length.
    short_sig.erase(short_sig.find("\ntrusted comment") - 4, 4);
    // To drop the global signature, the search for the last line break starts before the final
    // newline, which keeps the first three lines. The trusted comment case overwrites the 7
    // letters of "trusted", so the line is there but has the wrong prefix.
    const std::vector<Case> cases = {
        {"empty key", "", true},
        {"two key lines", pub + pub.substr(pub.find('\n') + 1), true},
        {"key algorithm", legacy_key, true},
        {"key not base64", "untrusted comment: x\nRW*==\n", true},
        {"no global signature", sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1), false},
        {"no trusted comment", std::string(sig).replace(sig.find("\ntrusted comment") + 1, 7, "xxxxxxx"),
         false},
        {"short signature", short_sig, false},
    };
    for (const auto& c : cases) {
        if (c.is_key)
            EXPECT_FALSE(parse_minisign_key(c.text)) << c.what;
        else
            EXPECT_FALSE(parse_minisign_signature(c.text)) << c.what;
    }
}

TEST_F(Minisign, Base64FormsAsTheUpdaterReadsThem) {
    using trelvin::util::base64_encode;
    const std::string sig = sign("key.sec");
    const std::string pub = slurp(dir() / "key.pub");
    // What is encoded is the whole text of each file, comment lines included, and not just the
    // Base64 line inside it.
    EXPECT_TRUE(verify_minisign_base64(base64_encode(pub), base64_encode(sig), release));
    EXPECT_FALSE(verify_minisign_base64(base64_encode(pub), base64_encode(sig), release + "!"));
    EXPECT_FALSE(verify_minisign_base64(base64_encode(pub), sig, release));  // the text itself is not Base64
}

}  // namespace
