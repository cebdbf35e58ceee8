// A bounded queue of received messages: the command object keeps three (the
// synchronous replies, the asynchronous messages, the delayed replies). The
// dispatcher thread pushes, the caller's thread pops, clears and waits; every
// operation is atomic with respect to the others (one lock per queue). When
// full, a push drops the oldest message, so the queue keeps the newest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/waitable.h"

// One received packet as the queues hand it out: its length and bytes.
struct ResponseMessage {
    static constexpr unsigned short kMaxLength = 4096;
    unsigned short iLength;
    unsigned char aData[kMaxLength];
};

class CSarnMessageQueue {
public:
    static constexpr unsigned kDefaultCapacity = 4096;

    explicit CSarnMessageQueue(unsigned capacity = kDefaultCapacity);
    CSarnMessageQueue(const CSarnMessageQueue&) = delete;
    CSarnMessageQueue& operator=(const CSarnMessageQueue&) = delete;

    // Appends a copy of `length` bytes (at most ResponseMessage::kMaxLength;
    // a longer message is refused with false and nothing queued).
    bool push(const unsigned char* data, unsigned short length);
    bool push(const ResponseMessage& message) { return push(message.aData, message.iLength); }
    // Copies the oldest message out (`bytes` has room for kMaxLength) and
    // removes it; false with length 0 when the queue is empty.
    bool pop(unsigned short* length, unsigned char* bytes);
    bool pop(ResponseMessage* message) { return pop(&message->iLength, message->aData); }
    // Takes the oldest message into `bytes` when it holds at most `room`
    // bytes; a longer one stays queued and only its length is written.
    enum class PopResult { Empty, Taken, TooLong };
    PopResult popIfFits(std::size_t room, unsigned short* length, unsigned char* bytes);
    void clear();
    // Writes the number of messages; true.
    bool size(unsigned* count) const;
    unsigned count() const;
    bool isEmpty() const;
    unsigned capacity() const { return capacity_; }

    // Waits until the queue holds a message or the time-out passes; true when
    // it holds one. A push wakes the waiter at once.
    bool waitForMessage(vemo::platform::Milliseconds timeout) const;
    // The same, but also ends, with false when nothing is queued, once
    // `abandon` is true; whoever sets it calls wakeWaiters() afterwards.
    bool waitForMessage(vemo::platform::Milliseconds timeout, const std::atomic<bool>& abandon) const;
    void wakeWaiters() const;

private:
    const unsigned capacity_;
    mutable std::mutex mutex_;
    mutable std::condition_variable pushed_;
    std::deque<std::vector<std::uint8_t>> messages_;
};
