/*
 * Tests connection points. A Source exposes one ITestEvents point through its container, and Sink
 * objects advise on it and receive each Spin as a Fired call. The tests check delivery while sinks
 * unadvise themselves or are released mid-call, and delivery racing with advise and unadvise on
 * several threads. They also cover the container, point and enumerator methods, and QueryInterface
 * on the point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "com/connection_point.h"
#include "com/tests/test_interfaces.h"
#include "platform/event.h"

// Event interface the sinks implement; its protected destructor keeps it from being deleted
// through an interface pointer.
struct ITestEvents : IUnknown {
    virtual HRESULT Fired(LONG value) = 0;

protected:
    ~ITestEvents() = default;
};
VEMO_DEFINE_IID(ITestEvents, "2B0F6A70-9C3E-4E57-8B1D-0C6F3A9E2D10");

namespace vemo::com {
namespace {

using namespace std::chrono_literals;

class Source : public ComObjectRoot, public IWidget, public ConnectionPointContainer {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IWidget>, Entry<IConnectionPointContainer>>;
    // Built with the owning object, so the point can lead back to its container; registered in the
    // constructor, so FindConnectionPoint finds it from the start.
    ConnectionPoint<ITestEvents> events{*this};

    Source() { addConnectionPoint(events); }
    HRESULT Spin(LONG turns) override
    {
        // Calls Fired on each advised sink with the turn count; the sinks' results are ignored and
        // Spin always succeeds.
        events.forEachSink([&](ITestEvents* sink) { sink->Fired(turns); });
        return S_OK;
    }
    HRESULT Turns(LONG*) override { return E_NOTIMPL; }
};

class Sink : public ComObjectRoot, public ITestEvents {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<ITestEvents>>;
    // Shared by every test here, so the checks on it also need the sinks of earlier tests to be
    // gone.
    static inline std::atomic<int> alive{0};

    Sink() { ++alive; }
    ~Sink()
    {
        destroyed = true;
        --alive;
    }
    HRESULT Fired(LONG value) override
    {
        if (onFired) {
            onFired(value);
        }
        // Touches the object after the hook: the hook may have let its
        // owner release it.
        calls.fetch_add(1);
        // Fails if the delivery let the sink end while Fired was still running.
        EXPECT_FALSE(destroyed);
        return S_OK;
    }

    std::function<void(LONG)> onFired;
    std::atomic<int> calls{0};
    // Atomic because the advising thread stores it while a delivering thread may read it in the
    // hook.
    std::atomic<DWORD> cookie{0};
    bool destroyed = false;
};

using SinkPtr = ComPtr<ComObject<Sink>>;

SinkPtr newSink()
{
    SinkPtr sink;
    EXPECT_EQ(makeObject(&sink), S_OK);
    return sink;
}

DWORD advise(IConnectionPoint* point, ComObject<Sink>* sink)
{
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink->unknown(), &cookie), S_OK);
    return cookie;
}

class ConnectionPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(makeObject(&source), S_OK);
        // The point the fixture holds keeps the source alive as well, which the reference-count
        // check in a later test relies on.
        ASSERT_EQ(source->FindConnectionPoint(IID_ITestEvents, point.GetAddressOf()), S_OK);
    }

    ComPtr<ComObject<Source>> source;
    ComPtr<IConnectionPoint> point;
};

TEST_F(ConnectionPointTest, SinksUnadvisingAndReleasedDuringDeliveryAreSafe)
{
    SinkPtr first = newSink();
    SinkPtr second = newSink();
    SinkPtr third = newSink();
    const DWORD firstCookie = advise(point.Get(), first.Get());
    const DWORD secondCookie = advise(point.Get(), second.Get());
    advise(point.Get(), third.Get());

    // The first unadvises itself while it is being called.
    first->onFired = [&](LONG) { EXPECT_EQ(point->Unadvise(firstCookie), S_OK); };
    // The second's owner unadvises and releases it while it is being called.
    platform::Event inSecond(platform::Event::Reset::Manual);
    platform::Event released(platform::Event::Reset::Manual);
    // Blocks inside the second sink's Fired until the owner thread has unadvised and released it;
    // the long timeout only keeps a broken run from hanging.
    second->onFired = [&](LONG) {
        inSecond.set();
        EXPECT_TRUE(released.wait(10s));
    };
    std::thread owner([&] {
        ASSERT_TRUE(inSecond.wait(10s));
        EXPECT_EQ(point->Unadvise(secondCookie), S_OK);
        // Drops the test's last reference while the sink is still inside Fired, so only the
        // delivery keeps it alive.
        second.Reset();
        released.set();
    });

    // The delivery must still reach the third sink after the first removed itself and the second
    // was released.
    EXPECT_EQ(source->Spin(7), S_OK);
    owner.join();
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(third->calls, 1);
    // The released sink ended once the delivery let go of it.
    EXPECT_EQ(Sink::alive, 2);
    // Only the third stays advised.
    EXPECT_EQ(source->events.connectionCount(), 1u);

    EXPECT_EQ(source->Spin(8), S_OK);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(third->calls, 2);
}

TEST_F(ConnectionPointTest, ConcurrentDeliveryAdviseAndUnadvise)
{
    SinkPtr steady = newSink();
    advise(point.Get(), steady.Get());

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // Three threads of 300 spins give the steady sink exactly 900 events.
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                source->Spin(1);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                SinkPtr sink = newSink();
                // Sinks drop themselves on their first event; the owner's
                // Unadvise of the same cookie must then fail cleanly.
                sink->onFired = [this, self = sink.Get()](LONG) {
                    // A zero cookie means the owner has not stored it yet, so the sink stays
                    // advised for the owner to remove.
                    if (const DWORD own = self->cookie.load()) {
                        point->Unadvise(own);
                    }
                };
                const DWORD cookie = advise(point.Get(), sink.Get());
                sink->cookie = cookie;
                const HRESULT hr = point->Unadvise(cookie);
                // Either this Unadvise removed the sink or the sink's own hook already did.
                EXPECT_TRUE(hr == S_OK || hr == CONNECT_E_NOCONNECTION);
            }
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads[t].join();
    }
    // Set only after the spinners finish, so advising and unadvising overlap every delivery;
    // threads 3 and 4 are the two churn threads.
    stop = true;
    threads[3].join();
    threads[4].join();

    EXPECT_EQ(steady->calls, 900);
    EXPECT_EQ(source->events.connectionCount(), 1u);
    steady.Reset();
    // The point still held the steady sink after the test released it; unadviseAll lets it go, and
    // a count of zero shows that no churn sink leaked.
    source->events.unadviseAll();
    EXPECT_EQ(Sink::alive, 0);
}

TEST_F(ConnectionPointTest, ContainerPointAndEnumerators)
{
    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(source->FindConnectionPoint(IID_IGadget, other.GetAddressOf()), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(other.Get(), nullptr);

    // The point keeps its container alive and leads back to it.
    EXPECT_EQ(source->referenceCount(), 2u);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.GetAddressOf()), S_OK);
    EXPECT_TRUE(isSameObject(container.Get(), source->unknown()));
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITestEvents);

    ComPtr<ComObject<test::Widget>> notASink;
    ASSERT_EQ(makeObject(&notASink), S_OK);
    DWORD cookie = 99;
    // The object lacks ITestEvents, so the point cannot connect it, and the preset cookie is
    // overwritten with zero.
    EXPECT_EQ(point->Advise(notASink->unknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);

    SinkPtr a = newSink();
    SinkPtr b = newSink();
    const DWORD cookieA = advise(point.Get(), a.Get());
    const DWORD cookieB = advise(point.Get(), b.Get());
    EXPECT_NE(cookieA, 0u);
    EXPECT_NE(cookieA, cookieB);

    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.GetAddressOf()), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Asking for three with two connected returns S_FALSE and the two in advise order.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, cookieA);
    EXPECT_EQ(data[1].dwCookie, cookieB);
    EXPECT_TRUE(isSameObject(data[1].pUnk, b->unknown()));
    // Each returned pUnk carries a reference the caller must release.
    data[0].pUnk->Release();
    data[1].pUnk->Release();
    // A null fetched count is refused when more than one item is asked for.
    EXPECT_EQ(connections->Next(2, data, nullptr), E_POINTER);

    ComPtr<IEnumConnections> clone;
    EXPECT_EQ(connections->Reset(), S_OK);
    EXPECT_EQ(connections->Skip(1), S_OK);
    // The clone starts at the original's position, one past the first, so only one item is left to
    // skip and Skip(2) gives S_FALSE. The original still returns the second cookie.
    ASSERT_EQ(connections->Clone(clone.GetAddressOf()), S_OK);
    EXPECT_EQ(clone->Skip(2), S_FALSE);
    EXPECT_EQ(connections->Next(1, data, nullptr), S_OK);
    EXPECT_EQ(data[0].dwCookie, cookieB);
    data[0].pUnk->Release();

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source->EnumConnectionPoints(points.GetAddressOf()), S_OK);
    IConnectionPoint* found = nullptr;
    ASSERT_EQ(points->Next(1, &found, nullptr), S_OK);
    EXPECT_EQ(found, point.Get());
    found->Release();
    EXPECT_EQ(points->Next(1, &found, nullptr), S_FALSE);

    // Enumerators share the point's list; a sink dropped from the point
    // lives on in it until the enumerators go.
    source->events.unadviseAll();
    // Two references: the test's and the enumerators' shared list; releasing both enumerators
    // brings it back to one.
    EXPECT_EQ(a->referenceCount(), 2u);
    connections.Reset();
    clone.Reset();
    EXPECT_EQ(a->referenceCount(), 1u);
}

// A point is an object of its own for QueryInterface: it answers for
// IUnknown and IConnectionPoint with itself, for nothing of its source's.
TEST_F(ConnectionPointTest, ThePointAnswersForItselfOnly)
{
    const struct {
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IConnectionPoint, S_OK},
        {&IID_IWidget, E_NOINTERFACE},
        {&IID_IConnectionPointContainer, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        // Points at itself, so a failing query can be seen to clear it.
        void* out = &out;
        EXPECT_EQ(point->QueryInterface(*c.iid, &out), c.expected) << formatGuid(*c.iid);
        EXPECT_EQ(out, c.expected == S_OK ? static_cast<void*>(point.Get()) : nullptr) << formatGuid(*c.iid);
        if (c.expected == S_OK) {
            point->Release();
        }
    }
    EXPECT_EQ(point->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// What a client finds through any interface of a source: the point, the
// container's refusal of another interface, or the object's refusal to be a
// container at all.
TEST_F(ConnectionPointTest, FindingThePointThroughAnyInterface)
{
    ComPtr<IWidget> widget;
    ASSERT_EQ(source.As(&widget), S_OK);
    ComPtr<IConnectionPoint> found;
    // findConnectionPoint reaches the container through whatever interface it is given.
    EXPECT_EQ(findConnectionPoint(widget, IID_ITestEvents, found), S_OK);
    EXPECT_EQ(found.Get(), point.Get());
    EXPECT_EQ(findConnectionPoint(widget, IID_IGadget, found), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(found.Get(), nullptr);

    ComPtr<ComObject<test::Widget>> notASource;
    ASSERT_EQ(makeObject(&notASource), S_OK);
    // Fills found first, so the E_NOINTERFACE case below can be seen to clear it.
    ASSERT_EQ(findConnectionPoint(widget, IID_ITestEvents, found), S_OK);
    EXPECT_EQ(findConnectionPoint(notASource, IID_ITestEvents, found), E_NOINTERFACE);
    EXPECT_EQ(found.Get(), nullptr);
}

} // namespace
} // namespace vemo::com
