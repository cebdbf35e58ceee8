// The port's parts that need no device: the PORT_SERVER settings with
// their ranges, port discovery's kinds, and the packet's framing rules.
#include <gtest/gtest.h>

#include "ahdlc/ahdlc.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "port/CDiagPacket.h"
#include "port/port_discovery.h"
#include "port/port_settings.h"

namespace vemo::port {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Creates the PORT_SERVER key in `hive` if needed and writes one DWORD. The ASSERTs return only
// from this helper, so the calling test carries on after a failed store.
void store(HKEY hive, const std::string& name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(hive, kPortServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

using PortSettingsTest = platform::RegistryFixture;

// Each case stores a value, reads the settings back and checks one field. The results show the
// bounds: reads_queued 0 becomes 1, 50 becomes 10 and 7 is kept; read_limit 100 becomes 4096;
// shdwn_option 3 reads as 0 while 2 is kept.
TEST_F(PortSettingsTest, EveryValueIsClampedToItsRange)
{
    const struct {
        const char* name; // as stored (per-port names carry "_COM5")
        DWORD stored;
        // A pointer to member, so a single loop can check a different field in each case.
        std::uint32_t PortServerSettings::*field;
        std::uint32_t expected;
    } cases[] = {
        {"reads_queued", 0, &PortServerSettings::readsQueued, 1},
        {"reads_queued", 50, &PortServerSettings::readsQueued, 10},
        {"reads_queued", 7, &PortServerSettings::readsQueued, 7},
        {"read_limit_COM5", 100, &PortServerSettings::readLimit, 4096},
        {"read_limit_COM5", 20000, &PortServerSettings::readLimit, 20000},
        {"shdwn_option_COM5", 3, &PortServerSettings::shutdownOption, 0},
        {"shdwn_option_COM5", 2, &PortServerSettings::shutdownOption, 2},
        {"trace_level_COM5", 2, &PortServerSettings::traceLevel, 2},
    };
    // Cases that share a name overwrite one another, so each read must come straight after its own
    // store.
    for (const auto& c : cases) {
        store(HKEY_LOCAL_MACHINE, c.name, c.stored);
        EXPECT_EQ(PortServerSettings::read("COM5").*c.field, c.expected) << c.name << " = " << c.stored;
    }
    // PollingParameters are stored without a port suffix. Some expected values equal the defaults
    // passed to read(600, 400, 3), such as 100 giving 600, 0 giving 400 and 1 giving 3. Those
    // cases alone do not separate clamping from falling back to the default.
    const struct {
        const char* name;
        DWORD stored;
        std::uint32_t PollingParameters::*field;
        std::uint32_t expected;
    } polling[] = {
        {"polling_timer_interval_mS", 100, &PollingParameters::interval, 600},
        {"polling_timer_interval_mS", 9000, &PollingParameters::interval, 2000},
        {"polling_timer_interval_mS", 1000, &PollingParameters::interval, 1000},
        {"polling_timeout_mS", 0, &PollingParameters::timeout, 400},
        {"polling_timeout_mS", 5000, &PollingParameters::timeout, 3000},
        {"polling_max_tries", 1, &PollingParameters::tries, 3},
        {"polling_max_tries", 99, &PollingParameters::tries, 10},
    };
    for (const auto& c : polling) {
        store(HKEY_LOCAL_MACHINE, c.name, c.stored);
        EXPECT_EQ(PollingParameters::read(600, 400, 3).*c.field, c.expected) << c.name << " = " << c.stored;
    }
    // A stored 7 reads as true and a stored 0 as false.
    store(HKEY_LOCAL_MACHINE, "power_resume_COM5", 7);
    store(HKEY_LOCAL_MACHINE, "announce_msg_cfg_chg", 0);
    const auto settings = PortServerSettings::read("COM5");
    EXPECT_TRUE(settings.powerResume);
    EXPECT_FALSE(settings.announceConfigChanges);
}

TEST_F(PortSettingsTest, TheUsersValueWinsAndDefaultsStayWhenNoneIsStored)
{
    // This expects no COM7 values to exist yet in the fixture's store.
    const auto defaults = PortServerSettings::read("COM7");
    EXPECT_EQ(defaults.readsQueued, 3u);
    EXPECT_EQ(defaults.readLimit, 8192u);
    EXPECT_EQ(defaults.shutdownOption, 0u);
    EXPECT_TRUE(defaults.powerResume);
    EXPECT_TRUE(defaults.announceConfigChanges);
    EXPECT_EQ(defaults.traceLevel, 0u);
    const auto polling = PollingParameters::read(700, 500, 4);
    EXPECT_EQ(polling.interval, 700u);
    EXPECT_EQ(polling.timeout, 500u);
    EXPECT_EQ(polling.tries, 4u);

    // The same name is stored in both hives, and the current-user value of 2 is the one read.
    store(HKEY_LOCAL_MACHINE, "trace_level_COM7", 1);
    store(HKEY_CURRENT_USER, "trace_level_COM7", 2);
    EXPECT_EQ(PortServerSettings::read("COM7").traceLevel, 2u);
    // Another port keeps its own values.
    EXPECT_EQ(PortServerSettings::read("COM8").traceLevel, 0u);
    // A per-port name longer than 259 characters is never read or written.
    const std::string longName(260, 'P');
    EXPECT_FALSE(writePortServerValue("trace_level", longName, 1));
    EXPECT_FALSE(readPortServerValue("trace_level", longName));
    // A successful write can be read back at once under the same base name and port.
    ASSERT_TRUE(writePortServerValue("shdwn_option", "COM7", 1));
    EXPECT_EQ(readPortServerValue("shdwn_option", "COM7"), 1u);
}

// nullopt means not USB. A class GUID other than the modem or ports GUID gives kindUsbOtherClass.
// Under the ports GUID, a description containing NMEA (in upper or lower case, as the two cases
// show) gives kindUsbNmea; any other description gives kindUsbSerial.
TEST(PortDiscoveryTest, KindsFollowTheClassAndTheDescription)
{
    const struct {
        std::optional<UsbPortInfo> usb;
        int kind;
    } cases[] = {
        {std::nullopt, kindNotUsb},
        {UsbPortInfo{"", "", "", "", "", ""}, kindUsbOtherClass},
        {UsbPortInfo{"Net", "", "", "", "{4D36E972-E325-11CE-BFC1-08002BE10318}", "Phone"}, kindUsbOtherClass},
        {UsbPortInfo{"Modem", "", "", "cdc_acm", kModemClassGuid, "Phone Modem"}, kindUsbModem},
        {UsbPortInfo{"Ports", "", "", "option", kPortsClassGuid, "Phone Diagnostics"}, kindUsbSerial},
        {UsbPortInfo{"Ports", "", "", "usb_serial_simple", kPortsClassGuid, "Phone NMEA Device"}, kindUsbNmea},
        {UsbPortInfo{"Ports", "", "", "usb_serial_simple", kPortsClassGuid, "gps nmea port"}, kindUsbNmea},
        // The class id compares exactly as stored.
        {UsbPortInfo{"Ports", "", "", "x", "{4d36e978-e325-11ce-bfc1-08002be10318}", "x"}, kindUsbOtherClass},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyPort(c.usb), c.kind) << (c.usb ? c.usb->DeviceDesc : "none");
    }
}

// Only devices named in `mapped` get a COM name, so /dev/ttyUSB9 is never found. COM3 maps to a
// pseudo-terminal with no discovered device and still gets an entry, as not USB. Lookups are
// case-sensitive, so "com5" misses.
TEST(PortDiscoveryTest, TablesAreBuiltFromTheMapAndUdevAndCompareNamesExactly)
{
    platform::DiscoveredPort serial{"/dev/ttyUSB0", "", "by-id:a", "option", platform::UsbIdentity{}};
    serial.usb->product = "Phone Diagnostics";
    platform::DiscoveredPort modem{"/dev/ttyACM0", "", "by-id:b", "cdc_acm", platform::UsbIdentity{}};
    platform::DiscoveredPort gps{"/dev/ttyUSB1", "", "by-id:c", "usb_serial_simple", platform::UsbIdentity{}};
    gps.usb->product = "Phone NMEA";
    platform::DiscoveredPort onboard{"/dev/ttyS0", "", "by-path:x", "serial8250", std::nullopt};
    platform::DiscoveredPort unmapped{"/dev/ttyUSB9", "", "by-id:z", "option", platform::UsbIdentity{}};
    const std::vector<platform::MappedPort> mapped = {{5, "COM5", "/dev/ttyUSB0"}, {6, "COM6", "/dev/ttyACM0"},
        {7, "COM7", "/dev/ttyUSB1"}, {1, "COM1", "/dev/ttyS0"}, {3, "COM3", "/dev/pts/3"}};
    CUsbPortTable usb;
    // The USB table is built first because the comm list's Build takes it to decide each entry's
    // kind.
    usb.Build({serial, modem, gps, onboard, unmapped}, mapped);
    CSerialCommList list;
    list.Build(mapped, usb);
    const struct {
        const char* name;
        std::optional<int> kind;
    } cases[] = {{"COM5", kindUsbSerial}, {"COM6", kindUsbModem}, {"COM7", kindUsbNmea}, {"COM1", kindNotUsb},
        {"COM3", kindNotUsb}, {"com5", std::nullopt}, {"COM9", std::nullopt}};
    for (const auto& c : cases) {
        const auto entry = list.Lookup(c.name);
        ASSERT_EQ(entry.has_value(), c.kind.has_value()) << c.name;
        if (entry) {
            EXPECT_EQ(entry->kind, *c.kind) << c.name;
        }
    }
    // The friendly name is the USB product followed by the COM name in parentheses.
    EXPECT_EQ(usb.Lookup("COM5")->FriendlyName, "Phone Diagnostics (COM5)");
    EXPECT_EQ(list.Lookup("COM5")->deviceName, "/dev/ttyUSB0");
}

TEST(DiagPacketTest, FramingRulesAndTheCommandByte)
{
    CDiagPacket diag;
    // In the diag kind, 0x7D is escaped to 0x7D 0x5D, and the frame has a closing flag but no
    // opening one.
    ASSERT_TRUE(diag.encode(Bytes{0x7D, 0x01}, kindDiag38400, false));
    EXPECT_EQ(diag.encoded[0], 0x7D); // escaped, no leading flag
    EXPECT_EQ(diag.encoded[1], 0x5D);
    EXPECT_EQ(diag.encoded.back(), ahdlc::kFlag);
    // commandByte() is the first byte of the decoded request, not the first byte on the wire.
    EXPECT_EQ(diag.commandByte(), 0x7D);
    EXPECT_EQ(diag.decodedRequest(), (Bytes{0x7D, 0x01}));

    CDiagPacket download;
    ASSERT_TRUE(download.encode(Bytes{0x05, 0x02}, kindDownload, false));
    // The download kind, unlike diag, starts with a flag.
    EXPECT_EQ(download.encoded[0], ahdlc::kFlag);
    EXPECT_EQ(download.commandByte(), 0x05);
    // The tag of a packet encoded later is greater.
    EXPECT_GT(download.tag, diag.tag);

    // The frame must fit 4096 bytes with its CRC, escapes and flags.
    CDiagPacket big;
    // 4093 payload bytes need no escapes; a 16-bit CRC and the closing flag bring the frame to
    // exactly 4096. The same payload fails under kindStreamDownload.
    EXPECT_TRUE(big.encode(Bytes(4093, 0x01), kindDiag38400, false));
    EXPECT_EQ(big.encoded.size(), 4096u);
    EXPECT_FALSE(big.encode(Bytes(4093, 0x01), kindStreamDownload, false));
    // Each 0x7E escapes to two bytes, so 2100 of them need 4200 bytes, which is over the limit. An
    // empty payload is also refused.
    EXPECT_FALSE(big.encode(Bytes(2100, 0x7E), kindDiag38400, false));
    EXPECT_FALSE(big.encode(Bytes{}, kindDiag38400, false));

    CDiagPacket text;
    // With the last argument true, the text kind's bytes are sent exactly as given, with no
    // framing.
    ASSERT_TRUE(text.encode(Bytes{'A', 'T', '\r'}, kindText19200, true));
    EXPECT_EQ(text.encoded, (Bytes{'A', 'T', '\r'}));
}

// Whichever of complete() or abandon() comes first wins, and later calls return false. A failure
// HRESULT puts the packet in Failed and is kept as result().
TEST(DiagPacketTest, CompletionIsDecidedOnce)
{
    CDiagPacket completed;
    EXPECT_TRUE(completed.complete(S_OK));
    EXPECT_FALSE(completed.abandon());
    EXPECT_FALSE(completed.complete(E_FAIL));
    EXPECT_EQ(completed.state(), CDiagPacket::State::Completed);

    CDiagPacket abandoned;
    EXPECT_TRUE(abandoned.abandon());
    EXPECT_FALSE(abandoned.complete(S_OK));
    EXPECT_TRUE(abandoned.abandoned());

    CDiagPacket failed;
    EXPECT_TRUE(failed.complete(ORVEL_E_TIMEOUT));
    EXPECT_EQ(failed.state(), CDiagPacket::State::Failed);
    EXPECT_EQ(failed.result(), ORVEL_E_TIMEOUT);
}

} // namespace
} // namespace vemo::port
