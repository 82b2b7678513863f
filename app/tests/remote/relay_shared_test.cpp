/*
 * Checks the path of an outgoing relay frame, from relay_send to the texts a connection's writer
 * would take from the queue. The RelaySend fixture plays the connection: connect() installs the
 * queue's writer under the relay mutex and keeps the reader, disconnect() drops the writer, and
 * sent() drains what was queued. Tests send frames between these steps and compare the texts that
 * come out. The mutex guards the relay record shared with the senders, so the fixture takes it for
 * each change of the writer.
 */
#include "remote/relay_shared.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "remote/frames.hpp"
#include "remote/services.hpp"
#include "testing/async_run.hpp"

namespace trelvin::app::remote {
namespace {

using json::ordered_json;

// A frame whose compact text is exactly `size` bytes.
ordered_json frame_of_size(std::size_t size) {
    // Measures the frame with an empty payload, then pads it. Each 'p' needs no escaping and adds
    // exactly one byte. `size` must not be below the bare length, or the unsigned subtraction
    // wraps.
    ordered_json frame = relay_event_frame("c1", "term-output", "");
    const std::size_t bare = json::write_compact(frame).value().size();
    frame["payload"] = std::string(size - bare, 'p');
    return frame;
}

// A fresh record, as the app state makes one per process.
struct RelaySend : ::testing::Test {
    RemoteShared remote;
    RelayShared& relay = remote.relay;
    std::optional<OutboxReader> reader;

    // The byte cap is read here, so a test that changes it has to do so before connecting.
    void connect() {
        auto made = make_outbox(remote.outbox_byte_cap);
        std::lock_guard lock(relay.mutex);
        relay.outbox = std::move(made.writer);
        reader.emplace(std::move(made.reader));
    }
    void disconnect() {
        std::lock_guard lock(relay.mutex);
        relay.outbox.reset();
    }
    std::vector<std::string> sent() {
        // Dropping the writer is what lets the loop finish: texts already queued still come out,
        // then next() gives nullopt. Calling this after an earlier disconnect() is fine, as
        // resetting an empty optional does nothing.
        disconnect();
        std::vector<std::string> texts;
        for (;;) {
            auto text = testing::run_io<std::optional<std::string>>([&] { return reader->next(); });
            if (!text) return texts;
            texts.push_back(std::move(*text));
        }
    }
};

TEST_F(RelaySend, StartsOffWithoutClientsOrConnection) {
    std::lock_guard lock(relay.mutex);
    EXPECT_EQ(relay.state, RelayState{});
    EXPECT_EQ(relay.state.kind, RelayStateKind::Off);
    EXPECT_TRUE(relay.clients.empty());
    EXPECT_FALSE(relay.outbox.has_value());
    EXPECT_EQ(remote.outbox_byte_cap, std::size_t{32} << 20);
}

TEST_F(RelaySend, QueuesCompactTextsUpToTheFrameLimit) {
    connect();
    // 1,048,576 bytes is the largest frame that passes; one byte more is dropped. The small close
    // frame after it still arrives, so an oversized frame costs itself and not the connection.
    relay_send(relay, frame_of_size(kMaxRelayFrame));
    relay_send(relay, frame_of_size(kMaxRelayFrame + 1));
    relay_client_close(relay, "c9");
    const auto texts = sent();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].size(), 1'048'576u);
    EXPECT_EQ(texts[0], json::write_compact(frame_of_size(kMaxRelayFrame)).value());
    EXPECT_EQ(texts[1], R"({"type":"client-close","client":"c9"})");
}

TEST_F(RelaySend, DropsFramesWhileNoConnectionIsUp) {
    relay_send(relay, relay_allowed_frame("before"));
    connect();
    relay_send(relay, relay_allowed_frame("during"));
    disconnect();
    relay_send(relay, relay_allowed_frame("after"));
    EXPECT_EQ(sent(),
              (std::vector<std::string>{R"({"client":"during","type":"event","name":"relay-allowed"})"}));
}

TEST_F(RelaySend, DropsFramesOnceTheConnectionsWriterHasEnded) {
    connect();
    // Stands for a writer that ended before the relay record was told: the outbox is still
    // installed, but pushing to it fails.
    reader.reset();
    relay_send(relay, relay_allowed_frame("late"));
    std::lock_guard lock(relay.mutex);
    ASSERT_TRUE(relay.outbox.has_value());
    EXPECT_FALSE(relay.outbox->push("probe"));
}

TEST_F(RelaySend, FramesPastTheQueuesByteCapCloseIt) {
    remote.outbox_byte_cap = 200;
    connect();
    // The first 120 bytes fit under 200; the second frame would make 240 and closes the queue. The
    // 70-byte frame would have fitted (190) but is lost too, while the first text can still be
    // read.
    relay_send(relay, frame_of_size(120));
    relay_send(relay, frame_of_size(120));
    // Closed by then: a frame that would fit goes too.
    relay_send(relay, frame_of_size(70));
    const auto texts = sent();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 120u);
}

TEST_F(RelaySend, ManySendersEachKeepTheirOwnOrder) {
    constexpr int kThreads = 8;
    constexpr int kFrames = 1000;
    connect();
    // The reader takes texts while the senders are still at it.
    boost::asio::io_context io;
    auto received = boost::asio::co_spawn(
        io,
        [this]() -> boost::asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> texts;
            while (auto text = co_await reader->next()) texts.push_back(std::move(*text));
            co_return texts;
        },
        boost::asio::use_future);
    std::thread reading([&] { io.run(); });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([this, t] {
            for (int i = 0; i < kFrames; ++i)
                relay_send(relay, relay_event_frame(std::to_string(t), "term-output", i));
        });
    for (auto& s : senders) s.join();
    // Comes after the joins, since frames sent without a connection are dropped, and before the
    // wait, since the reading coroutine ends only once the writer is gone.
    disconnect();
    ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    reading.join();
    const auto texts = received.get();
    ASSERT_EQ(texts.size(), std::size_t{kThreads * kFrames});
    // next[t] is the number expected from sender t. Senders may interleave freely, but each one's
    // numbers must run 0, 1, 2 and so on up to 999.
    std::vector<int> next(kThreads, 0);
    for (const auto& text : texts) {
        const auto frame = ordered_json::parse(text);
        const int t = std::stoi(frame["client"].get<std::string>());
        EXPECT_EQ(frame["payload"].get<int>(), next[t]) << "sender " << t;
        // Set from what arrived, not counted up, so one gap is reported once instead of on each
        // later frame.
        next[t] = frame["payload"].get<int>() + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kFrames));
}

}  // namespace
}  // namespace trelvin::app::remote
