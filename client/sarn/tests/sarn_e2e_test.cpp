// The flat C interface and the command object against the simulated phone
// on a pseudo-terminal, opened by its "COMn" number through the port map as
// a program opens it. The C functions run in this process beside the
// context table, so the tests can look into the table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/core/CSerialDevice.h"
#include "client/core/Diag_FTM.h"
#include "client/sarn/sarn.h"
#include "client/viaserver/Sarn_ResourceManager.h"
#include "platform/log.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/tick.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Table = Sarn_ResourceManager;

// A port number no test maps.
constexpr std::uint16_t kMissingPort = 97;

class SarnE2eTest : public vemo::platform::RegistryFixture {
protected:
    void TearDown() override
    {
        SARN_DestroyAll();
        phone.reset();
        RegistryFixture::TearDown();
    }
    void startPhone(bool type75 = true, bool type59 = false)
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.ftmType75 = type75;
        options.config.ftmType59 = type59;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone = std::move(*started);
        port = static_cast<std::uint16_t>(phone->portNumber());
    }
    // The phone takes requests but answers none, and is no data phone.
    void silence()
    {
        vemo::sim::FaultRule rule;
        rule.fault.kind = vemo::sim::FaultKind::Drop;
        rule.times = -1;
        phone->engine().armFault(rule);
    }
    // Whether another program could open the port now (it is not held).
    bool portIsFree()
    {
        CSerialDevice device;
        const bool opened = device.Open(port, 115200, NOPARITY, 8, ONESTOPBIT);
        device.Close();
        return opened;
    }
    std::vector<Bytes> factoryTestRequests()
    {
        std::vector<Bytes> found;
        for (const auto& request : phone->engine().requests()) {
            if (!request.bytes.empty() && (request.bytes[0] == 75 || request.bytes[0] == 59)) {
                found.push_back(request.bytes);
            }
        }
        return found;
    }

    std::unique_ptr<vemo::sim::SimulatedPhone> phone;
    std::uint16_t port = 0;
};

TEST_F(SarnE2eTest, OpeningTwiceSharesAHandleUntilTheSecondClose)
{
    startPhone();
    const SarnContextHandle first = SARN_OpenPhonePort(port);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SARN_OpenPhonePort(port), first);
    EXPECT_TRUE(SARN_IsPhoneConnected(first));
    SARN_ClosePhonePort(first);
    // The port was closed, the next request opens it again.
    EXPECT_TRUE(SARN_IsPhoneConnected(first));
    SARN_ClosePhonePort(first);
    EXPECT_FALSE(SARN_IsPhoneConnected(first));
    std::uint16_t opened = 0;
    EXPECT_FALSE(SARN_GetComPortNumber(first, &opened));
    EXPECT_EQ(Table::GetContextCount(), 0u);
    EXPECT_TRUE(portIsFree());
}

TEST_F(SarnE2eTest, AMissingPortStillGivesAHandleThatFindsNoPhone)
{
    const SarnContextHandle handle = SARN_OpenPhonePort(kMissingPort);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(SARN_IsPhoneConnected(handle));
    unsigned char reply[16];
    uint16_t size = sizeof reply;
    unsigned char loopback[] = {0x7B};
    EXPECT_FALSE(SARN_SendSync(handle, 1, loopback, &size, reply, 100));
}

TEST_F(SarnE2eTest, WaitingOpenReturnsAHandleWithOneReference)
{
    startPhone();
    const SarnContextHandle handle = SARN_OpenPhonePortWithWait(port, 3000);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Table::GetReferenceCount(handle), 1);
    SARN_ClosePhonePort(handle);
    EXPECT_EQ(Table::GetContextCount(), 0u);
}

