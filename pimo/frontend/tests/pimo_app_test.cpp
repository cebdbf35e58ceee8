// The application in process, without a display: the exit code it chooses,
// and the port-conflict box.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pimo/frontend/InstanceTable.h"
#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/tests/private_session.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/tests/fake_engine.h"
#include "platform/message_queue.h"
#include "platform/time_scale.h"

namespace vemo::pimo {
namespace {

// An engine-driving module whose engine was opened and ended with a code.
class OpenedEngine : public CPimoDllModule {
public:
    OpenedEngine(const std::string& name, int status)
        : CPimoDllModule(name, test::FakeEngine::api())
    {
        m_bEngineOpen = true;
        test::FakeEngine::get().setStatus(status);
    }
};

class PimoAppTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = makePrivateSession("vemo-pimo-app-"); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
    int argc_ = 1;
    char name_[5] = "pimo";
    char* argv_[2] = {name_, nullptr};
};

TEST_F(PimoAppTest, TheExitCodeIsTheEnginesWhenItWasOpenedElseTheCommandLines)
{
    {
        CPimoApp app("-LITE FROB COM3");
        ASSERT_TRUE(app.InitInstance(argc_, argv_));
        EXPECT_EQ(app.ExitInstance(), kBadFunction);
    }
    {
        PimoModuleFactory factory;
        factory.engine = [](const std::string& name) { return new OpenedEngine(name, -501); };
        CPimoApp app("-LITE FROB COM3", factory);
        ASSERT_TRUE(app.InitInstance(argc_, argv_));
        EXPECT_EQ(app.ExitInstance(), -501);
    }
}

// Two copies on one port: the next check shows the box once and reports it;
// once the port differs there is no conflict.
TEST_F(PimoAppTest, APortHeldTwiceShowsTheConflictBox)
{
    CInstanceTable other;
    other.SetPort(5);
    // A refused keyword: no run checks the table meanwhile.
    CPimoApp app("-LITE FROB COM5");
    ASSERT_TRUE(app.InitInstance(argc_, argv_));
    EXPECT_FALSE(app.CheckPortConflict());
    app.m_pInstanceTable->SetPort(5);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(app.CheckPortConflict());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Pimo FU: More than 1 instances use the same comm port\n");
    other.SetPort(0);
    EXPECT_FALSE(app.CheckPortConflict());
    EXPECT_EQ(app.ExitInstance(), kBadFunction);
}

// A run whose step failed without a status, followed by a restart that
// succeeds (and resets the status), ends by itself with the step's code,
// never with 0; the run's lines are on standard output.
TEST_F(PimoAppTest, AFailedStepIsTheExitCodeWhenTheEngineSaysNoError)
{
    platform::setTimeScale(0.01);
    test::FakeEngine::get().reset();
    PimoModuleFactory factory;
    factory.engine = [](const std::string& name) { return new CPimoDllModule(name, test::FakeEngine::api()); };
    CPimoApp app("-LITE CONV_DL COM5 \"plain.txt\" \"product.py\"", factory);
    // The refusals of the tests before posted closes to this thread's queue.
    MSG stale;
    while (PeekMessage(&stale, nullptr, 0, 0, PM_REMOVE)) { }
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.Run(argc_, argv_), -235);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("Phone connection status: PASS - port 5\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Converting: CURRUPTED, you choose wrong file\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Phone connected\nNOW YOU CAN CLOSE PIMO AND DISCONNECT PHONE\n"), std::string::npos) << shown;
    EXPECT_EQ(test::FakeEngine::get().calls(), (std::vector<std::string>{"Open(5,0)", "RestartPhone(1)", "Close()"}));
}

// A close as soon as the program runs (a signal at its start) ends an
// accepted run before its end: wherever it lands, the code is the table
// code of the first command not carried out (the connection's when none
// began), never 0 unless the run was carried out to its restart.
TEST_F(PimoAppTest, ACloseBeforeTheRunsEndNeverEndsWithZero)
{
    platform::setTimeScale(0.01);
    PimoModuleFactory factory;
    factory.engine = [](const std::string& name) { return new CPimoDllModule(name, test::FakeEngine::api()); };
    int cut = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        test::FakeEngine::get().reset();
        CPimoApp app("-LITE CONV_DL COM5 \"plain.ini\" \"product.py\"", factory);
        ASSERT_TRUE(app.InitInstance(argc_, argv_));
        const int code = app.ExitInstance();
        const auto calls = test::FakeEngine::get().calls();
        if (code == 0) {
            EXPECT_NE(std::find(calls.begin(), calls.end(), "RestartPhone(1)"), calls.end())
                << "0 for a run not carried out: " << ::testing::PrintToString(calls);
        } else {
            EXPECT_TRUE(code == -501 || code == -235 || code == -530) << code;
            ++cut;
        }
        // The closes the run's end posted to this thread's queue.
        MSG stale;
        while (PeekMessage(&stale, nullptr, 0, 0, PM_REMOVE)) { }
    }
    EXPECT_GT(cut, 0) << "no close came before the run's end";
}

} // namespace
} // namespace vemo::pimo
