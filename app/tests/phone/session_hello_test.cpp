/*
 * Checks the hello with which a paired phone opens a session over a relay connection: each side
 * proves that it holds the device key, sends a curve point and ends up with two session keys. The
 * fixture stores one device record and its key, marks one client as connected and fixes the clock,
 * and the tests vary one of these or the arguments. The earlier tests call phone_hello directly
 * and look at the session table. The last two go through answer_phone_hello and read the frames
 * that reach the relay outbox, the final one with an outside peer playing the phone.
 */
#include "phone/session_hello.hpp"

#include <gtest/gtest.h>

#include "crypto/mac.hpp"
#include "json/reader.hpp"
#include "phone/labels.hpp"
#include "phone/phone_service.hpp"
#include "phone/primitives.hpp"
#include "remote/phone_relay.hpp"
#include "testing/async_run.hpp"
#include "testing/keyring_store.hpp"
#include "testing/phone_peer.hpp"
#include "testing/test_home.hpp"
#include "util/clock.hpp"
#include "util/hex.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;
using json::ordered_json;
using trelvin::testing::KeyringStore;

// Unix seconds; the fixture's clock takes milliseconds, hence the factor of 1000 where it is
// built.
constexpr std::uint64_t kNow = 1'800'000'000;
const std::string kDevice = "ZGV2aWNlLW9uZS0wMDAwMQ";
// The raw 32 key bytes. The key store holds them as base64url text, so seed gets b64url(kKey),
// while the HMACs take kKey itself.
const std::string kKey(32, '\x4b');
const std::string kClient = "client-1";

// A fresh point on the curve: the machine's half of an agreement with the
// curve's generator.
std::string fresh_point() {
    // Decoded once and reused. The agreement with it only serves to obtain a valid public key: its
    // shared secret is dropped, and each call makes a new ephemeral pair.
    static const std::string generator = *util::hex_decode(
        "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162b"
        "ce"
        "33576b315ececbb6406837bf51f5");
    return ecdh_p256_ephemeral(generator).value().public_key;
}

// paired_at lies about 58 days before kNow, beyond the thirty-day limit, yet such phones are
// accepted below. So it is last_seen, not the pairing time, that decides whether a phone is too
// old.
Device phone(std::string id, std::uint64_t last_seen) {
    Device d;
    d.id = std::move(id);
    d.label = "Pixel";
    d.paired_at = kNow - 5'000'000;
    d.last_seen = last_seen;
    return d;
}

// The args a phone holding `key` sends for `device`.
ordered_json hello_args(const std::string& device, const std::string& key, const std::string& epk) {
    // The proof covers the raw point bytes, not their base64url text, so a test can add padding to
    // the encoded values without making the proof wrong.
    return {{"device", device},
            {"epk", b64url(epk)},
            {"proof", b64url(crypto::hmac_sha256(key, {kHelloPhoneLabel, device, epk}))}};
}

class PhoneHello : public trelvin::testing::HomeTest {
protected:
    // The keyring must exist before where_ takes its store, and where_ must be set before seed
    // writes through it. A skip here also keeps the test body from running.
    void SetUp() override {
        if (!KeyringStore::available())
            GTEST_SKIP() << "no Secret Service: run under scripts/test, which starts a keyring";
        keyring_.emplace();
        where_ = {home_.config() / "trelvin" / "phone-devices.json", keyring_->store()};
        seed({phone(kDevice, kNow - 60)}, {{kDevice, b64url(kKey)}});
        // Marks kClient as connected; a client that was not noted, such as "closed" below, is
        // refused even with good arguments.
        note_relay_client(remote_->phone_store, tables(), kClient);
        // Another phone's session, which no hello may disturb.
        tables().phone_sessions["other"] =
            PhoneSession{"d0", "Old", std::string(32, 'i'), std::string(32, 'o'), 3, 4, true};
    }

    // Records and keys are stored separately, so a test can make them disagree. A failed ASSERT
    // leaves this helper but not the test that called it.
    void seed(const std::vector<Device>& devices, const DeviceKeys& keys) {
        ASSERT_TRUE(save_phone_devices(where_.path, devices));
        ASSERT_TRUE(save_device_keys(*where_.secrets, keys));
    }

    PhoneTables& tables() { return remote_->phones; }

    std::expected<ordered_json, std::string> hello(const ordered_json& args,
                                                   const std::string& client = kClient) {
        return phone_hello(remote_->phone_store, tables(), where_, client, args);
    }

