// The application in process, without a display: the exit code it chooses,
// and the port-conflict box.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pimo/frontend/InstanceTable.h"
#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/tests/private_session.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/tests/fake_engine.h"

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
    CPimoApp app("-LITE UPLOAD COM5");
    ASSERT_TRUE(app.InitInstance(argc_, argv_));
    EXPECT_FALSE(app.CheckPortConflict());
    app.m_pInstanceTable->SetPort(5);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(app.CheckPortConflict());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Pimo FU: More than 1 instances use the same comm port\n");
    other.SetPort(0);
    EXPECT_FALSE(app.CheckPortConflict());
    EXPECT_EQ(app.ExitInstance(), 0);
}

} // namespace
} // namespace vemo::pimo
