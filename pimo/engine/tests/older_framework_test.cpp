/*
 * Drives the older module framework through module collections that write into a temporary folder.
 * The tests read each module's .log and .err files to check what happened. OldModule appends each
 * OnInit and OnStartupCompleted call to a trail owned by the test, so the order of the two startup
 * passes can be compared. Its OnInit result can be set to false to stop startup at one module. The
 * tests also show that modules outlive the collections that held them, and that a bare CModuleBase
 * writes fixed texts for its default handlers and failed calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pimo/engine/ModuleBase.h"
#include "pimo/engine/tests/test_folder.h"

namespace vemo::pimo {
namespace {

// The trail is held by reference, so the vector must outlive the module.
class OldModule : public CModuleBase {
public:
    OldModule(const std::string& name, const std::string& suffix, std::vector<std::string>& trail,
        bool initResult = true)
        : CModuleBase(name, suffix)
        , trail_(trail)
        , initResult_(initResult)
    {
    }
    bool OnInit() override
    {
        trail_.push_back(GetName() + ":init");
        return initResult_;
    }
    bool OnStartupCompleted() override
    {
        trail_.push_back(GetName() + ":completed");
        return true;
    }

private:
    std::vector<std::string>& trail_;
    // This is the value OnInit returns, which lets a case make startup fail at one chosen module.
    bool initResult_;
};

TEST(OlderFrameworkTest, StartupRunsEveryOnInitThenEveryOnStartupCompletedAndStopsAtAFailure)
{
    // In the failing case B's OnInit returns false. A and B have run OnInit, C never does, and no
    // OnStartupCompleted runs at all.
    const struct {
        bool secondInit;
        bool started;
        std::vector<std::string> trail;
    } cases[] = {
        {true, true, {"A:init", "B:init", "C:init", "A:completed", "B:completed", "C:completed"}},
        {false, false, {"A:init", "B:init"}},
    };
    for (const auto& c : cases) {
        TestFolder folder;
        std::vector<std::string> trail;
        // The third module is the variable d in code but is named C, matching the expected trail
        // texts.
        OldModule a("A", "", trail), b("B", "", trail, c.secondInit), d("C", "", trail);
        // Each case gets a new folder, so B.err holds only that case's records.
        auto collection = CModuleCollection::Create(folder.folder(), ".");
        for (CModuleBase* module :
            {static_cast<CModuleBase*>(&a), static_cast<CModuleBase*>(&b), static_cast<CModuleBase*>(&d)}) {
            ASSERT_TRUE(collection->AddModule(module));
        }
        EXPECT_EQ(collection->Startup(), c.started);
        EXPECT_EQ(trail, c.trail);
        if (!c.started) {
            EXPECT_EQ(occurrences(folder.read("B.err"), "CModuleBase::Startup(): Call to Init() returned false!"), 1u);
            // A is no longer found after the failure, although its own OnInit had succeeded.
            EXPECT_EQ(collection->FindModule("A"), nullptr);
        }
    }
}

TEST(OlderFrameworkTest, ModulesSurviveTerminateAllAndSuffixesMakeTheirOwnFiles)
{
    TestFolder folder;
    std::vector<std::string> trail;
    // The two modules share a name and differ only by suffix, which gives each its own files,
    // PIMO_PYTHON_1 and PIMO_PYTHON_2.
    OldModule first("PIMO_PYTHON", "_1", trail), second("PIMO_PYTHON", "_2", trail);
    {
        // There are two collections over one folder with one module each, so TerminateAll on one
        // can be checked not to disturb the other.
        auto one = CModuleCollection::Create(folder.folder(), ".");
        auto two = CModuleCollection::Create(folder.folder(), ".");
        ASSERT_TRUE(one->AddModule(&first));
        ASSERT_TRUE(two->AddModule(&second));
        ASSERT_TRUE(one->Startup());
        ASSERT_TRUE(two->Startup());
        one->TerminateAll();
        // TerminateAll drops the module from its collection but leaves the object usable, as the
        // Log calls after the block show.
        EXPECT_EQ(one->FindModule("PIMO_PYTHON"), nullptr);
    }
    // Still alive after their collections went: the owner closes them.
    EXPECT_TRUE(first.Log(0, "f.cpp", 1, 1, "one"));
    EXPECT_TRUE(second.Log(0, "f.cpp", 2, 1, "two"));
    EXPECT_EQ(first.GetName(), "PIMO_PYTHON");
    // OldModule does not override OnClose, so the base version runs and writes its warning to
    // PIMO_PYTHON_1.err.
    first.OnClose();
    EXPECT_EQ(occurrences(folder.read("PIMO_PYTHON_1.log"), "one"), 1u);
    EXPECT_EQ(occurrences(folder.read("PIMO_PYTHON_2.log"), "two"), 1u);
    // Each record is tagged with the module name in brackets; with one record in the file, the tag
    // appears once.
    EXPECT_EQ(occurrences(folder.read("PIMO_PYTHON_1.log"), "[PIMO_PYTHON] "), 1u);
    EXPECT_EQ(occurrences(folder.read("PIMO_PYTHON_1.err"),
                  "WARNING! This is CModuleBase::OnClose()! DERIVE THIS IN OWN APPLICATIONS!"),
        1u);
    EXPECT_EQ(first.GetLogger()->IsLevelEnabled(256), false);
}

TEST(OlderFrameworkTest, RecordsOfTheOlderTexts)
{
    TestFolder folder;
    // A bare CModuleBase is used, so every default handler runs and writes its base-class text to
    // OLD.err.
    CModuleBase module("OLD", "");
    auto collection = CModuleCollection::Create(folder.folder(), ".");
    ASSERT_TRUE(collection->AddModule(&module));
    ASSERT_TRUE(collection->Startup()); // the default OnInit and OnStartupCompleted warn
    CModuleMessage plain(older::CMD_SUBSCRIBE_MESSAGE);
    plain.SetSender("OTHER");
    plain.m_pTypeParam = older::CMD_SUBSCRIBE_MESSAGE();
    EXPECT_FALSE(module.DispatchMessage(plain)); // the registered OnSubscribeMessage refuses a plain type
    CModuleMessage logData(CModuleBase::MSG_LOGDATA);
    // No handler is registered for MSG_LOGDATA, so dispatch returns false and records that.
    EXPECT_FALSE(module.DispatchMessage(logData));
    plain.m_pTypeParam = CModuleBase::MSG_LOGDATA();
    // With m_pTypeParam naming a published type, the subscribe request from OTHER succeeds and
    // adds exactly one subscriber.
    EXPECT_TRUE(module.DispatchMessage(plain));
    EXPECT_EQ(static_cast<CPublishedMessage*>(CModuleBase::MSG_LOGDATA())->SubscriberCount(), 1u);
    // The accessor returns one object for the whole process, so the subscription is removed here
    // rather than left to outlast the test.
    static_cast<CPublishedMessage*>(CModuleBase::MSG_LOGDATA())->RemoveSubscribersOf(&module);
    // These calls fail on empty input: an unknown descriptor name, an event index with no data,
    // and a null subscription. The unsubscribe text then shows an empty name and index -1.
    EXPECT_FALSE(module.RemoveIODescriptor("none"));
    EXPECT_FALSE(module.DispatchAsyncIOEvent(0));
    EXPECT_FALSE(module.UnsubscribeAsyncIOEvent(nullptr));
    const std::string errors = folder.read("OLD.err");
    for (const char* record : {
             "WARNING! This is CModuleBase::OnInit()! DERIVE THIS IN OWN APPLICATIONS!",
             "WARNING! This is CModuleBase::OnStartupCompleted()! DERIVE THIS IN OWN APPLICATIONS!",
             "CModuleBase::OnSubscribeMessage() ERROR: [CMD_SUBSCRIBE_MESSAGE] wished to subscribe from module [OTHER] "
             "is not a message! (Not published by own class [CModuleBase] with macro PUBLISH_MESSAGE())!",
             "CModuleBase::DispatchMessage(): No message handler for message [MSG_LOGDATA] defined!",
             "CModuleBase::RemoveIODescriptor(): ERROR: Removing IO descriptor [none] failed!",
             "CModuleBase::DispatchAsyncIOEvent(): No CAsyncIOEventData object found for causing event index [0]!",
             "CModuleBase::UnsubscribeAsyncIOEvent(): Failed to unsubscribe event for [], event index [-1]!",
         }) {
        // Each text must appear exactly once, so a repeated warning also fails.
        EXPECT_EQ(occurrences(errors, record), 1u) << record;
    }
}

} // namespace
} // namespace vemo::pimo