    // Flattens each session to one string so that whole tables compare with ==. A change to a key,
    // a counter or the opened flag of any client shows up, including the "other" session, whose
    // counters are not zero so that a reset would be seen.
    std::map<std::string, std::string, std::less<>> session_keys() {
        std::map<std::string, std::string, std::less<>> out;
        for (const auto& [client, s] : tables().phone_sessions)
            out[client] = s.device + "|" + s.label + "|" + s.key_in + "|" + s.key_out + "|" +
                          std::to_string(s.received) + "|" + std::to_string(s.sent) + "|" +
                          std::to_string(s.opened);
        return out;
    }

    // Declared before the override that refers to it, so the override is destroyed first and does
    // not outlive its clock.
    util::TestClock clock_{static_cast<std::int64_t>(kNow) * 1000};
    util::ScopedClockOverride use_clock_{clock_};
    std::optional<KeyringStore> keyring_;
    PhoneDevicesPath where_;
    std::shared_ptr<app::remote::RemoteShared> remote_ = std::make_shared<app::remote::RemoteShared>();
};

// Each case breaks one thing, or two where the order of the checks matters. A missing epk is
// reported before a missing proof, and an absent device before a closed connection.
TEST_F(PhoneHello, RefusalsNameTheirCauseAndLeaveTheSessionsAsTheyWere) {
    const std::string epk = fresh_point();
    const ordered_json good = hello_args(kDevice, kKey, epk);
    // Flipping the lowest bit of the last byte changes y while x stays, so the point leaves the
    // curve. The proof for it is made with the right key, which leaves the point as the sole
    // reason for the refusal.
    std::string off_curve = epk;
    off_curve.back() = static_cast<char>(off_curve.back() ^ 1);
    // Takes the arguments by value, so `good` stays intact between cases. A null value means
    // "remove this key" and therefore cannot be used to send a JSON null.
    auto with = [&](ordered_json args, const char* key, ordered_json value) {
        if (value.is_null())
            args.erase(key);
        else
            args[key] = std::move(value);
        return args;
    };
    // "+" and "/" belong to the standard base64 alphabet but not to the URL one. Replacing one
    // character keeps the length, so the alphabet alone causes the refusal.
    const std::string plus = good["epk"].get<std::string>().replace(3, 1, "+");
    const std::string slash = good["proof"].get<std::string>().replace(3, 1, "/");
    struct Case {
        const char* what;
        ordered_json args;
        std::string client;
        std::string answer;
    };
    // An unknown device, a wrong proof and a point off the curve share one answer, so the phone
    // does not learn from it which check failed.
    const std::vector<Case> cases = {
        {"no epk", with(good, "epk", nullptr), kClient, "`epk` is missing."},
        {"no epk nor proof", ordered_json::object(), kClient, "`epk` is missing."},
        {"args not an object", ordered_json::array(), kClient, "`epk` is missing."},
        {"epk not a text", with(good, "epk", 7), kClient, "`epk` is missing."},
        {"+ in epk", with(good, "epk", plus), kClient, "`epk` is missing."},
        {"/ in proof", with(good, "proof", slash), kClient, "`proof` is missing."},
        {"no device, closed client", with(good, "device", nullptr), "closed", "unknown-device"},
        {"unknown device", hello_args("c29tZW9uZS1lbHNl", kKey, epk), kClient, "unknown-device"},
        {"wrong proof", hello_args(kDevice, std::string(32, 'x'), epk), kClient, "unknown-device"},
        {"point off the curve", hello_args(kDevice, kKey, off_curve), kClient, "unknown-device"},
        {"client not connected", good, "closed", "This connection has closed."},
    };
    const auto before = session_keys();
    for (const auto& c : cases) {
        auto answer = hello(c.args, c.client);
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), c.answer) << c.what;
        // Compared after every case, so a session written before a late check fails is pinned to
        // the case that caused it.
        EXPECT_EQ(session_keys(), before) << c.what;
    }
}

// The hello itself is valid in each case; what varies is the stored state, which must hold a
// decodable key and a record with exactly the same id, seen recently enough.
TEST_F(PhoneHello, StoredKeysAndRecordsThatDoNotServeAreUnknown) {
    const std::string epk = fresh_point();
    struct Case {
        const char* what;
        std::vector<Device> devices;
        DeviceKeys keys;
        std::string answer;
    };
    // 2'592'000 seconds is 30 * 86'400, so an age of exactly thirty days is already too old; the
    // next test accepts a phone seen one second later.
    const std::vector<Case> cases = {
        {"undecodable key", {phone(kDevice, kNow)}, {{kDevice, "not*base64"}}, "unknown-device"},
        {"key but no record", {phone("b3RoZXI", kNow)}, {{kDevice, b64url(kKey)}}, "unknown-device"},
        {"record with a longer id",
         {phone(kDevice + "A", kNow)},
         {{kDevice, b64url(kKey)}},
         "unknown-device"},
        {"seen 30 days ago", {phone(kDevice, kNow - 2'592'000)}, {{kDevice, b64url(kKey)}}, "unknown-device"},
    };
    for (const auto& c : cases) {
        seed(c.devices, c.keys);
        auto answer = hello(hello_args(kDevice, kKey, epk));
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), c.answer) << c.what;
        EXPECT_FALSE(tables().phone_sessions.contains(kClient)) << c.what;
    }
}

