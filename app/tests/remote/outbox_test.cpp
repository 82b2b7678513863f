/*
 * Checks the queue that carries texts from one or more copies of a writer to a single reader. A
 * push reports at once whether the text was taken, while the reader's next is awaited and gives an
 * empty optional at the end. The queue ends when its last writer is gone or a push would exceed
 * the byte cap, and texts accepted before that are still handed over.
 */
#include "remote/outbox.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/async_run.hpp"

namespace trelvin::app::remote {
namespace {

std::optional<std::string> next_of(OutboxReader& reader) {
    return testing::run_io<std::optional<std::string>>([&] { return reader.next(); });
}

// Everything up to the end of the queue.
std::vector<std::string> drain(OutboxReader& reader) {
    std::vector<std::string> texts;
    while (auto text = next_of(reader)) texts.push_back(std::move(*text));
    return texts;
}

TEST(Outbox, HandsTextsOverInOrderAndEndsWithItsLastWriter) {
    auto [writer, reader] = make_outbox();
    std::optional<OutboxWriter> copy = writer;
    EXPECT_TRUE(writer.push("one"));
    EXPECT_TRUE(copy->push("two"));
    EXPECT_EQ(next_of(reader), "one");
    { OutboxWriter gone = std::move(writer); }
    // The original writer has been moved away and destroyed, yet its copy keeps the queue open.
    EXPECT_TRUE(copy->push("three"));
    copy.reset();
    EXPECT_EQ(drain(reader), (std::vector<std::string>{"two", "three"}));
}

TEST(Outbox, DropsTextsOnceItsReaderHasEnded) {
    auto made = make_outbox();
    OutboxWriter writer = made.writer;
    ASSERT_TRUE(writer.push("queued"));
    { OutboxReader ended = std::move(made.reader); }
    EXPECT_FALSE(writer.push("late"));
}

TEST(Outbox, ATextPastTheByteCapClosesTheQueueAndIsDropped) {
    auto [writer, reader] = make_outbox(10);
    EXPECT_TRUE(writer.push("123456"));
    // The bytes taken by the reader no longer count.
    EXPECT_EQ(next_of(reader), "123456");
    EXPECT_TRUE(writer.push("123456"));
    // 6 + 4 bytes reach the cap of 10 exactly, which is still allowed. The next byte would make 11
    // and closes the queue, so after it even an empty text is refused.
    EXPECT_TRUE(writer.push("7890"));
    EXPECT_FALSE(writer.push("x"));
    EXPECT_FALSE(writer.push(""));
    EXPECT_EQ(drain(reader), (std::vector<std::string>{"123456", "7890"}));
}

TEST(Outbox, TheDefaultCapIsThirtyTwoMebibytes) {
    auto [writer, reader] = make_outbox();
    const std::string mebibyte(std::size_t{1} << 20, 'm');
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(writer.push(mebibyte)) << i;
    EXPECT_FALSE(writer.push("x"));
    EXPECT_EQ(drain(reader).size(), 32u);
}

}  // namespace
}  // namespace trelvin::app::remote
