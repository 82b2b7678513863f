/*
 * Checks how a change notice travels from PhoneService, through the delayed broadcast task, to
 * sealed frames in the relay's outbox. The fixture keeps the outbox's reader, so tests see the
 * frames in wire order without a network. Session tables and counters are shared with the
 * service's task and are touched under sessions_mutex; the pending flag is atomic. A test opens
 * its sessions first, triggers the sending, and calls frames() last, because that call closes the
 * outbox.
 */
#include "phone/broadcast.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "json/reader.hpp"
#include "phone/phone_service.hpp"
#include "phone/primitives.hpp"
#include "remote/phone_relay.hpp"
#include "testing/async_run.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::phone;
using json::ordered_json;
using namespace std::chrono_literals;

// The relay record's own way out, with a look at each event as it leaves
// (while the sessions' lock is held, as every frame to a phone leaves).
class WatchedRelay final : public PhoneRelay {
public:
    WatchedRelay(std::shared_ptr<PhoneRelay> inner, std::function<void()> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    void reply(std::string_view client, const ordered_json& id,
               std::expected<ordered_json, std::string> outcome) override {
        inner_->reply(client, id, std::move(outcome));
    }
    void event(std::string_view client, std::string_view name, ordered_json payload) override {
        // Forwarded before the watcher runs, so the frame has already been handed on when the
        // watcher looks at the tables.
        inner_->event(client, name, std::move(payload));
        watch_();
    }

private:
    std::shared_ptr<PhoneRelay> inner_;
    std::function<void()> watch_;
};

class PhoneBroadcast : public ::testing::Test {
protected:
    // Puts the writing half where the relay record looks for it, under the record's own mutex, and
    // keeps the reading half for frames().
    void SetUp() override {
        auto made = app::remote::make_outbox();
        std::lock_guard lock(remote_->relay.mutex);
        remote_->relay.outbox = std::move(made.writer);
        reader_.emplace(std::move(made.reader));
    }

    // The session key is 32 copies of one character, so a test can rebuild it to open a frame.
    // Different characters show which session a frame was sealed for. The counters start at 0,
    // which makes the first frame number 1.
    void open_session(const std::string& client, char key) {
        std::lock_guard lock(tables().sessions_mutex);
        tables().phone_sessions[client] =
            PhoneSession{"dev-" + client, "Pixel", std::string(32, 'i'), std::string(32, key), 0, 0, false};
    }
    // The client must still have a session, as at() throws for an unknown one.
    std::uint64_t sent(const std::string& client) {
        std::lock_guard lock(tables().sessions_mutex);
        return tables().phone_sessions.at(client).sent;
    }
    PhoneTables& tables() { return remote_->phones; }

    // Every frame queued so far; the connection ends with it.
    std::vector<ordered_json> frames() {
        {
            // Dropping the writer lets next() come back empty after the last queued frame;
            // otherwise the loop below would wait for more. The inner scope frees the mutex before
            // the reading starts.
            std::lock_guard lock(remote_->relay.mutex);
            remote_->relay.outbox.reset();
        }
        std::vector<ordered_json> out;
        while (auto text =
                   trelvin::testing::run_io<std::optional<std::string>>([&] { return reader_->next(); }))
            out.push_back(json::read(*text).value());
        return out;
    }