TEST_F(PhoneHello, APhoneSeenJustUnderThirtyDaysAgoWithPaddedValuesOpensASession) {
    // 32 key bytes encode to 43 characters, and the "=" fills the last group to 44. A stored key
    // is accepted in that form as well as without padding.
    seed({phone(kDevice, kNow - 2'591'999)}, {{kDevice, b64url(kKey) + "="}});
    const std::string epk = fresh_point();
    ordered_json args = hello_args(kDevice, kKey, epk);
    args["epk"] = args["epk"].get<std::string>() + "=";
    // A 32-byte proof needs one "=" to fill its last group. Two are accepted here, so the amount
    // of trailing padding does not have to be exact.
    args["proof"] = args["proof"].get<std::string>() + "==";
    auto answer = hello(args);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 2u);
    EXPECT_EQ(answer->begin().key(), "epk");
    const auto machine_epk = b64url_arg(*answer, "epk").value();
    const auto machine_proof = b64url_arg(*answer, "proof").value();
    EXPECT_EQ(machine_epk.size(), 65u);
    // The machine's proof has its own label and covers both points, the phone's first. That ties
    // the answer to this very hello, so one taken from another exchange would not verify.
    EXPECT_TRUE(crypto::hmac_verify(kKey, {kHelloMachineLabel, epk, machine_epk}, machine_proof));
    EXPECT_EQ(b64url(machine_epk), answer->at("epk"));  // written without padding

    const PhoneSession& s = tables().phone_sessions.at(kClient);
    EXPECT_EQ(s.device, kDevice);
    EXPECT_EQ(s.label, "Pixel");
    EXPECT_EQ(s.key_in.size(), 32u);
    EXPECT_EQ(s.key_out.size(), 32u);
    EXPECT_NE(s.key_in, s.key_out);
    // Both counters start at zero and the session is not yet opened; the first event sent later
    // raises `sent` to 1 and carries n = 1.
    EXPECT_EQ(s.received, 0u);
    EXPECT_EQ(s.sent, 0u);
    EXPECT_FALSE(s.opened);
}

// The second hello is valid and has a new point, so the existing session is what refuses it.
// Accepting it would replace keys the phone is already using.
TEST_F(PhoneHello, ASecondHelloIsRefusedAndTheFirstKeysStay) {
    ASSERT_TRUE(hello(hello_args(kDevice, kKey, fresh_point())));
    const auto first = session_keys();
    auto again = hello(hello_args(kDevice, kKey, fresh_point()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "This connection has already said hello.");
    EXPECT_EQ(session_keys(), first);
}

TEST_F(PhoneHello, BeforeNineteenSeventyNoPhoneIsTooOld) {
    seed({phone(kDevice, kNow - 90'000'000)}, {{kDevice, b64url(kKey)}});
    // One second before 1970. At kNow this phone, last seen over 1'000 days earlier, would be
    // refused; with a negative clock the age check must let it through.
    clock_.set_wall_ms(-1'000);
    EXPECT_TRUE(hello(hello_args(kDevice, kKey, fresh_point())));
}

TEST_F(PhoneHello, AKeyStoreThatCannotBeReadAnswersItsOwnText) {
    // Runs at once and breaks the store, which stays broken for the hello below. The load error
    // taken here is the text the hello must pass on unchanged.
    const auto expected = [&] {
        keyring_->break_file();
        return load_device_keys(*where_.secrets);
    }();
    ASSERT_FALSE(expected);
    auto answer = hello(hello_args(kDevice, kKey, fresh_point()));
    // Mended before the answer is checked, since a failing ASSERT would leave the test at that
    // point.
    keyring_->mend();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), expected.error());
    EXPECT_EQ(answer.error().find(b64url(kKey)), std::string::npos);
}

