/*
 * Tests CSarnEventDispatcher from outside: posted events are held until a listener is added, which
 * starts the delivery thread, and each event then reaches every registered listener and filter
 * pair in registration order on that thread. RecordingListener writes each delivery into the
 * fixture's shared journal under its mutex and signals a condition variable, so tests wait for a
 * count of entries instead of sleeping. The cases cover filters and duplicate pairs, Stop and
 * restart, calls made from inside a delivery, the start and end hooks a subclass overrides,
 * refused posts, and per-producer order across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/CSarnEventDispatcher.h"
#include "client/core/CSarnEvents_Filter.h"
#include "client/core/CSarnEvents_Listener.h"

namespace {

using namespace std::chrono_literals;

// Records what it receives, tagged with its name.
class RecordingListener : public CSarnEvents_Listener {
public:
    RecordingListener(std::string name, std::vector<std::string>& journal, std::mutex& mutex,
        std::condition_variable& changed)
        : name_(std::move(name))
        , journal_(journal)
        , mutex_(mutex)
        , changed_(changed)
    {
    }
    // Builds "name:payload/category/eventType/requester/callbackCode". For example, listener "L"
    // receiving "a" posted with category 1 and the fixture's 2, -3, 4 journals "L:a/1/2/-3/4".
    void messageReceived(long size, unsigned char* data, unsigned int category, long eventType, short requester,
        unsigned long callbackCode) override
    {
        // Takes exactly size bytes, so an empty post leaves nothing after the colon, as in
        // "L:/9/0/0/0".
        std::string entry = name_ + ":" + std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(size));
        entry += "/" + std::to_string(category) + "/" + std::to_string(eventType) + "/" + std::to_string(requester)
            + "/" + std::to_string(callbackCode);
        {
            std::lock_guard lock(mutex_);
            journal_.push_back(entry);
        }
        // Notifies after the lock is released, so a waiter in waitFor can take the mutex at once.
        changed_.notify_all();
        // Runs after journaling and notifying, so a hook that calls back into the dispatcher does
        // so with this delivery already visible to the test.
        if (onMessage) {
            onMessage(static_cast<char>(data[0]));
        }
    }
    // Set before the first message; runs after the message is journaled.
    std::function<void(char)> onMessage;

private:
    std::string name_;
    std::vector<std::string>& journal_;
    std::mutex& mutex_;
    std::condition_variable& changed_;
};

// Accepts only messages whose first byte equals the given character. The size check rejects empty
// messages before data is read.
class FirstByteFilter : public CSarnEvents_Filter {
public:
    explicit FirstByteFilter(char accepted)
        : accepted_(accepted)
    {
    }
    bool acceptMessage(long size, unsigned char* data, unsigned int, long, short, unsigned long) override
    {
        return size > 0 && static_cast<char>(data[0]) == accepted_;
    }

private:
    char accepted_;
};

// Each test declares its listeners (and what they use) before its
// dispatcher: the dispatcher goes first and stops its thread, which may still
// be inside a listener's delivery when the test has seen what it waits for.
struct DispatcherTest : ::testing::Test {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> journal;

    // Returns by value. The copy's references point at fixture members, which outlive every
    // listener a test declares.
    RecordingListener make(const std::string& name) { return RecordingListener(name, journal, mutex, changed); }

    // The last three journal fields are always 2/-3/4. Because ASSERT_EQ sits in a void helper, a
    // failed post ends only this helper, not the calling test.
    void post(CSarnEventDispatcher& dispatcher, const std::string& text, unsigned category = 0)
    {
        ASSERT_EQ(dispatcher.PostEvent(static_cast<long>(text.size()),
                      reinterpret_cast<const unsigned char*>(text.data()), category, 2, -3, 4),
            0);
    }
    // Waits until the journal holds `count` entries (a marker message ends a
    // burst, so "nothing more came" is checked without sleeping).
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wakeups. After 10 s it gives up, returning a
        // shorter journal, so the test's comparison fails rather than hangs.
        changed.wait_for(lock, 10s, [&] { return journal.size() >= count; });
        // Returns a copy taken under the lock, so the caller compares entries without holding the
        // mutex.
        return journal;
    }
};

TEST_F(DispatcherTest, MessagesPostedBeforeTheFirstListenerArriveInOrderWithTheirSixValues)
{
    auto listener = make("L");
    CSarnEventDispatcher dispatcher;
    post(dispatcher, "a", 1);
    post(dispatcher, "b", 2);
    post(dispatcher, "c", 3);
    // Posting alone does not start the thread. The three events wait until AddListener below
    // starts it.
    EXPECT_FALSE(dispatcher.IsRunning());
    ASSERT_TRUE(dispatcher.AddListener(&listener));
    EXPECT_TRUE(dispatcher.IsRunning());
    EXPECT_EQ(waitFor(3), (std::vector<std::string>{"L:a/1/2/-3/4", "L:b/2/2/-3/4", "L:c/3/2/-3/4"}));
}

// Pairs are (first, onlyX), (second), (first). "x" passes all three, giving 1,2,1. "y" fails the
// filter, giving 2,1: five entries. Removing neverAdded changes nothing, so the count stays 3.
TEST_F(DispatcherTest, FiltersDuplicatesAndRemovalFollowTheListOrder)
{
    auto first = make("1");
    auto second = make("2");
    auto neverAdded = make("N");
    FirstByteFilter onlyX('x');
    CSarnEventDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.AddListener(&first, &onlyX));
    ASSERT_TRUE(dispatcher.AddListener(&second));
    ASSERT_TRUE(dispatcher.AddListener(&first));
    dispatcher.RemoveListener(&neverAdded);
    EXPECT_EQ(dispatcher.GetListenerCount(), 3u);
    post(dispatcher, "x");
    post(dispatcher, "y");
    EXPECT_EQ(waitFor(5),
        (std::vector<std::string>{"1:x/0/2/-3/4", "2:x/0/2/-3/4", "1:x/0/2/-3/4", "2:y/0/2/-3/4", "1:y/0/2/-3/4"}));
    // The first pair of the listener goes (the filtered one); the second stays.
    dispatcher.RemoveListener(&first);
    // Only (second) and (first, unfiltered) remain, so "x" is journaled as 2 then 1.
    post(dispatcher, "x");
    const auto all = waitFor(7);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()),
        (std::vector<std::string>{"2:x/0/2/-3/4", "1:x/0/2/-3/4"}));
}

TEST_F(DispatcherTest, StopTwiceReturnsAndAnAddAfterStopRestarts)
{
    auto listener = make("L");
    auto other = make("M");
    CSarnEventDispatcher dispatcher;
    // Stop on a dispatcher whose thread never started must return without blocking.
    dispatcher.Stop(); // never started
    ASSERT_TRUE(dispatcher.AddListener(&listener));
    dispatcher.Stop();
    EXPECT_FALSE(dispatcher.IsRunning());
    dispatcher.Stop();
    // Posted while stopped, "late" is held until the next AddListener restarts delivery.
    post(dispatcher, "late");
    // The pair stayed registered; the restarted thread delivers what was
    // posted while it was stopped, to both.
    ASSERT_TRUE(dispatcher.AddListener(&other));
    EXPECT_EQ(waitFor(2), (std::vector<std::string>{"L:late/0/2/-3/4", "M:late/0/2/-3/4"}));
}

TEST_F(DispatcherTest, ListenersMayAddRemoveAndStopFromInsideADelivery)
{
    auto adder = make("A");
    auto added = make("B");
    auto late = make("C");
    CSarnEventDispatcher dispatcher;
    // On "1", adder removes itself and adds added. "2" and "3" therefore reach only B, and A sees
    // nothing more.
    adder.onMessage = [&](char) {
        dispatcher.RemoveListener(&adder);
        dispatcher.AddListener(&added);
    };
    // On "3", B calls Stop from the delivery thread itself, which must not wait on that same
    // thread.
    added.onMessage = [&](char message) {
        if (message == '3') {
            dispatcher.Stop();
        }
    };
    ASSERT_TRUE(dispatcher.AddListener(&adder));
    post(dispatcher, "1");
    post(dispatcher, "2");
    post(dispatcher, "3");
    EXPECT_EQ(waitFor(3), (std::vector<std::string>{"A:1/0/2/-3/4", "B:2/0/2/-3/4", "B:3/0/2/-3/4"}));
    // The thread ends from inside (whether it has yet or not); a new listener
    // starts a new one.
    ASSERT_TRUE(dispatcher.AddListener(&late));
    // After the restart the list is (added, late), so "4" reaches B and then C.
    post(dispatcher, "4");
    const auto all = waitFor(5);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
        (std::vector<std::string>{"B:4/0/2/-3/4", "C:4/0/2/-3/4"}));
}

// The server road's receiver: its hooks connect and disconnect a sink.
class HookedDispatcher : public CSarnEventDispatcher {
public:
    // Stopping here, while the derived object still exists, makes Stop call this class's
    // stopNotifyingListeners. Once the base destructor runs, virtual calls resolve to the base.
    ~HookedDispatcher() override { Stop(); }
    // Starts false so that the test's first AddListener fails in the start hook.
    std::atomic<bool> startSucceeds{false};
    std::atomic<bool> endSucceeds{true};
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};

protected:
    // Counts each call. Returning false makes AddListener fail without registering the listener.
    bool notifyListeners() override
    {
        ++starts;
        return startSucceeds;
    }
    bool stopNotifyingListeners() override
    {
        ++ends;
        return endSucceeds;
    }
};

TEST_F(DispatcherTest, AFailingStartHookFailsTheAddAndALaterAddTriesAgain)
{
    auto listener = make("L");
    HookedDispatcher dispatcher;
    // The failed start hook leaves no listener registered and no thread running. The second add
    // calls the hook again, and starts reaches 2.
    EXPECT_FALSE(dispatcher.AddListener(&listener));
    EXPECT_FALSE(dispatcher.IsRunning());
    EXPECT_EQ(dispatcher.GetListenerCount(), 0u);
    EXPECT_EQ(dispatcher.starts, 1);

    dispatcher.startSucceeds = true;
    ASSERT_TRUE(dispatcher.AddListener(&listener));
    EXPECT_EQ(dispatcher.starts, 2);
    post(dispatcher, "ok");
    EXPECT_EQ(waitFor(1), (std::vector<std::string>{"L:ok/0/2/-3/4"}));

    // An end hook that fails does not leave Stop waiting.
    dispatcher.endSucceeds = false;
    // With the end hook returning false, Stop still returns, calls the hook once and leaves the
    // dispatcher stopped.
    dispatcher.Stop();
    EXPECT_EQ(dispatcher.ends, 1);
    EXPECT_FALSE(dispatcher.IsRunning());
}

TEST_F(DispatcherTest, BadPostsAreRefusedAndEmptyOnesDelivered)
{
    auto listener = make("L");
    CSarnEventDispatcher dispatcher;
    // A negative size and a non-zero size with null data both return -1. A zero size with null
    // data is accepted and delivered later as an empty payload with category 9.
    EXPECT_EQ(dispatcher.PostEvent(-1, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(dispatcher.PostEvent(3, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(dispatcher.PostEvent(0, nullptr, 9, 0, 0, 0), 0);
    ASSERT_TRUE(dispatcher.AddListener(&listener));
    // A null listener is refused and does not disturb the delivery of the held empty event.
    EXPECT_FALSE(dispatcher.AddListener(nullptr));
    EXPECT_EQ(waitFor(1), (std::vector<std::string>{"L:/9/0/0/0"}));
}

TEST_F(DispatcherTest, ManyProducersKeepEachProducersOrder)
{
    std::vector<std::vector<int>> seen(4);
    std::mutex seenMutex;
    std::atomic<int> total{0};
    // Declared before the dispatcher, per the fixture's rule, so the dispatcher stops before this
    // listener goes away.
    struct Counting : CSarnEvents_Listener {
        std::function<void(unsigned char*)> handle;
        void messageReceived(long, unsigned char* data, unsigned int, long, short, unsigned long) override
        {
            handle(data);
        }
    } counting;
    counting.handle = [&](unsigned char* data) {
        std::lock_guard lock(seenMutex);
        // Byte 0 selects the producer, and bytes 1 and 2 rebuild i in little-endian order. For
        // example, i = 300 arrives as 44 and 1, and 44 | 1 << 8 gives 300.
        seen[data[0]].push_back(data[1] | data[2] << 8);
        ++total;
        changed.notify_all();
    };
    CSarnEventDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.AddListener(&counting));
    std::vector<std::thread> producers;
    for (unsigned char p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 1000; ++i) {
                // Each producer sends 1000 three-byte events: its index, then i's low and high
                // bytes.
                const unsigned char bytes[] = {p, static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)};
                dispatcher.PostEvent(3, bytes, 0, 0, 0, 0);
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    std::unique_lock lock(seenMutex);
    // The handler increments total under seenMutex before notifying, so this predicate, checked
    // under the same mutex, cannot miss the last change.
    changed.wait_for(lock, 10s, [&] { return total == 4000; });
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), 1000u);
        for (int i = 0; i < 1000; ++i) {
            // Each producer's values must read 0 to 999 in posting order, even though the four
            // producers interleave.
            ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
        }
    }
}

} // namespace
