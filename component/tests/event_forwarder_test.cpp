// The event forwarder with sinks that record, block or lack the interface.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "com/object.h"
#include "component/CEventForwarder.h"

namespace vemo::component {
namespace {

using namespace std::chrono_literals;

struct Received {
    std::vector<std::uint8_t> data;
    enEventCat cat;
    LONG eventType;
    SHORT instance;
    ULONG callback;
};

// Records every event; while `hold` is set the call waits for release().
class CRecordingSink : public com::ComObjectRoot, public IOrvelConnectionEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConnectionEvents>>;
    HRESULT Event(LONG size, BYTE* data, enEventCat cat, LONG type, SHORT instance, ULONG callback) override
    {
        std::unique_lock guard(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return !hold_; });
        received_.push_back({std::vector<std::uint8_t>(data, data + size), cat, type, instance, callback});
        changed_.notify_all();
        return E_FAIL; // a failing client is delivered to all the same
    }
    void holdCalls()
    {
        std::lock_guard guard(lock_);
        hold_ = true;
    }
    void release()
    {
        std::lock_guard guard(lock_);
        hold_ = false;
        changed_.notify_all();
    }
    bool waitEntered(int count)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 5s, [&] { return entered_ >= count; });
    }
    bool waitReceived(std::size_t count)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 5s, [&] { return received_.size() >= count; });
    }
    std::vector<Received> received()
    {
        std::lock_guard guard(lock_);
        return received_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool hold_ = false;
    int entered_ = 0;
    std::vector<Received> received_;
};

class CNotASink : public com::ComObjectRoot, public IOrvelConnection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConnection>>;
    HRESULT Connect(IUnknown*, LONG*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IUnknown*, LONG) override { return E_NOTIMPL; }
    HRESULT Send(LONG, BYTE*, enEventCat, LONG, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT SendSync(LONG, BYTE*, enEventCat, LONG, ULONG, SHORT*, BYTE*) override { return E_NOTIMPL; }
    HRESULT TestConnection(LONG) override { return S_OK; }
};

// Takes packets with an even first byte on the poster's thread and leaves
// the others to Event; records which road each packet came by, in order.
class CDirectSink : public CRecordingSink, public IOrvelDirectEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConnectionEvents>, com::Entry<IOrvelDirectEvents>>;
    HRESULT TryEvent(LONG size, BYTE* data, enEventCat, LONG type, SHORT, ULONG) override
    {
        if (size < 1 || data[0] % 2 != 0) {
            return S_FALSE;
        }
        std::lock_guard guard(lock_);
        roads_.push_back({data[0], type, std::this_thread::get_id()});
        return S_OK;
    }
    HRESULT Event(LONG size, BYTE* data, enEventCat cat, LONG type, SHORT instance, ULONG callback) override
    {
        CRecordingSink::Event(size, data, cat, type, instance, callback);
        std::lock_guard guard(lock_);
        roads_.push_back({data[0], type, std::this_thread::get_id()});
        return S_OK;
    }
    struct Road {
        std::uint8_t first;
        LONG type;
        std::thread::id thread;
    };
    std::vector<Road> roads()
    {
        std::lock_guard guard(lock_);
        return roads_;
    }

private:
    std::mutex lock_;
    std::vector<Road> roads_;
};

template <class T> com::ComPtr<T> makeObject()
{
    T* object = nullptr;
    EXPECT_EQ(com::detail::constructObject(&object), S_OK);
    return com::ComPtr<T>::adopt(object);
}

EventPacket packet(std::uint8_t first, enEventCat cat, LONG type, SHORT instance, ULONG callback)
{
    return {{first, 0x01, 0x02}, cat, type, instance, callback};
}