TEST_F(SarnE2eTest, WaitingOpenWithoutAnAnsweringPhoneLeavesNoContextAndNoOpenPort)
{
    const vemo::platform::Stopwatch missing;
    EXPECT_EQ(SARN_OpenPhonePortWithWait(kMissingPort, 300), nullptr);
    EXPECT_GE(missing.elapsed(), 300ms);
    EXPECT_LT(missing.elapsed(), 3000ms);
    EXPECT_EQ(Table::GetContextCount(), 0u);

    startPhone();
    silence();
    EXPECT_EQ(SARN_OpenPhonePortWithWait(port, 0), nullptr);
    EXPECT_EQ(Table::GetContextCount(), 0u);
    EXPECT_TRUE(portIsFree());
}

TEST_F(SarnE2eTest, WaitingOpenThatTimesOutKeepsAnotherHoldersPort)
{
    startPhone();
    silence();
    const SarnContextHandle holder = SARN_OpenPhonePort(port);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(SARN_OpenPhonePortWithWait(port, 0), nullptr);
    EXPECT_EQ(Table::GetReferenceCount(holder), 1);
    const std::shared_ptr<Diag_FTM> diag = Table::FindDiag_FTM(holder);
    ASSERT_NE(diag, nullptr);
    EXPECT_TRUE(diag->IsPortOpen());
    EXPECT_FALSE(portIsFree());
}

TEST_F(SarnE2eTest, LineControlReportsThatAPseudoTerminalHasNoModemLines)
{
    startPhone();
    const SarnContextHandle handle = SARN_OpenPhonePort(port);
    EXPECT_FALSE(SARN_SetDTR_State(handle, 1));
    EXPECT_FALSE(SARN_SetRTS_State(handle, 0));
    EXPECT_TRUE(SARN_FlushRxBuffer(handle));
    EXPECT_TRUE(SARN_IsPhoneConnected(handle));
}

TEST_F(SarnE2eTest, CommandTypeDetectionFindsTheFormThePhoneTakes)
{
    struct Case {
        const char* name;
        bool type75;
        bool type59;
        int16_t expected;
    };
    const Case cases[] = {
        {"75 only", true, false, 75},
        {"59 only", false, true, 59},
        {"both", true, true, 75},
        {"neither", false, false, -1},
    };
    for (const Case& c : cases) {
        startPhone(c.type75, c.type59);
        const SarnContextHandle handle = SARN_OpenPhonePort(port);
        // A refused form is only noticed when its wait ends.
        ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_REQUEST, 150));
        int16_t type = 0;
        ASSERT_TRUE(SARN_AutoDetectCommandType(handle, &type)) << c.name;
        EXPECT_EQ(type, c.expected) << c.name;
        SARN_DestroyAll();
        phone.reset();
    }
}

TEST_F(SarnE2eTest, CommandTypeChosenByCharacterShapesTheFactoryTestRequests)
{
    startPhone(true, true);
    const SarnContextHandle handle = SARN_OpenPhonePort(port);
    EXPECT_FALSE(SARN_SetCommandType(handle, 'k'));
    ASSERT_TRUE(SARN_FTM_SET_TX_ON(handle));
    ASSERT_TRUE(SARN_SetCommandType(handle, ';'));
    ASSERT_TRUE(SARN_FTM_SET_TX_ON(handle));
    ASSERT_TRUE(SARN_SetSystemMode(handle, 20));
    ASSERT_TRUE(SARN_SetCommandType(handle, 'K'));
    ASSERT_TRUE(SARN_FTM_SET_PDM(handle, 1, 0x0203));
    const std::vector<Bytes> expected = {
        {0x4B, 0x0B, 0x01, 0x00, 0x02, 0x00},
        {0x3B, 0x77, 0x00, 0x02, 0x00, 0x02, 0x00},
        {0x4B, 0x0B, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x02},
    };
    EXPECT_EQ(factoryTestRequests(), expected);
}

