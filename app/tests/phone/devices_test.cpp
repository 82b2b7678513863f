/*
 * Exercises the two stores behind paired phones: a JSON list of devices on disk and a map of their
 * keys in the keyring. Pairing changes both under one PhoneStoreLock, while marking a phone as
 * seen changes only the list. Most tests write a list or a key entry, run one operation, and
 * compare the exact bytes left behind, because a refused operation must leave both stores as they
 * were. The fixture gives the tests a temporary home and a real keyring service, and skips them
 * where none is available.
 */
#include "phone/devices.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "phone/device_keys.hpp"
#include "phone/primitives.hpp"
#include "testing/keyring_store.hpp"
#include "testing/test_home.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;
using trelvin::testing::KeyringStore;
namespace fs = std::filesystem;

constexpr std::uint64_t kDay = 86'400;
// A fixed present, handed to the functions under test, so the expiry cases do not depend on the
// clock.
constexpr std::uint64_t kNow = 1'800'000'000;

// Gives the exact bytes; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next read.
    std::ofstream(path, std::ios::binary) << text;
}

// Members not set here keep the defaults of Device, which lets tests compare whole records.
Device phone(std::string id, std::uint64_t paired_at, std::uint64_t last_seen) {
    Device d;
    d.id = std::move(id);
    d.label = "Pixel";
    d.paired_at = paired_at;
    d.last_seen = last_seen;
    return d;
}

// The parent folder must exist, as directory_iterator throws otherwise.
std::vector<fs::path> set_aside_beside(const fs::path& path) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().starts_with(path.filename().string() + ".unreadable-"))
            found.push_back(entry.path());
    return found;
}

class PhoneDevices : public trelvin::testing::HomeTest {
protected:
    void SetUp() override {
        // Skipping returns from SetUp before keyring_ is filled, and the test body does not run.
        if (!KeyringStore::available())
            GTEST_SKIP() << "no Secret Service: run under scripts/test, which starts a keyring";
        keyring_.emplace();
        where_ = {home_.config() / "trelvin" / "phone-devices.json", keyring_->store()};
    }

    // The outer result tells whether the store answered, the inner optional whether the entry
    // exists. A store failure also returns the marker, but it fails the test first.
    std::string key_entry() {
        auto entry = where_.secrets->get(kDeviceKeysEntry);
        EXPECT_TRUE(entry);
        return entry && *entry ? **entry : std::string("<absent>");
    }

    std::optional<KeyringStore> keyring_;
    PhoneDevicesPath where_;
    PhoneStoreLock lock_;
};

TEST_F(PhoneDevices, PathIsInTheConfigurationFolder) {
    const PhoneDevicesPath path = phone_devices_path();
    EXPECT_EQ(path.path, home_.config() / "trelvin" / "phone-devices.json");
    EXPECT_EQ(path.secrets, phone_devices_path().secrets) << "one store handle for every call";
}

TEST_F(PhoneDevices, UnreadableFilesReadAsNoPhonesAndAreLeftAsTheyAre) {
    const std::string good = R"({"id":"a","label":"L","paired_at":1,"last_seen":2})";
    // In turn: not a list, a record without its label, a wrong type in the second record, a
    // repeated key, and a list cut short. The third shows that one bad record makes the whole list
    // unreadable, even with a good one before it.
    for (const std::string text : {
             std::string("{}"),
             std::string(R"([{"id":"a","paired_at":1,"last_seen":2}])"),
             "[" + good + R"(,{"id":"b","label":"L","paired_at":"1","last_seen":2}])",
             std::string(R"([{"id":"a","id":"b","label":"L","paired_at":1,"last_seen":2}])"),
             std::string("[" + good),
         }) {
        write_file(where_.path, text);
        EXPECT_TRUE(load_phone_devices(where_.path).empty()) << text;
        EXPECT_EQ(read_file(where_.path), text);
    }
    fs::remove(where_.path);
    EXPECT_TRUE(load_phone_devices(where_.path).empty());
    fs::create_directories(where_.path);
    EXPECT_TRUE(load_phone_devices(where_.path).empty()) << "not a regular file";
}