TEST(EventForwarderTest, PacketsArriveInOrderWithTheirValues)
{
    auto sink = makeObject<com::ComObject<CRecordingSink>>();
    CEventForwarder forwarder(sink->unknown());
    forwarder.Post(packet(0x4B, eventPhoneRaw, 0, 20001, 7));
    forwarder.Post(packet(0x0F, eventMsgCfgChange, 7, -1, 0));
    forwarder.Post({{}, eventPhoneControl, phoneStatusReady, -1, modeDiagnostic});
    ASSERT_TRUE(sink->waitReceived(3));
    forwarder.Stop();
    const auto got = sink->received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, (std::vector<std::uint8_t>{0x4B, 1, 2}));
    EXPECT_EQ(got[0].cat, eventPhoneRaw);
    EXPECT_EQ(got[0].instance, 20001);
    EXPECT_EQ(got[0].callback, 7u);
    EXPECT_EQ(got[1].cat, eventMsgCfgChange);
    EXPECT_EQ(got[1].eventType, 7);
    EXPECT_EQ(got[1].instance, -1);
    EXPECT_TRUE(got[2].data.empty());
    EXPECT_EQ(got[2].eventType, phoneStatusReady);
    EXPECT_EQ(got[2].callback, static_cast<ULONG>(modeDiagnostic));
}

TEST(EventForwarderTest, ABlockedClientDelaysNeitherPostNorAnotherClient)
{
    auto slow = makeObject<com::ComObject<CRecordingSink>>();
    auto fast = makeObject<com::ComObject<CRecordingSink>>();
    slow->holdCalls();
    {
        CEventForwarder slowForwarder(slow->unknown(), 100ms);
        CEventForwarder fastForwarder(fast->unknown());
        slowForwarder.Post(packet(1, eventPhoneRaw, 0, -1, 0));
        ASSERT_TRUE(slow->waitEntered(1));
        const auto start = std::chrono::steady_clock::now();
        for (std::uint8_t i = 0; i < 50; ++i) {
            slowForwarder.Post(packet(i, eventPhoneRaw, 0, -1, 0));
            fastForwarder.Post(packet(i, eventPhoneRaw, 0, -1, 0));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_TRUE(fast->waitReceived(50));
        // Stop gives up on the stuck worker after its bound, discards the
        // queue (none of the 50 waiting packets is delivered) and frees
        // nothing the worker still uses.
        const auto stopStart = std::chrono::steady_clock::now();
        slowForwarder.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 2s);
    }
    slow->release();
    ASSERT_TRUE(slow->waitReceived(1));
    // Only the packet already inside the client's call was delivered.
    EXPECT_EQ(slow->received().size(), 1u);
}

// A client whose calls stop holds its poster back once its backlog is full
// (for the room wait at most), and loses nothing: every packet arrives, in
// order, when it takes calls again.
TEST(EventForwarderTest, AFullBacklogHoldsThePosterBackAndLosesNothing)
{
    constexpr std::size_t kBacklog = 3;
    auto slow = makeObject<com::ComObject<CRecordingSink>>();
    slow->holdCalls();
    CEventForwarder forwarder(slow->unknown(), CEventForwarder::kStopWait, kBacklog);
    forwarder.Post(packet(0, eventPhoneRaw, 0, -1, 0));
    ASSERT_TRUE(slow->waitEntered(1));
    for (std::uint8_t i = 1; i <= kBacklog; ++i) {
        EXPECT_TRUE(forwarder.HasRoom());
        forwarder.Post(packet(i, eventPhoneRaw, 0, -1, 0));
    }
    EXPECT_FALSE(forwarder.HasRoom());
    const auto start = std::chrono::steady_clock::now();
    forwarder.Post(packet(kBacklog + 1, eventPhoneControl, phoneStatusReady, -1, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, CEventForwarder::kRoomWait);
    // A poster held back goes on as soon as the client makes room.
    std::thread poster([&] { forwarder.Post(packet(kBacklog + 2, eventPhoneRaw, 0, -1, 0)); });
    slow->release();
    poster.join();
    ASSERT_TRUE(slow->waitReceived(kBacklog + 3));
    forwarder.Stop();
    const auto got = slow->received();
    ASSERT_EQ(got.size(), kBacklog + 3);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].data.front(), i);
    }
    EXPECT_EQ(got[kBacklog + 1].cat, eventPhoneControl);
}