TEST_F(SarnE2eTest, PhoneScanFindsThePhoneAndEndsTheProgramsContexts)
{
    startPhone();
    const SarnContextHandle earlier = SARN_OpenPhonePort(port);
    ASSERT_NE(earlier, nullptr);

    // Only the phone's port is probed: the machine's own ports are skipped.
    uint16_t all[64];
    uint16_t count = 64;
    ASSERT_TRUE(SARN_GetAllPortList(&count, all));
    std::vector<uint16_t> others;
    for (uint16_t index = 0; index < count; ++index) {
        if (all[index] != port) {
            others.push_back(all[index]);
        }
    }
    uint16_t found[4] = {};
    count = 4;
    ASSERT_TRUE(SARN_GetAvailablePhonesPortList(&count, found, static_cast<uint16_t>(others.size()), others.data()));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(found[0], port);
    // Every context of the program ended before the probe: the old handle
    // is stale and reaches nothing.
    EXPECT_FALSE(SARN_IsPhoneConnected(earlier));
    EXPECT_EQ(Table::GetContextCount(), 0u);

    others.push_back(port);
    count = 4;
    ASSERT_TRUE(SARN_GetAvailablePhonesPortList(&count, found, static_cast<uint16_t>(others.size()), others.data()));
    EXPECT_EQ(count, 0);
}

TEST_F(SarnE2eTest, PortFFFFOpensTheFirstPortWithAPhone)
{
    // The phone's port is the first in the map: the scan stops there.
    startPhone();
    const SarnContextHandle earlier = SARN_OpenPhonePort(port);
    const SarnContextHandle found = SARN_OpenPhonePort(0xFFFF);
    ASSERT_NE(found, nullptr);
    std::uint16_t opened = 0;
    ASSERT_TRUE(SARN_GetComPortNumber(found, &opened));
    EXPECT_EQ(opened, port);
    EXPECT_NE(found, earlier);
    EXPECT_FALSE(SARN_GetComPortNumber(earlier, &opened));
    EXPECT_TRUE(SARN_IsPhoneConnected(found));
}

TEST_F(SarnE2eTest, StaleHandleFailsEveryFunctionWithoutTouchingItsOutputs)
{
    startPhone();
    const SarnContextHandle stale = SARN_OpenPhonePort(port);
    SARN_ClosePhonePort(stale);

    int16_t type = 1234;
    EXPECT_FALSE(SARN_AutoDetectCommandType(stale, &type));
    EXPECT_EQ(type, 1234);
    uint32_t queued = 77;
    EXPECT_FALSE(SARN_DIAG_GetCommandResponseQueueSize(stale, &queued));
    EXPECT_EQ(queued, 77u);
    EXPECT_FALSE(SARN_SetCommandType(stale, ';'));
    EXPECT_FALSE(SARN_SetSystemMode(stale, 1));
    EXPECT_FALSE(SARN_ConfigureTimeOut(stale, BREK_TIMEOUT_REQUEST, 10));
    EXPECT_EQ(SARN_GetTimeOut(stale, BREK_TIMEOUT_REQUEST), 0u);
    EXPECT_EQ(SARN_StartTimer(stale), 0u);
    EXPECT_FALSE(SARN_FTM_SET_TX_ON(stale));
    EXPECT_FALSE(SARN_IsPhoneConnected(nullptr));
    // The close opened no context again.
    EXPECT_EQ(Table::GetContextCount(), 0u);
}

TEST_F(SarnE2eTest, TimeOutsOfTheSoftwareDownloadNeedServerMode)
{
    startPhone();
    const SarnContextHandle handle = SARN_OpenPhonePort(port);
    EXPECT_FALSE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_SOFTWARE_DOWNLOAD, 10));
    EXPECT_EQ(SARN_GetTimeOut(handle, BREK_TIMEOUT_SOFTWARE_DOWNLOAD), 0u);
    EXPECT_FALSE(SARN_ConfigureTimeOut(handle, 8, 10));
    EXPECT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_CONNECTION_PROBE, 90));
    EXPECT_EQ(SARN_GetTimeOut(handle, BREK_TIMEOUT_CONNECTION_PROBE), 90u);
}

