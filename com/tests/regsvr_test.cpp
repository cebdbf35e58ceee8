/*
 * Checks the vemo-regsvr tool end to end by running it as a child process through a shell and
 * comparing its exit status and combined output. A successful registration must make the test
 * module's classes creatable here by ProgID and by CLSID. Unregistering must remove the store
 * entries and, after a short wait, make creation fail. The suite shares one temporary folder, so
 * every test and every child process uses the same store.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "com/activation.h"
#include "com/class_store.h"
#include "com/com_ptr.h"
#include "com/tests/test_interfaces.h"
#include "com/tests/temporary_folder.h"
#include "com/tests/test_module_ids.h"
#include "platform/tick.h"

namespace vemo::com {
namespace {

class RegsvrTest : public ::testing::Test {
protected:
    // The tool runs as a child and inherits the store's location.
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<test::TemporaryFolder>("vemo-regsvr");
        // The folder is created once before the first test and handed to test::useStoreIn;
        // TearDownTestSuite drops it after the last test.
        test::useStoreIn(folder_->path());
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // Runs vemo-regsvr; its exit status, and its output in `output`.
    static int regsvr(const std::string& arguments, std::string* output = nullptr)
    {
        // Both paths are wrapped in single quotes for the shell, and 2>&1 folds the tool's error
        // stream into the pipe so messages such as the usage text reach `output`.
        const std::string command = std::string("'") + VEMO_REGSVR_PATH + "' " + arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return -1;
        }
        std::string text;
        char buffer[256];
        // fgets reads at most 255 bytes per call, so long lines arrive in pieces; appending each
        // piece rebuilds the full text.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            text += buffer;
        }
        const int status = ::pclose(pipe);
        if (output != nullptr) {
            *output = text;
        }
        // A failed popen and a child that did not exit normally both give -1, which no real exit
        // status (0 to 255) can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static inline std::unique_ptr<test::TemporaryFolder> folder_;
};

// canonical throws during static initialization if the module is missing; the resolved path is
// both passed to the tool and expected back in its message.
const std::string kModule = std::filesystem::canonical(VEMO_TEST_MODULE_PATH).string();

TEST_F(RegsvrTest, RegistersForCreationAndUnregisters)
{
    std::string output;
    ASSERT_EQ(regsvr("'" + kModule + "'", &output), 0) << output;
    EXPECT_EQ(output, "vemo-regsvr: registered " + kModule + "\n");

    ComPtr<IWidget> widget;
    // One class is created by ProgID and the other by CLSID, so both kinds of registration entry
    // are exercised.
    ASSERT_EQ(widget.CoCreateInstance("Vemo.TestWidget.1"), S_OK);
    ComPtr<IGadget> gadget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestGadget, nullptr, CLSCTX_INPROC_SERVER, IID_IGadget,
                  gadget.ReleaseAndGetVoidAddressOf()),
        S_OK);
    widget.Reset();
    gadget.Reset();

    // With -s the tool prints nothing on success, as the empty-output check shows.
    ASSERT_EQ(regsvr("-u -s '" + kModule + "'", &output), 0) << output;
    EXPECT_EQ(output, "");
    EXPECT_FALSE(class_store::readDefault("Vemo.TestWidget.1"));
    EXPECT_FALSE(class_store::readDefault("CLSID\\" + formatGuid(CLSID_TestWidget)));
    // The change reaches this process's lookups through the store's
    // notification, which comes a moment after the other process's commit.
    platform::Deadline deadline(std::chrono::seconds(10));
    HRESULT hr = S_OK;
    // The loop polls until creation fails or ten seconds pass; on timeout hr is still S_OK and the
    // expectation below fails.
    while ((hr = widget.CoCreateInstance("Vemo.TestWidget.1")) == S_OK && !deadline.expired()) {
        widget.Reset();
        Sleep(1);
    }
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

TEST_F(RegsvrTest, ReportsWhatGoesWrong)
{
    std::string output;
    // An empty command line and an unknown option both exit with 2.
    EXPECT_EQ(regsvr("", &output), 2);
    EXPECT_NE(output.find("usage: vemo-regsvr"), std::string::npos);
    EXPECT_EQ(regsvr("-x '" + kModule + "'"), 2);
    // A missing path and a plain text file both exit with 3.
    EXPECT_EQ(regsvr("'" + (folder_->path() / "missing.so").string() + "'"), 3);
    const auto text = folder_->path() / "notes.txt";
    // Creates an empty file, so it exists but is not a shared object.
    std::fclose(std::fopen(text.c_str(), "w"));
    EXPECT_EQ(regsvr("'" + text.string() + "'"), 3);
    // A shared object that is no server.
    const std::filesystem::path runtime = VEMO_RUNTIME_LIBRARY_PATH;
    // The runtime library loads but exports no registration function, which gives 4 and names the
    // missing entry point.
    EXPECT_EQ(regsvr("'" + runtime.string() + "'", &output), 4);
    EXPECT_NE(output.find("has no DllRegisterServer entry point"), std::string::npos);
}

} // namespace
} // namespace vemo::com