    // Members are built in this order and destroyed in reverse: link_ needs remote_ to exist, and
    // the runtime goes last.
    async::Runtime rt_;
    std::shared_ptr<app::remote::RemoteShared> remote_ = std::make_shared<app::remote::RemoteShared>();
    PhoneLink link_ = app::remote::phone_link(remote_);
    std::optional<app::remote::OutboxReader> reader_;
};

TEST_F(PhoneBroadcast, WithoutAnOpenSessionNothingIsScheduled) {
    PhoneService service(10ms);
    service.attach(rt_.executor(), link_);
    service.notify_phones_changed();
    EXPECT_FALSE(tables().broadcast_pending.load());
    // Ten times the service's delay, so a task scheduled by mistake would have had time to send.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(frames().empty());
}

TEST_F(PhoneBroadcast, UnattachedServiceTellsNobody) {
    // With a session open, the missing attach is the only reason left for nothing to be scheduled.
    open_session("c1", 'k');
    PhoneService service(10ms);
    service.notify_phones_changed();
    EXPECT_FALSE(tables().broadcast_pending.load());
    EXPECT_FALSE(service.link());
}

TEST_F(PhoneBroadcast, ABurstOfCallsSendsOneEventPerSession) {
    open_session("c1", 'k');
    open_session("c2", 'q');
    // Longer than the half second, so a loaded machine cannot split the burst.
    PhoneService service(1s);
    service.attach(rt_.executor(), link_);
    // Ten calls 20 ms apart take about 200 ms, well inside the one-second delay, so they all meet
    // the first call's pending task.
    for (int i = 0; i < 10; ++i) {
        service.notify_phones_changed();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(tables().broadcast_pending.load());
    ASSERT_TRUE(trelvin::testing::eventually([&] { return sent("c1") == 1 && sent("c2") == 1; }));
    EXPECT_FALSE(tables().broadcast_pending.load());
    // If each call had its own timer, the last would fire about 180 ms after the first. This wait
    // is long enough for such extra events to show up in the counts below.
    std::this_thread::sleep_for(700ms);
    const auto out = frames();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(sent("c1"), 1u);
    // The sealed text is copied from the frame into the expected JSON, so this comparison covers
    // the members around it and their order. Opening it with the session's key then checks the
    // content.
    const auto& first = out[0];
    EXPECT_EQ(first.dump(),
              ordered_json::parse(R"({"client":"c1","type":"event","name":"phone","payload":{"n":1,"c":")" +
                                  first["payload"]["c"].get<std::string>() + R"("}})")
                  .dump());
    EXPECT_EQ(open_from_phone(std::string(32, 'k'), kToPhone, 1, first["payload"]["c"].get<std::string>()),
              R"({"name":"changed"})");
    EXPECT_EQ(out[1]["client"], "c2");
    EXPECT_EQ(open_from_phone(std::string(32, 'q'), kToPhone, 1, out[1]["payload"]["c"].get<std::string>()),
              R"({"name":"changed"})");
}

TEST_F(PhoneBroadcast, ACallWhileATaskSendsSchedulesTheNextEvent) {
    open_session("c1", 'k');
    PhoneService service(100ms);
    std::atomic<int> events{0};
    // Starts as true so that the final check for false can only pass if the watcher stored what it
    // saw.
    std::atomic<bool> pending_while_sending{true};
    std::optional<std::jthread> caller;
    auto watched = link_;
    watched.relay = std::make_shared<WatchedRelay>(link_.relay, [&] {
        // Only the first event triggers another call. Without this guard each event would cause
        // the next one, with no end.
        if (events.fetch_add(1) != 0) return;
        pending_while_sending = tables().broadcast_pending.load();
        // Called from elsewhere, as any thread may; it waits for the sessions'
        // lock this frame is sent under.
        caller.emplace([&] { service.notify_phones_changed(); });
    });
    service.attach(rt_.executor(), watched);
    service.notify_phones_changed();
    ASSERT_TRUE(trelvin::testing::eventually([&] { return events.load() == 2; }));
    caller->join();
    // The flag is cleared before the frames go out. Were it cleared afterwards, a call made during
    // sending would find a task still pending and its change would never be announced.
    EXPECT_FALSE(pending_while_sending.load());
    const auto out = frames();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["payload"]["n"], 1);
    EXPECT_EQ(out[1]["payload"]["n"], 2);
    EXPECT_EQ(open_from_phone(std::string(32, 'k'), kToPhone, 2, out[1]["payload"]["c"].get<std::string>()),
              R"({"name":"changed"})");
}

TEST_F(PhoneBroadcast, OnlyTheCopiedSessionsStillOpenHearOfIt) {
    open_session("closed", 'a');
    open_session("open", 'b');
    // Stands for the list of clients taken before sending. "late" opens after it and "closed" is
    // erased after it, so only "open" is in both the list and the table.
    const std::vector<std::string> copied = {"closed", "open"};
    open_session("late", 'c');
    {
        std::lock_guard lock(tables().sessions_mutex);
        tables().phone_sessions.erase("closed");
    }
    send_changed(link_, copied);
    const auto out = frames();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["client"], "open");
    EXPECT_EQ(sent("late"), 0u);
}

TEST_F(PhoneBroadcast, EveryFrameToAPhoneTakesTheNextCounterInWireOrder) {
    // Four threads send 25 frames each, 100 in all. Number and queue position must be taken under
    // one hold of the lock; otherwise a thread could take number 7 and queue its frame after
    // number 8.
    open_session("c1", 'k');
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                send_sealed(tables(), "c1", "x",
                            [&](ordered_json envelope) { link_.relay->event("c1", "phone", envelope); });
        });
    for (auto& t : senders) t.join();
    // An unknown client gives false and the callback is not run.
    EXPECT_FALSE(send_sealed(tables(), "gone", "x", [](ordered_json) { FAIL() << "sent to no session"; }));
    const auto out = frames();
    ASSERT_EQ(out.size(), 100u);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i]["payload"]["n"], i + 1);
    EXPECT_EQ(sent("c1"), 100u);
}

}  // namespace