// Server mode without a server: the mode flags and version say so, a
// handle's requests fail (no server to reach, nothing opened directly), and
// direct mode works again once it is chosen.
TEST_F(SarnE2eTest, ServerModeWithoutAServerFailsItsRequestsAndDirectModeGoesOn)
{
    startPhone();
    SARN_SetServerMode(1);
    SarnBool flags[4] = {9, 9, 9, 9};
    SARN_GetServerModeFlags(&flags[0], &flags[1], &flags[2], &flags[3]);
    EXPECT_EQ((std::vector<int>{flags[0], flags[1], flags[2], flags[3]}), (std::vector<int>{1, 1, 1, 1}));
    const SarnContextHandle server = SARN_OpenPhonePort(port);
    EXPECT_FALSE(SARN_IsPhoneConnected(server));
    SARN_ClosePhonePort(server);

    SARN_SetServerMode(0);
    SARN_GetServerModeFlags(&flags[0], &flags[1], &flags[2], &flags[3]);
    EXPECT_EQ((std::vector<int>{flags[0], flags[1], flags[2], flags[3]}), (std::vector<int>{1, 0, 0, 0}));
    const SarnContextHandle handle = SARN_OpenPhonePort(port);
    EXPECT_TRUE(SARN_IsPhoneConnected(handle));
    SARN_ClosePhonePort(handle);
}

// The server-backed EFS functions: false in direct mode with the error
// function writing nothing; in server mode without a server they fail and
// the error text is cut to the caller's buffer.
TEST_F(SarnE2eTest, ServerBackedEfsFunctionsFailWithoutAServerAndCutTheirErrorText)
{
    startPhone();
    const SarnContextHandle direct = SARN_OpenPhonePort(port);
    EXPECT_FALSE(SARN_EfsRmTree(direct, "/d"));
    EXPECT_FALSE(SARN_CreateCEFS(direct, "x"));
    EXPECT_FALSE(SARN_DownloadPRL(direct, 0, "x"));
    EXPECT_FALSE(SARN_UploadPRL(direct, 0, "x"));
    SarnBool error = 9;
    char text[16] = "untouched";
    SARN_EFS_GetErrorInfo(direct, &error, text, sizeof text);
    EXPECT_EQ(error, 9);
    EXPECT_STREQ(text, "untouched");
    SARN_ClosePhonePort(direct);

    SARN_SetServerMode(1);
    const SarnContextHandle server = SARN_OpenPhonePort(port);
    // No EFS call yet: no client, nothing written.
    SARN_EFS_GetErrorInfo(server, &error, text, sizeof text);
    EXPECT_EQ(error, 9);
    EXPECT_FALSE(SARN_EfsRmTree(server, "/d"));
    SARN_EFS_GetErrorInfo(server, &error, text, 10);
    EXPECT_EQ(error, 1);
    EXPECT_STREQ(text, "EFS::EfsS"); // of "EFS::EfsStarter - Not connected to Server"
    SARN_ClosePhonePort(server);
    SARN_SetServerMode(0);
}

// A close from one thread waits for the request another thread runs on the
// same handle: the request gets its (slow) reply over an open port, and the
// close returns only after it. Requests queued behind the close fail
// without reopening the port. Also run under ThreadSanitizer.
TEST_F(SarnE2eTest, CloseWaitsForTheRequestRunningOnTheHandle)
{
    startPhone();
    const SarnContextHandle handle = SARN_OpenPhonePort(port);
    ASSERT_TRUE(SARN_IsPhoneConnected(handle));
    vemo::sim::FaultRule slow;
    slow.fault.kind = vemo::sim::FaultKind::Delay;
    slow.fault.delay = 300ms;
    slow.match = {0x4B};
    phone->engine().armFault(slow);
    const std::size_t asked = phone->engine().requests().size();

    SarnBool answered = 0;
    std::thread request([&] {
        std::uint8_t status = 0;
        answered = SARN_DIAG_STATUS_F(handle, &status);
    });
    const vemo::platform::Deadline deadline(5s);
    while (phone->engine().requests().size() == asked && !deadline.expired()) {
        std::this_thread::yield();
    }
    SARN_ClosePhonePort(handle);
    request.join();
    // The request could only get its slow reply if the close waited for it
    // with the port open. (What the request's thread does after the call
    // returns may come after the close's return: the request's lock is let
    // go inside the call.)
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(portIsFree());

    // Many requests against one close: each either ran whole or failed.
    const SarnContextHandle again = SARN_OpenPhonePort(port);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([again] {
            std::uint8_t status = 0;
            while (SARN_DIAG_STATUS_F(again, &status) == 1) { }
        });
    }
    SARN_ClosePhonePort(again);
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_TRUE(portIsFree());
}