TEST_F(PhoneDevices, AbsentMembersTakeTheirDefaultsAndUnknownKeysAreSkipped) {
    // The unknown "colour" holds nested values, which have to be skipped whole. The second phone
    // gives only one preference, and the others keep their defaults.
    write_file(where_.path,
               R"([{"id":"a","label":"L","paired_at":1,"last_seen":2,"colour":[1,{"x":2}]},)"
               R"({"id":"b","label":"M","paired_at":3,"last_seen":4,"prefs":{"detail":"hidden"}}])");
    const auto devices = load_phone_devices(where_.path);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].push, std::nullopt);
    EXPECT_EQ(devices[0].prefs, PushPrefs{});
    EXPECT_TRUE(devices[0].prefs.approval && devices[0].prefs.skip_at_mac);
    EXPECT_EQ(devices[0].prefs.detail, NotificationDetail::Names);
    EXPECT_TRUE(devices[0].mutes.empty());
    PushPrefs hidden;
    hidden.detail = NotificationDetail::Hidden;
    EXPECT_EQ(devices[1].prefs, hidden);
}

TEST_F(PhoneDevices, RecordsReadBackAndWriteBackUnchanged) {
    // Each preference in this text is spelled out and the keys stand in the order the writer uses,
    // so the saved file can be compared byte for byte.
    const std::string prefs =
        R"("prefs":{"approval":false,"question":true,"needs_you":true,"failed":false,"done":true,)"
        R"("detail":"full","skip_at_mac":false})";
    const std::string text =
        R"([{"id":"a","label":"Pixel","paired_at":10,"last_seen":20,)"
        R"("push":{"endpoint":"https://push.example/x","p256dh":"BP","auth":"au","created":5,"dead":"gone"},)" +
        prefs +
        R"(,"mutes":[{"tab":"alpha","until":{"at":1700000000}},{"tab":"beta","until":"finished"},)"
        R"({"tab":"gamma","until":"always"}]}])";
    write_file(where_.path, text);
    const auto devices = load_phone_devices(where_.path);
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_EQ(devices[0].mutes.size(), 3u);
    EXPECT_EQ(devices[0].mutes[0].until, (MuteUntil{MuteUntil::Kind::At, 1700000000}));
    EXPECT_EQ(devices[0].mutes[2].until.kind, MuteUntil::Kind::Always);
    // Removed so that the text read back can only come from the save.
    fs::remove(where_.path);
    ASSERT_TRUE(save_phone_devices(where_.path, devices));
    EXPECT_EQ(read_file(where_.path), text);
}

TEST_F(PhoneDevices, OnePhoneIsOneCompactLineWithItsKeysInOrder) {
    // The keys arrive in reverse and several members are missing. Saving puts them in a fixed
    // order, fills in the preferences and writes the absent "dead" as null.
    write_file(where_.path,
               R"([{"mutes":[],"last_seen":2,"push":{"created":7,"auth":"a","p256dh":"p","endpoint":"e"},)"
               R"("paired_at":1,"label":"L","id":"x"}])");
    const auto devices = load_phone_devices(where_.path);
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_TRUE(devices[0].push);
    EXPECT_EQ(devices[0].push->dead, std::nullopt);
    ASSERT_TRUE(save_phone_devices(where_.path, devices));
    EXPECT_EQ(read_file(where_.path),
              R"([{"id":"x","label":"L","paired_at":1,"last_seen":2,)"
              R"("push":{"endpoint":"e","p256dh":"p","auth":"a","created":7,"dead":null},)"
              R"("prefs":{"approval":true,"question":true,"needs_you":true,"failed":true,"done":true,)"
              R"("detail":"names","skip_at_mac":true},"mutes":[]}])");
}

TEST(PhoneDeviceExpiry, ThirtyDaysOrMoreIsExpiredAndTheFutureNever) {
    const struct {
        std::uint64_t last_seen;
        bool expired;
    } cases[] = {
        {kNow - kDeviceExpirySeconds, true}, {kNow - kDeviceExpirySeconds + 1, false},
        {kNow - 29 * kDay, false},           {kNow, false},
        {kNow + 365 * kDay, false},          {0, true},
    };
    // The ages are unsigned. A last_seen ahead of now would make a plain subtraction wrap to a
    // huge number and look expired, which the row a year ahead rules out. At the edge, an age of
    // exactly the limit is expired and one second less is not.
    for (const auto& c : cases)
        EXPECT_EQ(device_expired(phone("a", 0, c.last_seen), kNow), c.expired) << c.last_seen;
}

