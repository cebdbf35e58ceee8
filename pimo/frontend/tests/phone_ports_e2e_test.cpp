// A USB phone the server does not know, end to end: the simulated phone
// presents three interfaces, the dialog module registers the diagnostics
// port, the running vemo-server's port watcher starts it, and vemo-phones
// (a client of the server) lists the phone with its ESN; vemo-ports lists
// the three interfaces with their classes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "pimo/frontend/PimoDlgLite.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "sim/simulated_phone.h"

namespace vemo::pimo {
namespace {

using namespace std::chrono_literals;
using com::rpc::test::Child;
using com::rpc::test::ChildEnvironment;
using com::rpc::test::spawn;

std::vector<std::string> lines(Child& child)
{
    std::vector<std::string> read;
    for (std::string line = child.readLine(30s); !line.empty(); line = child.readLine(30s)) {
        read.push_back(line);
    }
    return read;
}

class PhonePortsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        com::test::useStoreIn(folder_.path());
        ChildEnvironment::serverRoad("0.01", folder_.path());
        platform::RegistryStore::closeHives();
        // The server keeps running without clients (as a run of pimo sets
        // it), and has a port list of its own, without this phone.
        platform::UniqueHKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports", 0,
                      nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(platform::regSetDword(key.get(), "Auto Server Shutdown", 0), ERROR_SUCCESS);
        // The system's waits are shortened; the remote call layer's are not.
        ASSERT_TRUE(com::rpc::test::keepRemoteCallBounds());
    }
    void TearDown() override
    {
        if (server_.pid > 0) {
            ::kill(server_.pid, SIGTERM);
            server_.wait();
        }
        phone_.reset();
        platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
    }

    com::test::TemporaryFolder folder_{"vemo-phone-ports-e2e"};
    std::unique_ptr<sim::SimulatedPhone> phone_;
    Child server_;
};

TEST_F(PhonePortsEndToEndTest, ARegisteredUsbPhoneIsStartedByTheRunningServer)
{
    for (const char* module : {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH}) {
        ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
    }
    ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
    server_ = spawn({VEMO_SERVER_PATH});
    ASSERT_TRUE(com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, true, 30s)) << "the server did not come up";

    sim::SimulatedPhoneOptions options;
    options.control = false;
    options.nv = sim::NvStore::defaults(0x12345678);
    options.usb = sim::UsbPresentation{0x1209, 0x0001, "sim-e2e"};
    auto started = sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error().message();
    phone_ = std::move(*started);

    Child ports = spawn({VEMO_PORTS_PATH, "list"});
    const auto listed = lines(ports);
    EXPECT_EQ(ports.wait(), 0);
    ASSERT_EQ(listed.size(), 3u);
    const auto shows = [&](int number, const std::string& text) {
        for (const auto& line : listed) {
            if (line.starts_with("COM" + std::to_string(number) + " ")) {
                return line.find(text) != std::string::npos;
            }
        }
        return false;
    };
    EXPECT_TRUE(shows(phone_->modemPortNumber(), "  Modem  ")) << listed[0];
    EXPECT_TRUE(shows(phone_->portNumber(), "  Ports  \"Vemo Diagnostics Interface")) << listed[1];
    EXPECT_TRUE(shows(phone_->extraPortNumber(), "usb 1209:0001 if 02 instance sim-e2e")) << listed[2];

    CPimoDlgModule dialog(CPimoDlgModule::kName);
    dialog.RegisterPortsWithServer();

    // The watcher starts the port; the phone's facts follow.
    Child client = spawn({VEMO_PHONES_PATH, "--wait", "1", "--bound", "30000"});
    const auto table = lines(client);
    EXPECT_EQ(client.wait(), 0);
    std::string phoneLine;
    std::string portLine;
    for (const auto& line : table) {
        if (line.starts_with("phone")) {
            phoneLine = line;
        } else if (line.starts_with("port")) {
            portLine = line;
        }
    }
    EXPECT_NE(phoneLine.find("0x12345678"), std::string::npos) << phoneLine;
    EXPECT_NE(portLine.find(phone_->portName()), std::string::npos) << portLine;
}

// The reduced dialog's port list dropped down with two simulated USB
// phones plugged in: the dialog module's own scan lists each phone's
// interface-1 port, sorted as text; the field is emptied with the list.
TEST_F(PhonePortsEndToEndTest, TheDroppedDownPortListHoldsEachUsbPhonesInterfaceOnePort)
{
    std::vector<std::unique_ptr<sim::SimulatedPhone>> phones;
    for (const char* serial : {"sim-list-1", "sim-list-2"}) {
        sim::SimulatedPhoneOptions options;
        options.control = false;
        options.nv = sim::NvStore::defaults(0x12345678);
        options.usb = sim::UsbPresentation{0x1209, 0x0001, serial};
        auto started = sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phones.push_back(std::move(*started));
    }
    std::vector<std::string> expected;
    for (const auto& phone : phones) {
        expected.push_back(std::to_string(phone->portNumber()));
    }
    std::sort(expected.begin(), expected.end());

    CPimoDlgModule module(CPimoDlgModule::kName);
    CPimoDlgLite dialog(&module);
    dialog.droppedDown(CPimoDlgLite::kPort);
    EXPECT_EQ(dialog.PortList(), expected);
    EXPECT_EQ(dialog.PortField(), "");
}

} // namespace
} // namespace vemo::pimo
