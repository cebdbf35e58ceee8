/*
 * Tests the module framework end to end. The fixture builds a CModuleCollectionNew that logs into
 * a fresh folder, adds TestModules, starts them and watches what each one did, and on which
 * thread, through a shared Probe. Modules report with labels such as "A:started", and tests block
 * on Probe::waitFor, bounded by kBound, instead of sleeping. Failures are checked through the
 * records the framework writes into each module's ".err" file. The cases cover posting, startup
 * order, subscription and distribution, the ways a module ends, timers, awaited IO events, nested
 * message loops, a full queue and logging from many threads.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pimo/engine/ModuleBaseNew.h"
#include "pimo/engine/tests/test_folder.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/time_scale.h"

namespace vemo::pimo {
namespace {

using namespace std::chrono_literals;

// The message kinds the tests post. TEST_UNHANDLED is never given a handler.
MODULE_MESSAGE(TEST_PING)
MODULE_MESSAGE(TEST_UNHANDLED)
MODULE_MESSAGE(TEST_BLOCK)
MODULE_MESSAGE(TEST_MODAL)
MODULE_MESSAGE(TEST_QUIT_SELF)

constexpr auto kBound = 10s;

// What modules did, counted by label, with the thread each ran on; it
// outlives the modules and lets a test wait for them.
class Probe {
public:
    // Counts the label, keeps the thread that noted it last and wakes any waiter.
    void note(const std::string& label)
    {
        std::lock_guard lock(mutex_);
        ++counts_[label];
        threads_[label] = GetCurrentThreadId();
        changed_.notify_all();
    }
    // Returns false if the count has not reached count within kBound, so a test fails instead of
    // hanging. Counts only grow, so count must include earlier notes of the same label.
    bool waitFor(const std::string& label, int count = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return counts_[label] >= count; });
    }
    int count(const std::string& label)
    {
        std::lock_guard lock(mutex_);
        return counts_[label];
    }
    // A label that was never noted gives 0, because the map value-initialises new entries.
    DWORD thread(const std::string& label)
    {
        std::lock_guard lock(mutex_);
        return threads_[label];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
    std::map<std::string, DWORD> threads_;
};

// A module whose hooks note each step into the Probe as "<name>:<step>". Its public members let a
// test change its behaviour before it starts or while it runs.
class TestModule : public CModuleBaseNew {
public:
    PUBLISH_MESSAGE(TEST_NEWS)

    TestModule(const std::string& name, Probe& probe, bool initResult = true)
        : CModuleBaseNew(name)
        , probe_(probe)
        , initResult_(initResult)
    {
    }
    // This note is how tests learn that the framework destroyed a module.
    ~TestModule() override { probe_.note(GetName() + ":destroyed"); }

    // Runs on the module's thread from OnStartupCompleted.
    std::function<void(TestModule&)> onStartup;
    // Returning false makes the ping handler fail before it notes "ping".
    std::function<bool(CModuleMessageNew&)> onPing;
    // Routes OnTimer to the base implementation instead of the three-tick logic.
    bool defaultTimer = false;
    // Manual reset: once set it stays set, so every later block handler passes straight through.
    platform::Event release{platform::Event::Reset::Manual};
    int blockedHandlers = 0;
    // Points to the last IO record subscribed, so a test can signal its event.
    CAsyncIOEventData* ioRecord = nullptr;

    void note(const std::string& what) { probe_.note(GetName() + ":" + what); }

protected:
    // Registers every handler here, before any message can arrive. The stored result lets a test
    // make initialisation fail.
    bool OnInit() override
    {
        note("init");
        AddMessageHandler(TEST_PING, &TestModule::ping);
        AddMessageHandler(TEST_BLOCK, &TestModule::block);
        AddMessageHandler(TEST_MODAL, &TestModule::modal);
        // Terminate returns while this handler is still running, and the note after it proves
        // that.
        AddMessageHandler(TEST_QUIT_SELF, [this](CModuleMessageNew&) {
            Terminate();
            note("terminate-returned");
            return true;
        });
        return initResult_;
    }
    bool OnClose() override
    {
        note("close");
        return true;
    }
    bool OnStartupCompleted() override
    {
        note("started");
        if (onStartup) {
            onStartup(*this);
        }
        return true;
    }
    bool OnTimer() override
    {
        note("timer");
        if (defaultTimer) {
            return CModuleBaseNew::OnTimer();
        }
        // The count already includes this tick, so the timer stops on the third one.
        if (probe_.count(GetName() + ":timer") == 3) {
            KillTimer();
        }
        return true;
    }

private:
    bool ping(CModuleMessageNew& message)
    {
        if (onPing && !onPing(message)) {
            return false;
        }
        // A ping ends any nested loop in modal, which then notes "modal-done".
        inModal_ = false;
        note("ping");
        return true;
    }
    bool block(CModuleMessageNew&)
    {
        note("entered");
        // Waits at most kBound, so a test that never sets release still finishes.
        release.wait(kBound);
        ++blockedHandlers; // touches the module after the wait
        note("left");
        return true;
    }
    // A nested loop as a dialog box runs it: every message is offered to
    // the thread's filter first.
    bool modal(CModuleMessageNew&)
    {
        inModal_ = true;
        MSG message;
        // If GetMessage returns 0 the loop ends with inModal_ still true, and the note is
        // "modal-quit".
        while (inModal_ && GetMessage(&message, nullptr, 0, 0)) {
            // A nonzero result means a hook handled the message, so it must not be dispatched a
            // second time.
            if (!CallMsgFilter(&message, MSGF_DIALOGBOX)) {
                TranslateMessage(&message);
                ::DispatchMessage(&message);
            }
        }
        note(inModal_ ? "modal-quit" : "modal-done");
        return true;
    }

    // The Probe outlives the module, so the destructor's note never reaches a destroyed object.
    Probe& probe_;
    bool initResult_;
    bool inModal_ = false;
};

class ModuleFrameworkTest : public ::testing::Test {
protected:
    // The collection destroys the module later, as the ":destroyed" counts show. The returned
    // pointer is valid only while the module lives.
    TestModule* add(const std::string& name, bool initResult = true)
    {
        auto* module = new TestModule(name, probe_, initResult);
        EXPECT_TRUE(collection_->AddModule(module));
        return module;
    }
    std::string errors(const std::string& module) { return folder_.read(module + ".err"); }
    // Without from, sender_ must already be set.
    bool ping(const std::string& to, TestModule* from = nullptr)
    {
        CModuleMessageNew message(TEST_PING);
        return (from ? from : sender_)->PostMessage(to, message);
    }

    // Member order matters. The folder and probe are built before the collection and destroyed
    // after it, so modules the collection destroys at teardown can still note and write their
    // files.
    TestFolder folder_;
    Probe probe_;
    std::unique_ptr<CModuleCollectionNew> collection_ = CModuleCollectionNew::Create(folder_.folder(), ".");
    TestModule* sender_ = nullptr;
};

TEST_F(ModuleFrameworkTest, FailedPostsWriteTheirRecordsIntoTheRightFiles)
{
    sender_ = add("A");
    add("B"); // added, never started
    // Never added to the collection; InitModule gets a null collection.
    TestModule outside("OUT", probe_);
    outside.InitModule(nullptr, folder_.folder(), ".");
    const struct {
        TestModule* from;
        const char* to;
        const char* senderRecord;
        const char* receiverRecord;
    } cases[] = {
        {sender_, "NOBODY",
            "CModuleBaseNew::PostMessage(): ERROR: Failed to post message [TEST_PING] to module [NOBODY]!", nullptr},
        {sender_, "B", "CModuleBaseNew::PostMessage(): ERROR: Failed to post message [TEST_PING] to module [B]!",
            "ERROR CModuleBaseNew::PushMessage(): Module Thread not initialized! Was Startup called() before?"},
        {&outside, "A",
            "CModuleBaseNew::PostMessage(): ERROR: Pointer to ModuleCollectionNew not valid! Was InitModule() called?",
            nullptr},
    };
    // The three failures differ in who writes a record. An unknown receiver gets only the sender's
    // record. A module that was added but never started writes one of its own too. A module
    // without a collection cannot look anyone up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_FALSE(ping(c.to, c.from));
        EXPECT_EQ(occurrences(errors(c.from->GetName()), c.senderRecord), 1u);
        if (c.receiverRecord) {
            EXPECT_EQ(occurrences(errors(c.to), c.receiverRecord), 1u);
        }
    }
    // No file is created for a receiver that does not exist.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "NOBODY.err"));

    // The collection names sender and receiver in the sender's object.
    CModuleMessageNew message(TEST_PING);
    // The collection was never started, so neither post is delivered, yet the object carries the
    // names from the last call.
    sender_->PostMessage("B", message);
    sender_->PostMessage("A", message);
    EXPECT_EQ(message.GetSender(), "A");
    EXPECT_EQ(message.GetReceiver(), "A");
}

TEST_F(ModuleFrameworkTest, StartupCompletesOncePerModuleOnItsOwnThreadAfterEveryThreadExists)
{
    const std::vector<std::string> names{"M1", "M2", "M3"};
    for (const auto& name : names) {
        // Each module checks from its own startup hook whether all three threads already run.
        // "all-running" for all three therefore shows OnStartupCompleted waits until every thread
        // exists.
        add(name)->onStartup = [&](TestModule& module) {
            bool all = true;
            for (const auto& other : names) {
                all = all && collection_->FindModule(other)->IsRunning();
            }
            module.note(all ? "all-running" : "some-missing");
        };
    }
    ASSERT_TRUE(collection_->Startup());
    for (const auto& name : names) {
        ASSERT_TRUE(probe_.waitFor(name + ":all-running"));
        // OnStartupCompleted runs on the module's thread; OnInit runs on the thread that called
        // Startup.
        EXPECT_NE(probe_.thread(name + ":started"), GetCurrentThreadId());
        EXPECT_EQ(probe_.thread(name + ":init"), GetCurrentThreadId());
    }
    EXPECT_NE(probe_.thread("M1:started"), probe_.thread("M2:started"));

    // A second start leaves the running thread alone.
    EXPECT_FALSE(collection_->FindModule("M1")->Startup());
    EXPECT_EQ(occurrences(errors("M1"), "ERROR: CModuleBaseNew::Startup(): Module is already running!"), 1u);
    // The ping still gets through, so the refused second Startup left the thread running.
    EXPECT_TRUE(ping("M1", static_cast<TestModule*>(collection_->FindModule("M2"))));
    ASSERT_TRUE(probe_.waitFor("M1:ping"));

    collection_->TerminateAll();
    for (const auto& name : names) {
        EXPECT_EQ(probe_.count(name + ":started"), 1);
        EXPECT_EQ(probe_.count(name + ":some-missing"), 0);
        EXPECT_EQ(probe_.count(name + ":init"), 1);
        // OnClose runs on the same thread that ran OnStartupCompleted.
        EXPECT_EQ(probe_.thread(name + ":close"), probe_.thread(name + ":started"));
        EXPECT_EQ(probe_.count(name + ":destroyed"), 1);
    }
    // TerminateAll also empties the collection.
    EXPECT_EQ(collection_->FindModule("M1"), nullptr);
}

TEST_F(ModuleFrameworkTest, FirstOnInitFailingStartsNoThread)
{
    // A fails its OnInit; B comes after it.
    add("A", false);
    add("B");
    EXPECT_FALSE(collection_->Startup());
    EXPECT_EQ(occurrences(errors("A"), "CModuleBaseNew::Startup(): Call to Init() returned false!"), 1u);
    // Startup stops at the first failure, so B's OnInit never runs, yet both modules are destroyed
    // and removed.
    EXPECT_EQ(probe_.count("B:init"), 0);
    EXPECT_EQ(collection_->FindModule("A"), nullptr);
    EXPECT_EQ(probe_.count("A:destroyed") + probe_.count("B:destroyed"), 2);
    EXPECT_EQ(probe_.count("A:started") + probe_.count("B:started"), 0);
}

TEST_F(ModuleFrameworkTest, AMessageWithoutHandlerIsFreedAfterItsRecord)
{
    sender_ = add("A");
    add("B");
    ASSERT_TRUE(collection_->Startup());
    CModuleMessageNew unhandled(TEST_UNHANDLED);
    // The message carries five bytes of data, so the unhandled path has a payload to release.
    unhandled.SetData(reinterpret_cast<const BYTE*>("block"), 5);
    EXPECT_TRUE(sender_->PostMessage("B", unhandled));
    // Queued after the unhandled message, so once B notes this ping the earlier one has been
    // handled and its record written.
    EXPECT_TRUE(ping("B"));
    ASSERT_TRUE(probe_.waitFor("B:ping"));
    EXPECT_EQ(occurrences(errors("B"),
                  "CModuleBaseNew::DispatchMessage(): No message handler for message [TEST_UNHANDLED] defined!"),
        1u);
}

TEST_F(ModuleFrameworkTest, DistributionSkipsAndDropsAFailingSubscriber)
{
    auto* publisher = add("P");
    int pings = 0;
    // Each subscriber subscribes before it posts its ping. The third ping therefore means all
    // three subscription requests have reached the publisher.
    publisher->onPing = [&](CModuleMessageNew&) {
        if (++pings == 3) {
            publisher->note("subscribed");
        }
        return true;
    };
    for (const std::string name : {"S1", "S2", "S3"}) {
        auto* subscriber = add(name);
        // name is captured by copy because the hook runs at startup, after this iteration's string
        // is gone.
        subscriber->onStartup = [name](TestModule& module) {
            module.SubscribeMessage("P", TestModule::TEST_NEWS, [&module](CModuleMessageNew& news) {
                module.note("news:" + news.m_strParam1);
                return true;
            });
            if (name == "S1") {
                // P does not publish TEST_PING, so this request only writes an error record into
                // P's file and adds no subscriber.
                module.SubscribeMessage("P", TEST_PING, [](CModuleMessageNew&) { return true; });
            }
            CModuleMessageNew ping(TEST_PING);
            module.PostMessage("P", ping);
        };
    }
    ASSERT_TRUE(collection_->Startup());
    ASSERT_TRUE(probe_.waitFor("P:subscribed"));
    auto* news = static_cast<CPublishedMessageNew*>(TestModule::TEST_NEWS());
    EXPECT_EQ(news->SubscriberCount(), 3u);
    EXPECT_EQ(occurrences(errors("P"),
                  "CModuleBaseNew::OnSubscribeMessage() ERROR: [TEST_PING] wished to subscribe from module [S1] is not "
                  "a message! (Not published by own class [CModuleBaseNew] with macro PUBLISH_MESSAGE())!"),
        1u);

    // S2 is gone but still listed. The first distribution fails to post to it, writes one record
    // and drops it, so the second distribution neither tries S2 again nor writes another record.
    collection_->RemoveModule("S2");
    for (const char* text : {"first", "second"}) {
        CModuleMessageNew message(TestModule::TEST_NEWS);
        message.m_strParam1 = text;
        EXPECT_TRUE(publisher->DistributeMessage(message));
        ASSERT_TRUE(probe_.waitFor(std::string("S1:news:") + text));
        ASSERT_TRUE(probe_.waitFor(std::string("S3:news:") + text));
    }
    EXPECT_EQ(probe_.count("S2:news:first"), 0);
    EXPECT_EQ(occurrences(errors("P"),
                  "Posting Message [TEST_NEWS] to [S2] failed! Receiver removed from subscriber list."),
        1u);
    EXPECT_EQ(news->SubscriberCount(), 2u);

    // A message not made with PUBLISH_MESSAGE cannot be distributed.
    CModuleMessageNew plain(TEST_PING);
    EXPECT_FALSE(publisher->DistributeMessage(plain));
    EXPECT_EQ(occurrences(errors("P"),
                  "CModuleBaseNew::DistributeMessage() ERROR: Message [TEST_PING] was not created using macro "
                  "PUBLISH_MESSAGE())!"),
        1u);

    // The publisher takes its records along when it goes.
    collection_->TerminateAll();
    EXPECT_EQ(news->SubscriberCount(), 0u);
}

TEST_F(ModuleFrameworkTest, TerminateFromAnotherThreadAndFromTheModulesOwn)
{
    auto* other = add("OTHER");
    add("SELF");
    sender_ = add("SENDER");
    ASSERT_TRUE(collection_->Startup());
    ASSERT_TRUE(probe_.waitFor("OTHER:started"));

    // Called from the test thread, Terminate returns only after the module has been closed on its
    // own thread and destroyed.
    other->Terminate();
    EXPECT_EQ(probe_.count("OTHER:close"), 1);
    EXPECT_EQ(probe_.count("OTHER:destroyed"), 1);
    EXPECT_EQ(probe_.thread("OTHER:close"), probe_.thread("OTHER:started"));
    EXPECT_EQ(collection_->FindModule("OTHER"), nullptr);

    CModuleMessageNew quit(TEST_QUIT_SELF);
    // The handler calls Terminate on the module's own thread.
    ASSERT_TRUE(sender_->PostMessage("SELF", quit));
    ASSERT_TRUE(probe_.waitFor("SELF:close"));
    // The call returned at once; the loop closed the module after the handler.
    EXPECT_EQ(probe_.count("SELF:terminate-returned"), 1);
    EXPECT_EQ(probe_.thread("SELF:close"), probe_.thread("SELF:started"));
    // Closed but still in the collection until TerminateAll destroys it. TerminateAll does not run
    // OnClose a second time.
    EXPECT_FALSE(collection_->FindModule("SELF")->IsRunning());
    EXPECT_FALSE(ping("SELF"));
    collection_->TerminateAll();
    EXPECT_EQ(probe_.count("SELF:destroyed"), 1);
    EXPECT_EQ(probe_.count("SELF:close"), 1);
}

TEST_F(ModuleFrameworkTest, ANewModuleOfAHeldNameEndsTheOldAndADestroyedModuleDetachesItsThread)
{
    auto* old = add("A");
    auto* dropped = add("B");
    sender_ = add("SENDER");
    ASSERT_TRUE(collection_->Startup());
    ASSERT_TRUE(probe_.waitFor("A:started"));
    ASSERT_TRUE(probe_.waitFor("B:started"));

    // Adding a second module under a held name closes and destroys the running one. From here on
    // old dangles and is only cast to void.
    auto* replacement = new TestModule("A", probe_);
    ASSERT_TRUE(collection_->AddModule(replacement));
    EXPECT_EQ(probe_.count("A:close"), 1);
    EXPECT_EQ(probe_.count("A:destroyed"), 1);
    EXPECT_EQ(collection_->FindModule("A"), replacement);
    (void)old;

    // Destroyed without Terminate: the thread ends without touching it.
    delete dropped;
    EXPECT_EQ(occurrences(errors("B"), "Destructing CModuleBaseNewObject without using Terminate()!"), 1u);
    EXPECT_EQ(collection_->FindModule("B"), nullptr);
    EXPECT_FALSE(ping("B"));
    collection_->TerminateAll();
    // The module was deleted directly, so its OnClose never ran, and it was destroyed exactly
    // once.
    EXPECT_EQ(probe_.count("B:close"), 0);
    EXPECT_EQ(probe_.count("B:destroyed"), 1);
}

TEST_F(ModuleFrameworkTest, ATimedOutTerminateDestroysTheModuleOnlyWhenItsHandlerReturned)
{
    platform::setTimeScale(0.01); // the 5000 ms wait becomes 50 ms
    auto* blocked = add("BLOCKED");
    sender_ = add("SENDER");
    ASSERT_TRUE(collection_->Startup());
    CModuleMessageNew block(TEST_BLOCK);
    ASSERT_TRUE(sender_->PostMessage("BLOCKED", block));
    ASSERT_TRUE(probe_.waitFor("BLOCKED:entered"));

    // Taken before Terminate because the module can be destroyed once release is set, and blocked
    // must not be used after that.
    platform::Event& release = blocked->release;
    // The handler is still blocked, so the wait times out. The module leaves the collection at
    // once but stays alive, because its handler touches it after the wait.
    blocked->Terminate();
    EXPECT_EQ(occurrences(errors("BLOCKED"), "CModuleBaseNew::Terminate(): Wait timed out! \n"), 1u);
    EXPECT_EQ(probe_.count("BLOCKED:destroyed"), 0);
    EXPECT_EQ(collection_->FindModule("BLOCKED"), nullptr);
    EXPECT_FALSE(ping("BLOCKED"));

    // Setting release lets the handler finish; only then is the module closed and destroyed.
    release.set();
    ASSERT_TRUE(probe_.waitFor("BLOCKED:destroyed"));
    EXPECT_EQ(probe_.count("BLOCKED:left"), 1);
    EXPECT_EQ(probe_.count("BLOCKED:close"), 1);
    // Restores the normal scale for later tests.
    platform::setTimeScale(1);
}

TEST_F(ModuleFrameworkTest, TimersRunOnTimerAndTheDefaultStopsItsTimer)
{
    for (const char* name : {"OWN", "DEFAULT"}) {
        // Both modules start a 10 ms timer on their own thread.
        add(name)->onStartup = [](TestModule& module) { module.SetTimer(10); };
    }
    static_cast<TestModule*>(collection_->FindModule("DEFAULT"))->defaultTimer = true;
    ASSERT_TRUE(collection_->Startup());
    ASSERT_TRUE(probe_.waitFor("OWN:timer", 3));
    ASSERT_TRUE(probe_.waitFor("DEFAULT:timer"));
    EXPECT_EQ(probe_.thread("OWN:timer"), probe_.thread("OWN:started"));
    collection_->TerminateAll();
    // OWN stops itself on the third tick. The base OnTimer writes its record and leaves DEFAULT
    // with one tick.
    EXPECT_EQ(probe_.count("OWN:timer"), 3);
    EXPECT_EQ(probe_.count("DEFAULT:timer"), 1);
    EXPECT_EQ(occurrences(errors("DEFAULT"),
                  "CModuleBaseNew::OnTimer(): THIS IS DEFAULT OnTimer()! Derive this in own modules!"),
        1u);
}

TEST_F(ModuleFrameworkTest, AnAwaitedEventRunsItsHandlerOnTheModuleThread)
{
    auto* module = add("IO");
    // Set up as OnInit would, before the thread exists.
    CAsyncIODescriptor* descriptor = module->AddIODescriptor("serial", -1);
    ASSERT_NE(descriptor, nullptr);
    // Two records for the same descriptor are subscribed in order and take wait indices 0 and 1.
    // Each handler notes its index and the buffer size, which is 8 from Create.
    for (int i = 0; i < 2; ++i) {
        auto record = CAsyncIOEventData::Create(descriptor, 8);
        module->ioRecord = record.get();
        ASSERT_TRUE(module->SubscribeAsyncIOEvent(record, [module, i](CAsyncIODescriptor& d, CAsyncIOEventData& r) {
            module->note("io" + std::to_string(i) + ":" + d.m_strName + ":" + std::to_string(r.m_buffer.size()));
            return true;
        }));
    }
    ASSERT_TRUE(collection_->Startup());
    module->ioRecord->m_event.set(); // the second record: wait index 1
    ASSERT_TRUE(probe_.waitFor("IO:io1:serial:8"));
    ASSERT_TRUE(probe_.waitFor("IO:started"));
    EXPECT_EQ(probe_.thread("IO:io1:serial:8"), probe_.thread("IO:started"));
    // Only the signalled record's handler ran.
    EXPECT_EQ(probe_.count("IO:io0:serial:8"), 0);
}

TEST_F(ModuleFrameworkTest, AsyncIOTableLimitsAndErrors)
{
    CModuleBaseNew module("TABLE");
    module.InitModule(nullptr, folder_.folder(), ".");
    CAsyncIODescriptor* descriptor = module.AddIODescriptor("d", -1);
    CAsyncIOEventData* first = nullptr;
    // Fills the table to its limit; first keeps the record at index 0.
    for (std::size_t i = 0; i < AsyncIOTable::kMaxEvents; ++i) {
        auto record = CAsyncIOEventData::Create(descriptor, {});
        first = first ? first : record.get();
        ASSERT_TRUE(module.SubscribeAsyncIOEvent(record, {}));
    }
    auto extra = CAsyncIOEventData::Create(descriptor, {});
    // One past the limit is refused, and so is a record without a descriptor.
    EXPECT_FALSE(module.SubscribeAsyncIOEvent(extra, {}));
    auto orphan = CAsyncIOEventData::Create(nullptr, {});
    EXPECT_FALSE(module.SubscribeAsyncIOEvent(orphan, {}));
    EXPECT_TRUE(module.UnsubscribeAsyncIOEvent(first));
    // extra was never subscribed and has no index, so the record shows -1.
    EXPECT_FALSE(module.UnsubscribeAsyncIOEvent(extra.get()));
    // Removing the first of 63 entries leaves 62 at indices 0 to 61. Index 61 dispatches; index 62
    // finds nothing.
    EXPECT_FALSE(module.DispatchAsyncIOEvent(62));
    EXPECT_TRUE(module.DispatchAsyncIOEvent(61));
    EXPECT_FALSE(module.RemoveIODescriptor("none"));
    EXPECT_TRUE(module.RemoveIODescriptor("d"));
    // Removing the descriptor also drops its remaining records, so even index 0 finds nothing.
    EXPECT_FALSE(module.DispatchAsyncIOEvent(0));
    const std::string text = errors("TABLE");
    for (const char* record : {
             "CModuleBaseNew::SubscribeAsyncIOEvent(): ERROR: No more than [63] events can be awaited!",
             "CModuleBaseNew::UnsubscribeAsyncIOEvent(): Failed to unsubscribe event for [d], event index [-1]!",
             "CModuleBaseNew::DispatchAsyncIOEvent(): No CAsyncIOEventData object found for causing event index [62]!",
             "CModuleBaseNew::RemoveIODescriptor(): ERROR: Removing IO descriptor [none] failed!",
             "CModuleBaseNew::DispatchAsyncIOEvent(): No CAsyncIOEventData object found for causing event index [0]!",
         }) {
        EXPECT_EQ(occurrences(text, record), 1u) << record;
    }
}

TEST_F(ModuleFrameworkTest, ANestedLoopInAHandlerKeepsServingModuleMessages)
{
    // DIALOG handles TEST_MODAL by running its own message loop.
    auto* module = add("DIALOG");
    sender_ = add("SENDER");
    ASSERT_TRUE(collection_->Startup());
    CModuleMessageNew modal(TEST_MODAL);
    ASSERT_TRUE(sender_->PostMessage("DIALOG", modal));
    // Posted while the nested loop runs. It must still reach the ping handler, which ends that
    // loop.
    EXPECT_TRUE(ping("DIALOG"));
    ASSERT_TRUE(probe_.waitFor("DIALOG:modal-done"));
    EXPECT_EQ(probe_.count("DIALOG:ping"), 1);
    (void)module;
}

TEST_F(ModuleFrameworkTest, AFullQueueRefusesThePostWithItsRecord)
{
    auto* blocked = add("FULL");
    sender_ = add("SENDER");
    ASSERT_TRUE(collection_->Startup());
    CModuleMessageNew block(TEST_BLOCK);
    ASSERT_TRUE(sender_->PostMessage("FULL", block));
    ASSERT_TRUE(probe_.waitFor("FULL:entered"));
    // The block handler holds the thread, so these pings fill the queue up to kCapacity.
    for (std::size_t i = 0; i < platform::MessageQueue::kCapacity; ++i) {
        ASSERT_TRUE(ping("FULL")) << i;
    }
    // One more post is refused and leaves its record in FULL's file.
    EXPECT_FALSE(ping("FULL"));
    EXPECT_EQ(occurrences(errors("FULL"), "ERROR CModuleBaseNew::PushMessage(): PostThreadMessage() failed!"), 1u);
    blocked->release.set();
    // After release every queued ping is handled, so none was lost.
    ASSERT_TRUE(probe_.waitFor("FULL:ping", static_cast<int>(platform::MessageQueue::kCapacity)));
}

TEST_F(ModuleFrameworkTest, LogRecordsOfEveryThreadReachFileAndSubscribers)
{
    auto* publisher = add("PUB");
    auto* subscriber = add("SUB");
    std::atomic<int> received{0};
    // SUB subscribes to PUB's log records, then pings PUB. The test waits for "PUB:ping" before
    // logging, so the subscription request posted ahead of it has reached PUB.
    subscriber->onStartup = [&received](TestModule& module) {
        module.SubscribeMessage("PUB", CModuleBaseNew::MSG_LOGDATA, [&received](CModuleMessageNew& record) {
            // Counts only records with file ID 0, source file t.cpp and text starting "record ",
            // so records from other sources do not count.
            if (record.m_nParam1 == 0 && record.m_strParam2 == "t.cpp" && record.m_strParam1.rfind("record ", 0) == 0) {
                ++received;
            }
            return true;
        });
        CModuleMessageNew ping(TEST_PING);
        module.PostMessage("PUB", ping);
    };
    ASSERT_TRUE(collection_->Startup());
    ASSERT_TRUE(probe_.waitFor("PUB:ping"));

    constexpr int kThreads = 4, kRecords = 100;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // Four threads log through the same module at once, and each call must succeed.
        writers.emplace_back([&] {
            for (int i = 0; i < kRecords; ++i) {
                EXPECT_TRUE(publisher->Log(0, "t.cpp", i, 1, "record %d", i));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Each record's header appears once in PUB.log: 4 × 100 = 400.
    EXPECT_EQ(occurrences(folder_.read("PUB.log"), "] file t.cpp, line "),
        static_cast<std::size_t>(kThreads * kRecords));
    // Every record was offered to the subscriber: a ping sent after them arrives after them.
    ASSERT_TRUE(ping("SUB", publisher));
    ASSERT_TRUE(probe_.waitFor("SUB:ping"));
    // received is updated on SUB's thread, hence the atomic.
    EXPECT_EQ(received.load(), kThreads * kRecords);
    collection_->TerminateAll();
}

TEST_F(ModuleFrameworkTest, AMissingLogFolderFailsTheRecordsNotTheModule)
{
    // Every module of this collection logs into a folder that does not exist.
    collection_ = CModuleCollectionNew::Create(folder_.folder() + "missing", ".");
    sender_ = add("A");
    add("B");
    ::testing::internal::CaptureStderr();
    // Log fails and reports the path on standard error, yet the modules still start and handle
    // messages.
    EXPECT_FALSE(sender_->Log(0, "f.cpp", 1, 1, "lost"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "\nCLogger::WriteLog(): Error opening " + folder_.folder() + "missing/A.log!\n");
    ASSERT_TRUE(collection_->Startup());
    EXPECT_TRUE(ping("B"));
    ASSERT_TRUE(probe_.waitFor("B:ping"));

    // A message queued for a module removed meanwhile is freed with it.
    for (int i = 0; i < 50; ++i) {
        // Results are ignored; these pings only fill B's queue.
        ping("B");
    }
    // Removes B while pings are still queued. They go with it, and B is destroyed exactly once.
    collection_->RemoveModule("B");
    EXPECT_FALSE(ping("B"));
    EXPECT_EQ(probe_.count("B:destroyed"), 1);
}

} // namespace
} // namespace vemo::pimo