TEST_F(PhoneDevices, AddingAPhoneStoresItsKeyAndDropsTheExpired) {
    // One second past thirty days is dropped, while 29 days and a day in the future stay. The
    // survivors keep their order and the new phone goes last.
    ASSERT_TRUE(save_phone_devices(
        where_.path, {phone("old", 1, kNow - 30 * kDay - 1), phone("recent", 1, kNow - 29 * kDay),
                      phone("ahead", 1, kNow + kDay)}));
    const std::string key(32, '\x07');
    ASSERT_TRUE(add_paired_device(lock_, where_, phone("new", kNow, kNow), key, 0));
    const auto devices = load_phone_devices(where_.path);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].id, "recent");
    EXPECT_EQ(devices[1].id, "ahead");
    EXPECT_EQ(devices[2], phone("new", kNow, kNow));
    auto keys = load_device_keys(*where_.secrets);
    ASSERT_TRUE(keys) << keys.error();
    // The phones saved directly to the list never had a key, so only the new one appears here.
    EXPECT_EQ(*keys, (DeviceKeys{{"new", b64url(key)}}));
    // 32 bytes are 256 bits, and at six bits a character without padding that takes 43 characters.
    EXPECT_EQ(keys->at("new").size(), 43u);
}

TEST_F(PhoneDevices, AddingAfterASignOutStoresNothing) {
    ASSERT_TRUE(save_phone_devices(where_.path, {phone("kept", 1, kNow)}));
    const std::string before = read_file(where_.path);
    {
        // Plays the part of a sign-out: it raises the generation while holding the lock. The
        // pairing below still carries generation 0 from before and is refused. The scope releases
        // the lock, which add_paired_device is about to use.
        auto held = lock_.take();
        lock_.raise_generation(held);
    }
    auto added = add_paired_device(lock_, where_, phone("new", kNow, kNow), std::string(32, 'k'), 0);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "This computer signed out while the phone was pairing. Pair again.");
    EXPECT_EQ(read_file(where_.path), before);
    EXPECT_EQ(key_entry(), "<absent>");
}

TEST_F(PhoneDevices, AKeyMapThatDoesNotReadLeavesTheListUntouched) {
    ASSERT_TRUE(save_phone_devices(where_.path, {phone("kept", 1, kNow)}));
    const std::string before = read_file(where_.path);
    // The 5 is the ninth character of this entry, which is the column the error names.
    ASSERT_TRUE(where_.secrets->set(kDeviceKeysEntry, R"({"kept":5})"));
    auto added = add_paired_device(lock_, where_, phone("new", kNow, kNow), std::string(32, 'k'), 0);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "invalid type: integer, expected a string at line 1 column 9");
    // The keys have to be read before the list is written; in the other order the list would name
    // a phone whose key was never stored.
    EXPECT_EQ(read_file(where_.path), before);
    EXPECT_EQ(key_entry(), R"({"kept":5})");

    keyring_->break_file();
    added = add_paired_device(lock_, where_, phone("new", kNow, kNow), std::string(32, 'k'), 0);
    // Asked directly while the keyring is still broken, to learn the text the pairing should have
    // passed on. The keyring is mended before the assertions, so a failing one does not leave it
    // broken.
    const auto store_error = where_.secrets->get(kDeviceKeysEntry);
    keyring_->mend();
    ASSERT_FALSE(added);
    ASSERT_FALSE(store_error);
    EXPECT_EQ(added.error(), store_error.error().message()) << "the store's own text";
    EXPECT_EQ(read_file(where_.path), before);
}

TEST_F(PhoneDevices, ABrokenListIsSetAsideBeforeAPairingRewritesIt) {
    // The first record is complete, but the second lacks members, so neither is carried over. The
    // old bytes survive only in the file set aside, and the new list starts with the phone being
    // paired.
    const std::string broken = R"([{"id":"a","label":"L","paired_at":1,"last_seen":2},{"id":"b"}])";
    write_file(where_.path, broken);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(add_paired_device(lock_, where_, phone("new", kNow, kNow), std::string(32, 'k'), 0));
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(warned.starts_with("warning: ")) << warned;
    const auto aside = set_aside_beside(where_.path);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), broken);
    const auto devices = load_phone_devices(where_.path);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "new");
}

TEST_F(PhoneDevices, AMissingListIsNoPhonesWithoutAWord) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(add_paired_device(lock_, where_, phone("new", kNow, kNow), std::string(32, 'k'), 0));
    // A missing file is an ordinary first pairing, unlike a broken one: no warning and nothing to
    // set aside.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(set_aside_beside(where_.path).empty());
    EXPECT_EQ(load_phone_devices(where_.path).size(), 1u);
}