// Flush returns once what was posted before it has been handed to the
// client, whatever comes after; a client held inside its call keeps it
// waiting only up to its bound.
TEST(EventForwarderTest, FlushWaitsForWhatWasPostedBeforeIt)
{
    auto sink = makeObject<com::ComObject<CRecordingSink>>();
    CEventForwarder forwarder(sink->unknown());
    EXPECT_TRUE(forwarder.Flush(0ms)) << "nothing posted";
    sink->holdCalls();
    forwarder.Post(packet(1, eventPhoneRaw, 7, 20001, 0));
    forwarder.Post(packet(2, eventPhoneRaw, 7, 20001, 0));
    ASSERT_TRUE(sink->waitEntered(1));
    EXPECT_FALSE(forwarder.Flush(50ms));
    sink->release();
    EXPECT_TRUE(forwarder.Flush(5s));
    EXPECT_EQ(sink->received().size(), 2u) << "Flush returned before the second packet was handed over";
    forwarder.Stop();
    forwarder.Post(packet(3, eventPhoneRaw, 0, -1, 0));
    EXPECT_TRUE(forwarder.Flush(5s)) << "a stopped forwarder has nothing to hand over";
}

TEST(EventForwarderTest, AClientWithoutTheSinkInterfaceIsServedSilently)
{
    auto client = makeObject<com::ComObject<CNotASink>>();
    CEventForwarder forwarder(client->unknown());
    for (std::uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(forwarder.Post(packet(i, eventPhoneRaw, 0, -1, 0)), S_OK);
    }
    forwarder.Stop();
    forwarder.Stop();
    EXPECT_EQ(forwarder.workerId(), 0u);
}

TEST(EventForwarderTest, ADirectClientTakesPacketsOnThePostersThreadWithoutPassingQueuedOnes)
{
    auto sink = makeObject<com::ComObject<CDirectSink>>();
    CEventForwarder forwarder(sink->unknown());
    const auto poster = std::this_thread::get_id();
    forwarder.Post(packet(0, eventPhoneRaw, 0, 20001, 0)); // taken at once
    sink->holdCalls();
    forwarder.Post(packet(1, eventPhoneRaw, 0, 20001, 0)); // declined: the worker, held there
    ASSERT_TRUE(sink->waitEntered(1));
    forwarder.Post(packet(2, eventPhoneRaw, 0, 20001, 0)); // the worker is inside the client: queued
    forwarder.Post(packet(3, eventPhoneRaw, 0, 20001, 0));
    sink->release();
    ASSERT_TRUE(forwarder.Flush(5s));
    forwarder.Post(packet(4, eventPhoneRaw, 0, 20001, 0)); // idle again: taken at once
    EXPECT_TRUE(forwarder.Flush(0ms));
    const auto worker = forwarder.workerId();
    forwarder.Stop();
    const auto roads = sink->roads();
    ASSERT_EQ(roads.size(), 5u);
    for (std::uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(roads[i].first, i) << "out of order";
    }
    EXPECT_EQ(roads[0].thread, poster);
    EXPECT_EQ(roads[4].thread, poster);
    for (int i : {1, 2, 3}) {
        EXPECT_NE(roads[i].thread, poster) << "packet " << i << " passed a packet queued before it";
    }
    EXPECT_NE(worker, 0u);
}

TEST(EventForwarderTest, PostersAtOnceKeepEachOnesOrderOnBothRoads)
{
    auto sink = makeObject<com::ComObject<CDirectSink>>();
    CEventForwarder forwarder(sink->unknown());
    constexpr LONG kPerPoster = 300;
    // The first byte names the poster (0: may be taken directly, 1: never);
    // the event type counts its packets.
    auto post = [&](std::uint8_t poster) {
        for (LONG i = 0; i < kPerPoster; ++i) {
            forwarder.Post({{poster}, eventPhoneRaw, i, 0, 0});
        }
    };
    std::thread direct(post, 0);
    std::thread queued(post, 1);
    direct.join();
    queued.join();
    ASSERT_TRUE(forwarder.Flush(5s));
    forwarder.Stop();
    const auto roads = sink->roads();
    ASSERT_EQ(roads.size(), 2u * kPerPoster);
    LONG next[2] = {0, 0};
    for (const auto& road : roads) {
        EXPECT_EQ(road.type, next[road.first]++) << "poster " << int(road.first) << " out of order";
    }
}

} // namespace
} // namespace vemo::component