// Every failure leaves its reason for the calling thread: a time-out, frames
// with a bad CRC, a reply of another code, a port that another holder
// keeps, a handle that was closed, a phone that went away.
TEST_F(SarnE2eTest, AFailedCallLeavesItsReasonInWords)
{
    startPhone();
    const SarnContextHandle handle = SARN_OpenPhonePort(port);
    ASSERT_TRUE(SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_REQUEST, 200));
    const auto reason = [] {
        char text[256];
        std::memset(text, 'x', sizeof text);
        SARN_GetLastErrorText(text, sizeof text);
        return std::string(text);
    };
    const auto arm = [this](vemo::sim::FaultKind kind) {
        vemo::sim::FaultRule rule;
        rule.fault.kind = kind;
        rule.match = {0x4B};
        phone->engine().armFault(rule);
    };
    const std::string com = "COM" + std::to_string(port) + ": ";
    const struct {
        vemo::sim::FaultKind fault;
        std::string reason;
    } cases[] = {
        {vemo::sim::FaultKind::Drop, com + "time-out: no reply within 200 ms"},
        {vemo::sim::FaultKind::CorruptCrc, com + "no intact reply within 200 ms: 1 frames had a bad CRC or were cut"},
        {vemo::sim::FaultKind::WrongFirstByte, com + "unexpected reply code 0xCB (awaited 0x4B) within 200 ms"},
    };
    std::uint8_t status = 0;
    for (const auto& c : cases) {
        arm(c.fault);
        EXPECT_FALSE(SARN_DIAG_STATUS_F(handle, &status));
        EXPECT_EQ(reason(), c.reason);
    }
    EXPECT_TRUE(SARN_DIAG_STATUS_F(handle, &status));
    EXPECT_EQ(reason(), "") << "a call that succeeds leaves none";

    // Cut to the room given, always terminated.
    arm(vemo::sim::FaultKind::Drop);
    EXPECT_FALSE(SARN_DIAG_STATUS_F(handle, &status));
    char shortText[6];
    SARN_GetLastErrorText(shortText, sizeof shortText);
    EXPECT_STREQ(shortText, com.substr(0, 5).c_str());

    SARN_ClosePhonePort(handle);
    EXPECT_FALSE(SARN_DIAG_STATUS_F(handle, &status));
    EXPECT_EQ(reason(), "the handle is unknown or its port was closed");

    // Another holder keeps the port.
    CSerialDevice holder;
    ASSERT_TRUE(holder.Open(port, 115200, NOPARITY, 8, ONESTOPBIT));
    EXPECT_EQ(SARN_OpenPhonePortWithWait(port, 100), nullptr);
    EXPECT_NE(reason().find("is held by process " + std::to_string(::getpid())), std::string::npos) << reason();
    holder.Close();

    // The phone unplugs instead of answering.
    const SarnContextHandle again = SARN_OpenPhonePort(port);
    ASSERT_TRUE(SARN_IsPhoneConnected(again));
    ASSERT_TRUE(SARN_ConfigureTimeOut(again, BREK_TIMEOUT_REQUEST, 500));
    const std::string device = phone->devicePath();
    arm(vemo::sim::FaultKind::Disconnect);
    EXPECT_FALSE(SARN_DIAG_STATUS_F(again, &status));
    // With the platform's words for the loss, which name the device.
    const std::string gone = reason();
    EXPECT_EQ(gone.rfind(com + "the phone went away (", 0), 0u) << gone;
    EXPECT_NE(gone.find(device), std::string::npos) << gone;
}

} // namespace