TEST_F(PhoneDevices, SeeingAPhoneSetsLastSeenAndDropsTheExpired) {
    ASSERT_TRUE(
        save_phone_devices(where_.path, {phone("old", 1, kNow - 31 * kDay), phone("p", 1, kNow - kDay)}));
    const std::string before = read_file(where_.path);
    // An unknown id and an expired phone both succeed without a write, so the expired record also
    // stays in the file for now. It goes only when a listed phone is marked below.
    ASSERT_TRUE(mark_device_seen(lock_, where_, "nobody", kNow));
    ASSERT_TRUE(mark_device_seen(lock_, where_, "old", kNow)) << "expired counts as not listed";
    EXPECT_EQ(read_file(where_.path), before);

    ASSERT_TRUE(mark_device_seen(lock_, where_, "p", kNow));
    const auto devices = load_phone_devices(where_.path);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], phone("p", 1, kNow));
}

TEST_F(PhoneDevices, SeeingAPhoneNeverRewritesABrokenList) {
    const std::string broken = "[{\"id\":\"p\"}]";
    write_file(where_.path, broken);
    // Reports success yet changes nothing. Pairing has a new phone to store and so sets a broken
    // list aside, while a lost last_seen is not worth replacing the file.
    ASSERT_TRUE(mark_device_seen(lock_, where_, "p", kNow));
    EXPECT_EQ(read_file(where_.path), broken);
    EXPECT_TRUE(set_aside_beside(where_.path).empty());
}

TEST_F(PhoneDevices, DeviceKeysReadAndRefuseWithoutQuotingTheEntry) {
    EXPECT_EQ(load_device_keys(*where_.secrets), DeviceKeys{}) << "no entry";
    ASSERT_TRUE(where_.secrets->set(kDeviceKeysEntry, "{}"));
    EXPECT_EQ(load_device_keys(*where_.secrets), DeviceKeys{});

    const std::string secret = "c2JpykO2TOkweL4ksIXwgt0oCOZlWJTzw5S3MLP9hMLp";
    // The columns follow from the text: {"devsecret1": is 14 characters, so the eight digits end
    // at 22. The quoted string is 44 characters plus two quotes, which gives 46. A sequence is
    // reported at the column before its bracket, here 14.
    const struct {
        std::string entry;
        std::string error;
    } refused[] = {
        {R"({"devsecret1":12345678})", "invalid type: integer, expected a string at line 1 column 22"},
        {"\"" + secret + "\"", "invalid type: string, expected a map at line 1 column 46"},
        {R"({"devsecret1":["s3cr3t"]})", "invalid type: sequence, expected a string at line 1 column 14"},
        {R"({"devsecret1":"s3cr3t")", "EOF while parsing an object at line 1 column 22"},
    };
    for (const auto& c : refused) {
        ASSERT_TRUE(where_.secrets->set(kDeviceKeysEntry, c.entry));
        auto keys = load_device_keys(*where_.secrets);
        ASSERT_FALSE(keys) << c.entry;
        EXPECT_EQ(keys.error(), c.error);
        // Each error is searched for the ids and values of all four entries, since such a message
        // may end up where key material must not.
        for (std::string_view part : {std::string_view(secret), std::string_view("devsecret1"),
                                      std::string_view("12345678"), std::string_view("s3cr3t")})
            EXPECT_EQ(keys.error().find(part), std::string::npos) << keys.error();
    }

    const DeviceKeys keys{{"a", b64url(std::string(32, 'x'))}, {"b", b64url(std::string(32, 'y'))}};
    ASSERT_TRUE(save_device_keys(*where_.secrets, keys));
    EXPECT_EQ(key_entry(), R"({"a":")" + keys.at("a") + R"(","b":")" + keys.at("b") + R"("})");
    EXPECT_EQ(load_device_keys(*where_.secrets), keys);
}

TEST_F(PhoneDevices, TwoThreadsPairingAtOnceLoseNoPhone) {
    // The side letter keeps the ids apart, a0 to a49 and b0 to b49. Each pairing reads and
    // rewrites both stores, so unless the lock covers the whole step, one thread would write back
    // a list without the phone the other had just added.
    auto pair_many = [this](char side) {
        for (int i = 0; i < 50; ++i) {
            const std::string id = std::string(1, side) + std::to_string(i);
            auto added = add_paired_device(lock_, where_, phone(id, kNow, kNow), std::string(32, side), 0);
            EXPECT_TRUE(added) << added.error();
        }
    };
    std::thread a(pair_many, 'a');
    std::thread b(pair_many, 'b');
    a.join();
    b.join();
    EXPECT_EQ(load_phone_devices(where_.path).size(), 100u);
    auto keys = load_device_keys(*where_.secrets);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->size(), 100u);
}

}  // namespace
