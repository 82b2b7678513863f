/*
 * Compares each label text with a hand-written length and with the peer's JSON copy, so that a
 * change to one side alone fails. Both tests walk one table, and a label without a row there goes
 * unchecked.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/reader.hpp"
#include "phone/labels.hpp"
#include "testing/run_child.hpp"
#include "util/fs.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;

struct Label {
    const char* key;  // its name in testing/phone/labels.json
    std::string_view text;
    std::size_t length;
};
const Label kLabels[] = {
    {"pair_phone_proof", kPairPhoneProofLabel, 22},
    {"pair_machine_proof", kPairMachineProofLabel, 20},
    {"pair_code", kPairCodeLabel, 14},
    {"device_key", kDeviceKeyLabel, 17},
    {"hello_phone", kHelloPhoneLabel, 23},
    {"hello_machine", kHelloMachineLabel, 21},
    {"session", kSessionLabel, 18},
    {"session_keys", kSessionKeysLabel, 23},
    {"push", kPushLabel, 15},
};

TEST(PhoneLabels, HaveTheirLengthsAndAreDistinctAsciiNamingVersion1) {
    std::set<std::string_view> seen;
    for (const auto& l : kLabels) {
        SCOPED_TRACE(l.key);
        EXPECT_EQ(l.text.size(), l.length);
        EXPECT_TRUE(seen.insert(l.text).second);
        EXPECT_EQ(l.text.substr(0, 8), "trelvin-");
        EXPECT_NE(l.text.find("v1"), std::string_view::npos);
        // The bounds leave out the space (0x20) and DEL (0x7f). A non-ASCII byte fails whether
        // `char` is signed or not, being either negative or above 0x7f.
        for (char c : l.text) EXPECT_TRUE(c > 0x20 && c < 0x7f) << l.text;
    }
}

TEST(PhoneLabels, ThePeerHoldsTheSameTexts) {
    const auto text = util::read_file(trelvin::testing::source_path("testing/phone/labels.json"));
    ASSERT_TRUE(text) << text.error().message();
    const auto peer = json::read(*text);
    ASSERT_TRUE(peer && peer->is_object());
    // Equal sizes, together with the lookup of each key below, mean that the peer has no label
    // beyond those in the table.
    EXPECT_EQ(peer->size(), std::size(kLabels));
    for (const auto& l : kLabels) EXPECT_EQ(peer->value(l.key, ""), l.text) << l.key;
}

}  // namespace