TEST_F(PhoneHello, EveryHelloIsAnsweredWithOneResultFrame) {
    async::Runtime rt;
    auto made = app::remote::make_outbox();
    {
        std::lock_guard lock(remote_->relay.mutex);
        remote_->relay.outbox = std::move(made.writer);
    }
    const auto link = app::remote::phone_link(remote_);
    // Has a device but no epk, so it fails. The good hello after it uses the same client, which
    // shows that a refused hello leaves the connection free to try again.
    trelvin::testing::finish(rt, answer_phone_hello(rt, link, where_, kClient, "r1", {{"device", kDevice}}));
    trelvin::testing::finish(
        rt, answer_phone_hello(rt, link, where_, kClient, "r2", hello_args(kDevice, kKey, fresh_point())));
    {
        std::lock_guard lock(remote_->relay.mutex);
        // Dropping the writer ends the stream: the reader still gives the queued frames and then
        // nullopt, on which the loop below stops.
        remote_->relay.outbox.reset();
    }
    std::vector<std::string> texts;
    while (auto text =
               trelvin::testing::run_io<std::optional<std::string>>([&] { return made.reader.next(); }))
        texts.push_back(std::move(*text));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              R"({"client":"client-1","id":"r1","type":"result","ok":false,"error":"`epk` is missing."})");
    const auto second = json::read(texts[1]).value();
    EXPECT_EQ(second["id"], "r2");
    EXPECT_EQ(second["ok"], true);
    EXPECT_EQ(second["value"].size(), 2u);
}

// The fake phone (Node WebCrypto) says hello through the relay record; both
// sides then hold the same keys and its first "changed" event opens.
TEST_F(PhoneHello, TheFakePhonesHelloIsAnsweredAndItsFirstEventOpens) {
    if (!trelvin::testing::phone_peer_ready()) GTEST_SKIP() << "node is not installed";
    async::Runtime rt;
    auto made = app::remote::make_outbox();
    {
        std::lock_guard lock(remote_->relay.mutex);
        remote_->relay.outbox = std::move(made.writer);
    }
    auto next_frame = [&] {
        auto text = trelvin::testing::run_io<std::optional<std::string>>([&] { return made.reader.next(); });
        return json::read(text.value()).value();
    };
    const auto link = app::remote::phone_link(remote_);

    // The peer returns the arguments to send and a jwk. The jwk goes back to it in the hello_check
    // call, which needs it to finish the agreement.
    auto started =
        trelvin::testing::run_phone_peer({{{"op", "hello"}, {"device", kDevice}, {"key", b64url(kKey)}}});
    ASSERT_TRUE(started[0].contains("args")) << started.dump();
    // The id is a number here and text in the test above; the reply must carry it back unchanged
    // in both forms.
    trelvin::testing::finish(rt, answer_phone_hello(rt, link, where_, kClient, 41, started[0]["args"]));
    const ordered_json reply = next_frame();
    ASSERT_EQ(reply.value("id", ordered_json()), 41) << reply.dump();
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    const ordered_json result = reply.at("value");

    auto checked = trelvin::testing::run_phone_peer({{{"op", "hello_check"},
                                                      {"key", b64url(kKey)},
                                                      {"epk", started[0]["args"]["epk"]},
                                                      {"jwk", started[0]["jwk"]},
                                                      {"answer", result}}});
    ASSERT_TRUE(checked[0].value("ok", false)) << checked.dump();
    const PhoneSession session = tables().phone_sessions.at(kClient);
    // The peer uses the machine's names, so key_out is the key for what the machine sends, and the
    // phone opens the event with it below.
    EXPECT_EQ(checked[0]["key_in"], b64url(session.key_in));
    EXPECT_EQ(checked[0]["key_out"], b64url(session.key_out));

    PhoneService service(std::chrono::milliseconds(20));
    service.attach(rt.executor(), link);
    service.notify_phones_changed();
    // The event is sent in the background, so the test waits for the counter and takes the
    // sessions lock for each look at it.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        std::lock_guard lock(tables().sessions_mutex);
        return tables().phone_sessions.at(kClient).sent == 1;
    }));
    const ordered_json event = next_frame();
    EXPECT_EQ(event["client"], kClient);
    EXPECT_EQ(event["type"], "event");
    EXPECT_EQ(event["name"], "phone");
    ASSERT_EQ(event["payload"]["n"], 1);
    auto opened = trelvin::testing::run_phone_peer({{{"op", "open"},
                                                     {"key", checked[0]["key_out"]},
                                                     {"dir", 2},
                                                     {"n", 1},
                                                     {"c", event["payload"]["c"]}}});
    EXPECT_EQ(opened[0]["plain"], b64url(R"({"name":"changed"})")) << opened.dump();
}

}  // namespace
