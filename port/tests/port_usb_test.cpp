// The USB monitor with the simulated phone standing in for a USB phone:
// unplugged, it is reported gone and the port closed; plugged in again
// under the same "COMn", the port comes back up and detection reports it.
#include <thread>

#include "port/tests/port_test_support.h"

namespace vemo::port::test {
namespace {

// The port object with its pseudo-terminal taken for a USB interface.
class CUsbStandInPort : public COrvelSerialPort {
protected:
    bool isUsbPort(const std::string&) override { return true; }
};

class PortUsbTest : public PortFixture {
protected:
    void SetUp() override
    {
        PortFixture::SetUp();
        port.Reset();
        ASSERT_EQ(com::createInstance<CUsbStandInPort>(nullptr, IID_IOrvelPort2, port.ReleaseAndGetVoidAddressOf()),
            S_OK);
        port.As(&connection);
    }
};

bool isGone(const Event& e)
{
    return e.cat == eventPhoneControl && e.type == phoneStatusNone;
}

TEST_F(PortUsbTest, UnplugReportsThePhoneGoneAndReplugBringsThePortBack)
{
    ASSERT_EQ(port->PortOpen(com::Bstr(phone->portName()).get()), S_OK);
    LONG value = 0;
    port->get_IsUSBPort(&value);
    EXPECT_EQ(value, 1);
    client = makeClient();
    ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
    ASSERT_TRUE(
        client->waitFor([](const Event& e) { return e.cat == eventPhoneControl && e.type == phoneStatusReady; }, 20s));

    // Unplugged while a synchronous request waits: the sender gets E_FAIL.
    arm(sim::FaultKind::Drop, {0x7B}, -1);
    HRESULT waiting = S_OK;
    std::thread sender([&] {
        Bytes reply;
        waiting = sendSync({0x7B, 1}, reply, 5000);
    });
    while (requestsStartingWith(0x7B) == 0) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(phone->unplug());
    const auto gone = client->waitFor(isGone, 10s);
    sender.join();
    EXPECT_EQ(waiting, E_FAIL);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->data, Bytes(256, 0));
    EXPECT_EQ(gone->callback, static_cast<ULONG>(modeNone));
    port->get_bPortOpen(&value);
    EXPECT_EQ(value, 0);
    Bytes reply;
    EXPECT_EQ(sendSync({0x7B, 1}, reply), E_FAIL);

    phone->engine().clearRules();
    ASSERT_TRUE(phone->plugIn());
    const auto ready = [](const Event& e) { return e.cat == eventPhoneControl && e.type == phoneStatusReady; };
    ASSERT_TRUE(client->waitForCount(ready, 2, 20s));
    port->get_bPortOpen(&value);
    EXPECT_EQ(value, 1);
    // The ready report came after the removal.
    const auto events = client->events();
    const auto removal = std::find_if(events.begin(), events.end(), isGone);
    EXPECT_TRUE(std::any_of(removal, events.end(),
        [](const Event& e) { return e.cat == eventPhoneControl && e.type == phoneStatusReady; }));
    EXPECT_EQ(sendSync({0x7B, 1}, reply), S_OK);
}

TEST_F(PortUsbTest, CloseWhileThePortIsDownStopsTheMonitor)
{
    ASSERT_EQ(port->PortOpen(com::Bstr(phone->portName()).get()), S_OK);
    client = makeClient();
    ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
    ASSERT_TRUE(phone->unplug());
    ASSERT_TRUE(client->waitFor(isGone, 10s));
    ASSERT_EQ(port->PortClose(), S_OK);
    // Back again after the close: nothing brings the closed port up.
    ASSERT_TRUE(phone->plugIn());
    LONG value = 1;
    port->get_bPortOpen(&value);
    EXPECT_EQ(value, 0);
    com::Bstr name;
    port->get_PortName(name.put());
    EXPECT_EQ(name.view(), "");
}

// A device that comes back is a new device with line settings of its own
// (a serial adapter forgets the host's; the simulated phone's new terminal
// starts at 115200): the port gives it its line settings again. This phone
// refuses 115200, so the port talks to it at 38400 before and after.
using PortReplugTest = PortFixture;

TEST_F(PortReplugTest, ADeviceThatCameBackGetsThePortsLineSettingsAgain)
{
    phone->engine().withPhone([](sim::PhoneState& state) { state.config.rateSwitch = false; });
    ASSERT_EQ(port->PortOpen(com::Bstr(phone->portName()).get()), S_OK);
    client = makeClient();
    ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
    const auto ready = [](const Event& e) { return e.cat == eventPhoneControl && e.type == phoneStatusReady; };
    ASSERT_TRUE(client->waitFor(ready, 20s));
    const auto rates = [&] {
        Bytes reply;
        EXPECT_EQ(sendSync({0x7B, 1}, reply), S_OK);
        LONG applied = 0;
        port->get_PortRate(&applied);
        return std::make_pair(phone->receiveLineRate(), static_cast<std::uint32_t>(applied));
    };
    EXPECT_EQ(rates(), std::make_pair(38400u, 38400u));

    ASSERT_TRUE(phone->unplug());
    ASSERT_TRUE(client->waitFor(isGone, 10s));
    ASSERT_TRUE(phone->plugIn());
    ASSERT_TRUE(client->waitForCount(ready, 2, 20s));
    EXPECT_EQ(rates(), std::make_pair(38400u, 38400u));
}

} // namespace
} // namespace vemo::port::test
