// Component creation through the factory with a real component module
// registered in a private settings store, and component threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include "platform/shared_library.h"
#include "server/server_trace.h"
#include "server/tests/fake_components.h"
#include "server/tests/fake_module_ids.h"

namespace vemo::server::test {
namespace {

// Loads the fake component module once per process, registers its classes into each test's own
// settings store, and collects the server's trace messages so that tests can compare them.
class FactoryTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // Static, so the library is opened by the first test and stays loaded for all later tests
        // in the process.
        static std::optional<platform::SharedLibrary> module;
        if (!module) {
            auto opened = platform::SharedLibrary::open(VEMO_FAKE_COMPONENTS_PATH);
            ASSERT_TRUE(opened.ok());
            module = std::move(*opened);
        }
        // Registration runs on every SetUp because each fixture gets a fresh store folder, and the
        // previous test's registrations are not in it.
        auto registerServer = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
        count_ = reinterpret_cast<int (*)(const char*)>(module->symbol("vemoFakeModuleCount"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_NE(count_, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        // The observer may be called from component threads as well as the test thread, so traced_
        // is only touched under traceMutex_.
        setTraceObserver([this](std::string_view line) {
            std::lock_guard guard(traceMutex_);
            // Keeps the text after the first " : " and drops the last two characters. For "ab :
            // cdefg" (10 characters) the message starts at 5 with length 10 - 5 - 2 = 3, which
            // gives "cde".
            const std::size_t message = line.find(" : ") + 3;
            traced_.emplace_back(line.substr(message, line.size() - message - 2));
        });
    }
    void TearDown() override
    {
        // The observer captures `this`, so it is removed before the server is released and before
        // the fixture goes.
        setTraceObserver(nullptr);
        ServerFixture::TearDown();
    }

    HRESULT create(const char* progId, SHORT portId, SHORT* id, com::ComPtr<IOrvelComponent>& component)
    {
        com::Bstr name(progId);
        // ReleaseAndGetAddressOf drops any component the caller's pointer held, so the out pointer
        // is written into an empty slot.
        return server_->ComponentCreate(name.get(), portId, id, component.ReleaseAndGetAddressOf());
    }
    std::vector<std::string> traced()
    {
        std::lock_guard guard(traceMutex_);
        return traced_;
    }
    SHORT listed()
    {
        // Stays -1 if GetCategoryCount fails without writing it, which makes a failed call show up
        // as a mismatch.
        SHORT count = -1;
        EXPECT_EQ(resources()->GetCategoryCount(accAll, &count), S_OK);
        return count;
    }

    int (*count_)(const char*) = nullptr;
    std::mutex traceMutex_;
    std::vector<std::string> traced_;
};

TEST_F(FactoryTest, CreatesStartsAndListsARegisteredComponent)
{
    auto sink = advise();
    SHORT first = 0, second = 0;
    com::ComPtr<IOrvelComponent> agent, another;
    // Both the versioned and the version-independent name reach the same class. Instance ids start
    // at 20000 on a new server and increase by one per creation.
    ASSERT_EQ(create("Vemo.FakeAgent.1", 7, &first, agent), S_OK);
    ASSERT_EQ(create("Vemo.FakeAgent", 8, &second, another), S_OK);
    EXPECT_EQ(first, 20000);
    EXPECT_EQ(second, 20001);

    SHORT portId = 0;
    EXPECT_EQ(agent->get_PortId(&portId), S_OK);
    EXPECT_EQ(portId, 7);
    LONG instance = 0;
    // TestComponent with testInstanceId reports back the instance id the factory assigned.
    EXPECT_EQ(agent->TestComponent(testInstanceId, 0, &instance), S_OK);
    EXPECT_EQ(instance, first);
    com::Bstr className;
    EXPECT_EQ(resources()->GetClassName(first, className.put()), S_OK);
    EXPECT_EQ(className, "Vemo.FakeAgent.1");
    // One list-update event per created component.
    ASSERT_TRUE(sink->waitFor(2, serverEventUpdateListActiveObjects));

    // The caller's reference and the registry's: removal stops and
    // releases the registry's.
    const int stopped = count_("agents stopped");
    EXPECT_EQ(server_->ComponentRemove(first), S_OK);
    EXPECT_EQ(count_("agents stopped"), stopped + 1);
    // The id is no longer listed, so a second removal fails.
    EXPECT_EQ(server_->ComponentRemove(first), E_FAIL);
    const int destroyed = count_("agents destroyed");
    // The destroy count rises only when the caller's last reference goes, which shows the registry
    // had already released its own reference.
    agent.Reset();
    EXPECT_EQ(count_("agents destroyed"), destroyed + 1);
}

TEST_F(FactoryTest, RefusalsListNothing)
{
    auto sink = advise();
    const int unmarked = count_("unmarked created");
    const struct {
        const char* progId;
        HRESULT result;
        std::vector<std::string> traces;
    } cases[] = {
        {"Vemo.FakeFailingStart.1", kFakeStartFailure, {}},
        {"Vemo.NoSuchThing.1", E_FAIL, {"Warning 200009", "Warning 200001", "   class not registered"}},
        // Registered, but not as a server component: never loaded.
        {"Vemo.FakeUnmarked.1", E_FAIL, {"Warning 200001"}},
        {"Vemo.FakeNoComponent.1", E_FAIL, {"Warning 200001", "   class doesn't support IOrvelComponent"}},
    };
    // The traces are cleared for each case, so every case is compared only against what its own
    // creation traced.
    for (const auto& c : cases) {
        {
            std::lock_guard guard(traceMutex_);
            traced_.clear();
        }
        SHORT id = 0;
        com::ComPtr<IOrvelComponent> component;
        // A non-null value is written first, so the check below shows that ComponentCreate writes
        // null on every refusal.
        IOrvelComponent* out = reinterpret_cast<IOrvelComponent*>(0x1);
        com::Bstr name(c.progId);
        EXPECT_EQ(server_->ComponentCreate(name.get(), 0, &id, &out), c.result) << c.progId;
        EXPECT_EQ(out, nullptr) << c.progId;
        EXPECT_EQ(traced(), c.traces) << c.progId;
        EXPECT_EQ(listed(), 0) << c.progId;
    }
    // The unmarked class was never constructed: registration left it unmarked, so the factory
    // refused it before creating it.
    EXPECT_EQ(count_("unmarked created"), unmarked);

    // No event was raised for them: the next one is the first.
    auto marker = list<FakeComponent>(0, accAgent);
    // The marker is listed after all refusals; if it is the first update event seen, the refusals
    // raised none.
    ASSERT_TRUE(sink->waitFor(1, serverEventUpdateListActiveObjects));
    EXPECT_EQ(sink->events(serverEventUpdateListActiveObjects),
        (std::vector<SeenEvent>{{serverEventUpdateListActiveObjects, 0, ids_[0]}}));
}

TEST_F(FactoryTest, AfterTheIdWrapsTheRefusedComponentIsStoppedAndFails)
{
    // Puts the next instance id at the SHORT maximum, so the second creation receives the wrapped
    // value -32768.
    server_->factory()->setNextInstanceId(32767);
    SHORT id = 0;
    com::ComPtr<IOrvelComponent> last;
    ASSERT_EQ(create("Vemo.FakeAgent.1", 0, &id, last), S_OK);
    EXPECT_EQ(id, 32767);

    const int stopped = count_("agents stopped");
    const int destroyed = count_("agents destroyed");
    com::ComPtr<IOrvelComponent> wrapped;
    EXPECT_EQ(create("Vemo.FakeAgent.1", 0, &id, wrapped), E_FAIL);
    // The wrapped id is still written out even though the creation fails.
    EXPECT_EQ(id, -32768);
    EXPECT_FALSE(wrapped);
    // The refused component was created and started, so it is stopped and destroyed rather than
    // listed, and only the first component remains.
    EXPECT_EQ(count_("agents stopped"), stopped + 1);
    EXPECT_EQ(count_("agents destroyed"), destroyed + 1);
    EXPECT_EQ(listed(), 1);

    // A client registration that falls on a refused id fails too.
    SHORT client = 0;
    com::Bstr name("late");
    // The client registration takes the next wrapped id as well and is refused, so the list does
    // not grow.
    EXPECT_EQ(server_->ClientRegister(name.get(), name.get(), 1, 0, &client), E_FAIL);
    EXPECT_EQ(listed(), 1);
}

TEST_F(FactoryTest, ThreadStartRunsProceduresConcurrentlyAndReturnsFirst)
{
    auto agent = list<FakeComponent>(0, accAgent);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool release = false;
    std::vector<SHORT> seen;
    // Each procedure records its index and then blocks until `release` is set or ten seconds pass,
    // so two procedures are inside at the same time only if their threads run concurrently.
    agent->onThread = [&](SHORT index) {
        std::unique_lock lock(mutex);
        ++inside;
        seen.push_back(index);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    };
    // Both return while neither procedure may end.
    ASSERT_EQ(server_->ThreadStart(ids_[0], 1), S_OK);
    ASSERT_EQ(server_->ThreadStart(ids_[0], 2), S_OK);
    {
        std::unique_lock lock(mutex);
        // Both procedures being inside together shows concurrency. The order of their arrival is
        // not fixed, so it is sorted before comparing.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; }));
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<SHORT>{1, 2}));
        // `release` is set under the lock and notified after the lock is left, so the blocked
        // procedures cannot miss the change.
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(server_->factory()->waitForThreads(std::chrono::seconds(10)));

    // An id that is not listed: S_OK, and the thread ends at once.
    EXPECT_EQ(server_->ThreadStart(999, 1), S_OK);
    EXPECT_TRUE(server_->factory()->waitForThreads(std::chrono::seconds(10)));
    // A thread start never stops the component it runs on.
    EXPECT_EQ(agent->stops.load(), 0);
}

TEST_F(FactoryTest, AGoneClientsBusyAgentFinishesBeforeItGoes)
{
    auto busy = list<FakeComponent>(0, accAgent);
    auto idle = list<FakeComponent>(0, accAgent);
    auto someoneElses = list<FakeComponent>(0, accAgent);
    constexpr std::uint64_t kGone = 77;
    // Ties the first two listed ids to the same client connection and the third to a different
    // one.
    server_->factory()->noteCreator(ids_[0], kGone);
    server_->factory()->noteCreator(ids_[1], kGone);
    server_->factory()->noteCreator(ids_[2], kGone + 1);
    std::promise<void> started;
    std::promise<void> finish;
    busy->onThread = [&](SHORT) {
        started.set_value();
        finish.get_future().wait_for(std::chrono::seconds(10));
    };
    ASSERT_EQ(server_->ThreadStart(ids_[0], 1), S_OK);
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // Dropping the connection stops the idle agent at once and postpones the busy one. The other
    // client's agent is untouched, so 3 listed components become 2.
    server_->factory()->dropConnection(kGone);
    EXPECT_EQ(idle->stops.load(), 1);
    EXPECT_EQ(busy->stops.load(), 0); // in the middle of its operation
    EXPECT_EQ(listed(), 2);

    finish.set_value();
    ASSERT_TRUE(server_->factory()->waitForThreads(std::chrono::seconds(10)));
    // Once its thread ends, the busy agent is stopped and unlisted, leaving only the other
    // client's agent.
    EXPECT_EQ(busy->stops.load(), 1);
    EXPECT_EQ(someoneElses->stops.load(), 0);
    EXPECT_EQ(listed(), 1);
}

// A gone client's busy download agent is aborted: nobody hears its result
// and its phone lock would refuse the next operation. A thread asked for
// on its port meanwhile waits for the aborted operation's end before its
// own runs; one on another port does not.
TEST_F(FactoryTest, AGoneClientsBusyDownloadAgentIsAbortedAndItsPortWaitsForItsEnd)
{
    // Its abort is heard but its operation runs on until released, as one
    // waiting for a reply does.
    auto orphan = list<FakeDownloadAgent>(5, /*ignoresAbort*/ true);
    // `next` shares port 5 with `orphan`, and `elsewhere` sits on port 6.
    auto next = list<FakeDownloadAgent>(5);
    auto elsewhere = list<FakeDownloadAgent>(6);
    constexpr std::uint64_t kGone = 91;
    server_->factory()->noteCreator(ids_[0], kGone);
    ASSERT_EQ(server_->ThreadStart(ids_[0], 1), S_OK);
    ASSERT_TRUE(orphan->waitUntilRunning());

    server_->factory()->dropConnection(kGone);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The abort reaches the orphan asynchronously, so the test polls for it, bounded by the shared
    // deadline.
    while (!orphan->aborted() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(orphan->aborted());
    EXPECT_EQ(orphan->stops.load(), 0); // its operation has not ended yet

    ASSERT_EQ(server_->ThreadStart(ids_[1], 1), S_OK);
    ASSERT_EQ(server_->ThreadStart(ids_[2], 1), S_OK);
    ASSERT_TRUE(elsewhere->waitUntilRunning());
    // True once any trace line reports a thread waiting for the aborted operations on its port.
    const auto waits = [&] {
        const auto lines = traced();
        return std::any_of(lines.begin(), lines.end(),
            [](const std::string& line) { return line.ends_with("waits for the aborted operations on its port"); });
    };
    while (!waits() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waits());
    // While the orphan's operation continues, the thread on port 5 has not begun its operation.
    EXPECT_FALSE(next->running());

    orphan->release();
    ASSERT_TRUE(next->waitUntilRunning());
    // Both remaining agents honour Abort, so their threads can end before waitForThreads gives up.
    next->Abort();
    elsewhere->Abort();
    ASSERT_TRUE(server_->factory()->waitForThreads(std::chrono::seconds(10)));
    EXPECT_EQ(orphan->stops.load(), 1); // released once its thread ended
    EXPECT_EQ(next->stops.load(), 0);
    // `next` and `elsewhere` stay listed; the orphan is gone.
    EXPECT_EQ(listed(), 2);
}

// A technician's retry whose own client is killed while its thread waits
// for the aborted operation of the client before it: when that abort ends,
// the retry's operation never begins (nobody would hear it, and it would
// flash the phone for nobody); the next operation on the port runs then.
TEST_F(FactoryTest, AnOperationWhoseClientWentWhileItWaitedForThePortNeverBegins)
{
    auto orphan = list<FakeDownloadAgent>(5, /*ignoresAbort*/ true);
    auto retry = list<FakeDownloadAgent>(5);
    auto next = list<FakeDownloadAgent>(5);
    constexpr std::uint64_t kFirstGone = 93;
    constexpr std::uint64_t kRetryGone = 94;
    server_->factory()->noteCreator(ids_[0], kFirstGone);
    // The retry belongs to a second client, which is dropped later, while the retry's thread waits
    // for the port.
    server_->factory()->noteCreator(ids_[1], kRetryGone);
    ASSERT_EQ(server_->ThreadStart(ids_[0], 1), S_OK);
    ASSERT_TRUE(orphan->waitUntilRunning());
    server_->factory()->dropConnection(kFirstGone);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until at least `count` waiting lines have been traced, sharing one deadline across
    // calls.
    const auto waitersTraced = [&](long count) {
        while (std::chrono::steady_clock::now() < deadline) {
            const auto lines = traced();
            if (std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) {
                        return line.ends_with("waits for the aborted operations on its port");
                    })
                >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_EQ(server_->ThreadStart(ids_[1], 1), S_OK);
    ASSERT_TRUE(waitersTraced(1));
    // The retry's client goes while the retry's thread is still waiting behind the aborted orphan.
    server_->factory()->dropConnection(kRetryGone);
    ASSERT_EQ(server_->ThreadStart(ids_[2], 1), S_OK);
    // A second waiter is traced for the next agent on the same port.
    ASSERT_TRUE(waitersTraced(2));

    orphan->release();
    ASSERT_TRUE(next->waitUntilRunning());
    next->Abort();
    ASSERT_TRUE(server_->factory()->waitForThreads(std::chrono::seconds(10)));
    // The retry's operation never ran, while the operation after it ran exactly once.
    EXPECT_EQ(retry->runs(), 0);
    EXPECT_EQ(next->runs(), 1);
    EXPECT_EQ(listed(), 1); // both orphans have gone
}

} // namespace
} // namespace vemo::server::test
