/*
 * Tests of CSarnMessageQueue on its own: messages come out in the order they went in, and a full
 * queue makes room by dropping its oldest message, which by default happens at the 4097th. A
 * message of up to 4096 bytes is stored whole, and a longer one is refused. waitForMessage returns
 * false once its time-out has passed on an empty queue, and returns true when another thread
 * pushes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "client/core/CSarnMessageQueue.h"
#include "platform/tick.h"

namespace {

using namespace std::chrono_literals;

TEST(MessageQueueTest, KeepsOrderAndThe4097thMessageDropsTheOldest)
{
    CSarnMessageQueue queue;
    EXPECT_TRUE(queue.isEmpty());
    // Each message holds its own index in two little-endian bytes. Once message 4096 has been
    // pushed, the message at the front tells which one was dropped.
    for (unsigned i = 0; i < 4097; ++i) {
        const unsigned char bytes[] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)};
        ASSERT_TRUE(queue.push(bytes, 2));
    }
    unsigned count = 0;
    EXPECT_TRUE(queue.size(&count));
    EXPECT_EQ(count, 4096u);
    ResponseMessage message;
    ASSERT_TRUE(queue.pop(&message));
    EXPECT_EQ(message.iLength, 2);
    EXPECT_EQ(message.aData[0] | message.aData[1] << 8, 1); // message 0 went
    queue.clear();
    EXPECT_FALSE(queue.pop(&message));
    // A pop from an empty queue returns false and also sets the length to 0.
    EXPECT_EQ(message.iLength, 0);
}

TEST(MessageQueueTest, MessagesUpTo4096BytesAreKeptWholeAndLongerOnesRefused)
{
    // The capacity is 2. The refused 4097-byte push takes no slot, so the next two pushes both
    // fit.
    CSarnMessageQueue queue(2);
    std::vector<unsigned char> big(4097, 0x5A);
    EXPECT_FALSE(queue.push(big.data(), 4097));
    EXPECT_TRUE(queue.push(big.data(), 4096));
    EXPECT_TRUE(queue.push(big.data(), 0));
    ResponseMessage message;
    ASSERT_TRUE(queue.pop(&message));
    EXPECT_EQ(message.iLength, 4096);
    EXPECT_EQ(message.aData[4095], 0x5A);
    ASSERT_TRUE(queue.pop(&message));
    EXPECT_EQ(message.iLength, 0);
}

TEST(MessageQueueTest, WaitWakesOnAPushAndTimesOutWhenNothingComes)
{
    CSarnMessageQueue queue;
    const vemo::platform::Stopwatch watch;
    EXPECT_FALSE(queue.waitForMessage(20ms));
    EXPECT_GE(watch.elapsed(), 20ms);

    // The push comes from another thread so that the wait below has to be woken by it.
    std::thread producer([&] {
        const unsigned char byte = 7;
        queue.push(&byte, 1);
    });
    EXPECT_TRUE(queue.waitForMessage(10s));
    producer.join();
    EXPECT_EQ(queue.count(), 1u);
}

} // namespace
