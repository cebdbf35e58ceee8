/*
 * Keeps each message as an owned byte vector in a deque guarded by one mutex. A push copies the
 * bytes before taking the lock, drops the front when the queue is at capacity, and notifies every
 * waiter after releasing the lock. Pops move the front vector out under the lock and copy it to
 * the caller's buffer outside it. Waits test their predicate under the same mutex with the pushed_
 * condition variable, so a push between the test and the wait still wakes the waiter.
 */
#include "client/core/CSarnMessageQueue.h"

#include <algorithm>
#include <cstring>

CSarnMessageQueue::CSarnMessageQueue(unsigned capacity)
    : capacity_(std::max(capacity, 1u))
{
}

bool CSarnMessageQueue::push(const unsigned char* data, unsigned short length)
{
    // A null pointer is accepted only with length 0, which queues an empty message.
    if (length > ResponseMessage::kMaxLength || (data == nullptr && length != 0)) {
        return false;
    }
    std::vector<std::uint8_t> message(data, data + length);
    {
        std::lock_guard lock(mutex_);
        if (messages_.size() >= capacity_) {
            messages_.pop_front();
        }
        messages_.push_back(std::move(message));
    }
    pushed_.notify_all();
    return true;
}

bool CSarnMessageQueue::pop(unsigned short* length, unsigned char* bytes)
{
    // Every queued message fits the caller's kMaxLength bytes.
    return popIfFits(ResponseMessage::kMaxLength, length, bytes) == PopResult::Taken;
}

CSarnMessageQueue::PopResult CSarnMessageQueue::popIfFits(std::size_t room, unsigned short* length,
    unsigned char* bytes)
{
    std::vector<std::uint8_t> message;
    {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) {
            *length = 0;
            return PopResult::Empty;
        }
        // A message longer than room stays at the front, so the caller can retry with a larger
        // buffer using the reported length.
        if (messages_.front().size() > room) {
            *length = static_cast<unsigned short>(messages_.front().size());
            return PopResult::TooLong;
        }
        message = std::move(messages_.front());
        messages_.pop_front();
    }
    // The copy is skipped for an empty message, so bytes is not written in that case.
    if (!message.empty()) {
        std::memcpy(bytes, message.data(), message.size());
    }
    *length = static_cast<unsigned short>(message.size());
    return PopResult::Taken;
}

void CSarnMessageQueue::clear()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}

bool CSarnMessageQueue::size(unsigned* count) const
{
    *count = this->count();
    return true;
}

unsigned CSarnMessageQueue::count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(messages_.size());
}

bool CSarnMessageQueue::isEmpty() const
{
    std::lock_guard lock(mutex_);
    return messages_.empty();
}

bool CSarnMessageQueue::waitForMessage(vemo::platform::Milliseconds timeout, const std::atomic<bool>& abandon) const
{
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return !messages_.empty() || abandon.load(); };
    if (timeout == vemo::platform::kInfinite) {
        pushed_.wait(lock, ready);
    } else {
        pushed_.wait_for(lock, timeout, ready);
    }
    // Returns false on time-out, or when abandon ended the wait with nothing queued.
    return !messages_.empty();
}

void CSarnMessageQueue::wakeWaiters() const
{
    // Taking the lock orders the caller's store before a waiter's test.
    {
        std::lock_guard lock(mutex_);
    }
    pushed_.notify_all();
}

bool CSarnMessageQueue::waitForMessage(vemo::platform::Milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    if (timeout == vemo::platform::kInfinite) {
        pushed_.wait(lock, [this] { return !messages_.empty(); });
        // An infinite wait returns only once a message is queued.
        return true;
    }
    return pushed_.wait_for(lock, timeout, [this] { return !messages_.empty(); });
}
