// The inventory built from the map, udev's ports and the declarations; the
// phone scan's records and byte triples; the configuration tables; the
// registration of ports in the server's configuration, each against a
// private settings store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry_key.h"
#include "platform/registry/registry_transfer.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/device_text.h"
#include "platform/serial/phone_ports.h"
#include "platform/serial/port_inventory.h"
#include "platform/serial/pseudo_terminal.h"

namespace vemo::platform {
namespace {

// Builds an inventory entry as the map lists it: the name comes from PortMap::portName, the device
// path is a pseudo-terminal numbered like the port, and the USB identity carries vendor, product,
// interface number and instance, the phone it belongs to.
InventoryPort usbPort(int number, const char* deviceClass, std::uint16_t vendor, std::uint16_t product, int interface,
    const std::string& instance, const std::string& description = "Diag")
{
    InventoryPort port;
    port.number = number;
    port.name = PortMap::portName(number);
    port.devicePath = "/dev/pts/" + std::to_string(number);
    port.deviceClass = deviceClass;
    port.description = description;
    port.usb = UsbInterfaceIdentity{vendor, product, interface, instance};
    return port;
}

// Each record's ports array is indexed by interface number 0, 1 and 2, and holds port numbers,
// with 0 where the phone has no such interface.
TEST(PhoneScanTest, RecordsAndTriples)
{
    const std::vector<UsbPhoneId> known{{0x1209, 0x0001}};
    // A port without description, a port of another product, an interface
    // number past 2 (grouped, stores nothing), a port not USB.
    std::vector<InventoryPort> inventory{
        usbPort(3, kPortsClass, 0x1209, 0x0001, 1, "1-1", ""),
        usbPort(4, kPortsClass, 0x1209, 0x0002, 1, "1-2"),
        usbPort(5, kPortsClass, 0x1209, 0x0001, 7, "1-3"),
        usbPort(6, kPortsClass, 0x1209, 0x0001, 1, "1-4"),
        usbPort(7, kModemClass, 0x1209, 0x0001, 0, "1-4"),
    };
    // An entry with no USB identity at all, as a UART is listed; the scan must pass over it.
    inventory.push_back({});
    inventory.back().number = 8;
    inventory.back().description = "Serial port (serial8250)";
    const auto phones = findUsbPhones(inventory, known);
    // Only 1-4 and 1-3 get records: 1-1's only port has no description and port 4 is another
    // product. 1-4 comes first for its modem at interface 0, and 1-3 is all zeros because
    // interface 7 has no slot.
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].instance, "1-4");
    EXPECT_EQ(phones[0].ports, (std::array<int, 3>{7, 6, 0}));
    EXPECT_EQ(phones[1].instance, "1-3");
    EXPECT_EQ(phones[1].ports, (std::array<int, 3>{0, 0, 0}));

    // The work list holds 128 phones: the 129th and later are left out,
    // while interfaces of phones already listed still find their record.
    std::vector<InventoryPort> many;
    // Port numbers wrap at 100 (phone 100 gets number 1 again), but every phone has its own
    // instance, so 130 distinct phones are offered.
    for (int phone = 0; phone < 130; ++phone) {
        many.push_back(usbPort(1 + phone % 100, kPortsClass, 0x1209, 0x0001, 1, "p" + std::to_string(phone)));
    }
    // A second interface of p0 comes after the list is full; it must still land in p0's record, at
    // index 2.
    many.push_back(usbPort(99, kPortsClass, 0x1209, 0x0001, 2, "p0"));
    const auto full = findUsbPhones(many, known);
    ASSERT_EQ(full.size(), kUsbPhoneRecords);
    EXPECT_EQ(full.back().instance, "p127");
    EXPECT_EQ(full.front().ports[2], 99);

    // Records are written as three bytes each, interfaces 0, 1, 2 in order. Size is the smaller of
    // the capacity and 3 per record, count the whole triples within it: capacity 4 writes 9, 10,
    // 0, 11, giving count 1 and size 4; capacity 90 is clamped to 6.
    const std::vector<UsbPhoneRecord> two{{"a", {9, 10, 0}}, {"b", {11, 12, 13}}};
    struct Case {
        int capacity, count, size;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{2, 0, 2}, Case{3, 1, 3}, Case{4, 1, 4}, Case{6, 2, 6}, Case{90, 2, 6}}) {
        SCOPED_TRACE(c.capacity);
        std::array<BYTE, 8> buffer{};
        // 0xEE marks bytes the call left alone, so any write past `size` shows.
        buffer.fill(0xEE);
        int count = -1;
        int size = -1;
        writePhoneTriples(two, buffer.data(), c.capacity, count, size);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(size, c.size);
        const std::array<BYTE, 6> expected{9, 10, 0, 11, 12, 13};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(buffer[i], i < c.size ? expected[i] : 0xEE) << i; // nothing past the capacity
        }
    }
}

TEST(PhoneScanTest, DeviceTextsAreBoundedAndLongInstanceNamesNeverMerge)
{
    // The newline and DEL become '?', while '%s' passes through as plain text.
    EXPECT_EQ(boundedDeviceText("Modem\n%s\x7f"), "Modem?%s?");
    // Cut within 255 bytes, never inside a character ("é" is two bytes).
    const std::string accents(300, 'a');
    EXPECT_EQ(boundedDeviceText(accents).size(), 255u);
    std::string split(254, 'a');
    split += "\xC3\xA9";
    EXPECT_EQ(boundedDeviceText(split), std::string(254, 'a'));

    // Instance names up to 12 characters are kept; longer ones become 12 characters starting with
    // '~', different for different inputs and the same on every call for one input.
    EXPECT_EQ(deviceInstanceText("1-4.2"), "1-4.2");
    EXPECT_EQ(deviceInstanceText("123-1.2.3.45"), "123-1.2.3.45"); // 12: kept
    const std::string first = deviceInstanceText("1-1.2.3.4.5.6.1");
    const std::string second = deviceInstanceText("1-1.2.3.4.5.6.2");
    EXPECT_EQ(first.size(), 12u);
    EXPECT_EQ(first[0], '~');
    EXPECT_NE(first, second); // cutting to 12 would have made them one phone
    EXPECT_EQ(first, deviceInstanceText("1-1.2.3.4.5.6.1"));
}

TEST(PhoneScanTest, DeclarationsDescribeOnlyHandRegisteredTerminals)
{
    // Declarations exist for three of the four mapped ports, yet only /dev/pts/7 ends up declared:
    // udev's own data wins for /dev/ttyUSB0, and /dev/ttyS9 is neither discovered nor a
    // pseudo-terminal, so it has no description.
    std::vector<MappedPort> mapped{{1, "COM1", "/dev/pts/7"}, {2, "COM2", "/dev/ttyUSB0"}, {3, "COM3", "/dev/ttyS9"},
        {4, "COM4", "/dev/pts/8"}};
    DiscoveredPort real;
    real.devicePath = "/dev/ttyUSB0";
    real.driver = "cdc_acm";
    real.description = "Modem (cdc_acm)";
    real.usb = UsbIdentity{"1209", "0001", "00", "", "", "", "", ""}; // no instance: no identity to group by
    const PortDeclaration phone{kPortsClass, "Diag", UsbInterfaceIdentity{0x1209, 1, 1, "sim1"}};
    const std::map<std::string, PortDeclaration> declared{{"/dev/pts/7", phone}, {"/dev/ttyUSB0", phone},
        {"/dev/ttyS9", phone}};
    const auto inventory = buildPortInventory(mapped, {real}, declared);
    ASSERT_EQ(inventory.size(), 4u);
    EXPECT_TRUE(inventory[0].declared);
    EXPECT_EQ(inventory[0].usb->instance, "sim1");
    EXPECT_EQ(inventory[1].deviceClass, kModemClass); // udev's word
    EXPECT_EQ(inventory[1].description, "Modem (cdc_acm)");
    EXPECT_FALSE(inventory[1].declared);
    EXPECT_FALSE(inventory[1].usb);
    EXPECT_TRUE(inventory[1].usbDevice); // still a USB device's port
    // A declared terminal counts as a USB device's port through its declared identity.
    EXPECT_TRUE(inventory[0].usbDevice);
    EXPECT_FALSE(inventory[2].declared); // not a terminal of ours
    EXPECT_EQ(inventory[2].description, "");
    EXPECT_FALSE(inventory[3].usb);
    EXPECT_FALSE(inventory[3].usbDevice);
}

struct PhonePortsStoreTest : RegistryFixture {
    // Exports the subtree under `path` as text, so two snapshots can be compared for any change; a
    // failed export gives an empty string.
    std::string machine(const char* path)
    {
        TextDocument document;
        std::string failure;
        if (exportSettings("HKEY_LOCAL_MACHINE", path, document, failure) != ERROR_SUCCESS) {
            return "";
        }
        return formatSettingsText(document);
    }
    // Empty hives, their volatile part gone too.
    void freshStore()
    {
        // Removing the runtime registry directory too drops volatile keys a previous case left,
        // not only the persistent hives.
        store_.reset();
        std::filesystem::remove_all(hives_);
        std::filesystem::remove_all(runtime_ / "registry");
        reopenStore();
    }
    // Nothing when the key cannot be opened; otherwise whatever regGetDword reports for the value.
    std::optional<DWORD> dword(const char* key, const std::string& name)
    {
        UniqueHKey handle;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, handle.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return regGetDword(handle.get(), name.c_str());
    }
    std::optional<std::string> text(const char* key, const std::string& name)
    {
        UniqueHKey handle;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, handle.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return regGetString(handle.get(), name.c_str());
    }
    // Creates the key as non-volatile, unlike the keys registration makes, and writes the label as
    // a string and the number as a DWORD under the same value name, each only when given.
    void set(const char* key, const std::string& name, const std::string* label, const DWORD* number)
    {
        UniqueHKey handle;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      handle.put(), nullptr),
            ERROR_SUCCESS);
        if (label) {
            ASSERT_EQ(regSetString(handle.get(), name.c_str(), *label), ERROR_SUCCESS);
        }
        if (number) {
            ASSERT_EQ(regSetDword(handle.get(), name.c_str(), *number), ERROR_SUCCESS);
        }
    }
    static constexpr const char* kLabels = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Port Labels";
    static constexpr const char* kPorts = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports";
    static constexpr const char* kPortServer = "SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER";
};

TEST_F(PhonePortsStoreTest, RegistrationWritesOnlyWhatIsMissingOrWrong)
{
    // `written` counts the values registration had to write for COM7: a label equal to the port's
    // name, and 0 for the port entry, the shutdown option and the trace level. Existing numbers
    // are kept whatever they are; a different label is replaced.
    struct Case {
        const char* what;
        std::optional<std::string> label; // before
        std::optional<DWORD> ports, shutdown, trace;
        int written;
    };
    // In the last case the label and shutdown option are already there, so only the port entry and
    // the trace level are written: 2.
    const Case cases[] = {
        {"nothing configured", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4},
        {"another label", "Phone A", 0, 0, 0, 1},
        {"own values kept", "COM7", 1, 2, 3, 0},
        {"label only", "COM7", std::nullopt, 5, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty hives, so a value left by the case before cannot count as
        // present.
        freshStore();
        if (c.label)
            set(kLabels, "COM7", &*c.label, nullptr);
        if (c.ports)
            set(kPorts, "COM7", nullptr, &*c.ports);
        if (c.shutdown)
            set(kPortServer, "shdwn_option_COM7", nullptr, &*c.shutdown);
        if (c.trace)
            set(kPortServer, "trace_level_COM7", nullptr, &*c.trace);
        const int ports[] = {7};
        // Afterwards the label is COM7 and each number is the one set before, or 0 where none was.
        EXPECT_EQ(registerPortsWithServer(ports), c.written);
        EXPECT_EQ(text(kLabels, "COM7"), "COM7");
        EXPECT_EQ(dword(kPorts, "COM7"), c.ports.value_or(0));
        EXPECT_EQ(dword(kPortServer, "shdwn_option_COM7"), c.shutdown.value_or(0));
        EXPECT_EQ(dword(kPortServer, "trace_level_COM7"), c.trace.value_or(0));
        // A second call writes nothing: the hive is the same.
        const std::string before = machine("SOFTWARE\\Tessovar\\Vemo");
        EXPECT_EQ(registerPortsWithServer(ports), 0);
        EXPECT_EQ(machine("SOFTWARE\\Tessovar\\Vemo"), before);
    }
    // Names outside the map never reach the server's keys.
    const int outside[] = {0, 101, -3};
    // 0, 101 and -3 get nothing written.
    EXPECT_EQ(registerPortsWithServer(outside), 0);
}

TEST_F(PhonePortsStoreTest, KeysMadeByTheRegistrationAreVolatile)
{
    const int ports[] = {7, 12};
    // Two ports, four values each: 8 writes.
    EXPECT_EQ(registerPortsWithServer(ports), 8);
    EXPECT_EQ(dword(kPorts, "COM12"), 0u);
    // The session ends: the store's volatile part goes with it.
    store_.reset();
    std::filesystem::remove_all(runtime_ / "registry");
    reopenStore();
    EXPECT_EQ(dword(kPorts, "COM7"), std::nullopt);
    EXPECT_EQ(text(kLabels, "COM7"), std::nullopt);
    EXPECT_EQ(dword(kPortServer, "trace_level_COM12"), std::nullopt);
}

TEST_F(PhonePortsStoreTest, ConfigurationTablesAndTheirDefaults)
{
    // With nothing stored, both tables are the built-in defaults.
    EXPECT_EQ(knownPhoneInterfaces(), kDefaultPhoneInterfaces);
    EXPECT_EQ(diagnosticsDriverTexts()[2], "Vemo Diagnostics Interface");
    UniqueHKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kPhonePortsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                  nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    // The explicit length keeps the embedded nulls of the REG_MULTI_SZ list. "bad" is not a
    // vendor:product pair and is skipped; lower-case hex "abcd" reads as 0xABCD.
    const std::string interfaces("1209:0006\0bad\0abcd:0002\0\0", 26);
    ASSERT_EQ(RegSetValueEx(key.get(), kPhoneInterfacesValue, 0, REG_MULTI_SZ,
                  reinterpret_cast<const BYTE*>(interfaces.data()), static_cast<DWORD>(interfaces.size())),
        ERROR_SUCCESS);
    const std::string drivers("(usb_serial_simple)\0Diag\0\0", 26);
    ASSERT_EQ(RegSetValueEx(key.get(), kDiagnosticsDriversValue, 0, REG_MULTI_SZ,
                  reinterpret_cast<const BYTE*>(drivers.data()), static_cast<DWORD>(drivers.size())),
        ERROR_SUCCESS);
    // A stored list replaces the defaults instead of extending them: after the two valid pairs
    // comes an empty {0, 0} entry.
    const auto table = knownPhoneInterfaces();
    EXPECT_EQ(table[0], (UsbPhoneId{0x1209, 0x0006}));
    EXPECT_EQ(table[1], (UsbPhoneId{0xABCD, 0x0002}));
    EXPECT_EQ(table[2], (UsbPhoneId{0, 0}));
    const auto texts = diagnosticsDriverTexts();
    EXPECT_EQ(texts[0], "(usb_serial_simple)");
    EXPECT_EQ(texts[1], "Diag");
    // The third driver text, a default before, is now empty for the same reason.
    EXPECT_EQ(texts[2], "");
}

TEST_F(PhonePortsStoreTest, TheMapKeepsAPseudoTerminalsDeclarationBesideItsLink)
{
    // A real pseudo-terminal, so its slave path is one the map takes declarations for.
    auto pty = PseudoTerminal::open();
    ASSERT_TRUE(pty) << pty.error().message();
    const std::string path = pty->slavePath();
    PortDeclaration declaration{kModemClass, "Phone Modem", UsbInterfaceIdentity{0x1209, 1, 0, "sim-3"}};
    ASSERT_EQ(PortMap::registerDevice(path, 9, &declaration).value(), 9);
    auto inventory = listPortInventory();
    ASSERT_TRUE(inventory) << inventory.error().message();
    // The store is fresh, so the declared terminal is the only port, described entirely by its
    // declaration.
    ASSERT_EQ(inventory->size(), 1u);
    EXPECT_TRUE((*inventory)[0].declared);
    EXPECT_EQ((*inventory)[0].deviceClass, kModemClass);
    EXPECT_EQ((*inventory)[0].description, "Phone Modem");
    EXPECT_EQ((*inventory)[0].usb->instance, "sim-3");

    // Refused: another class, a long instance text, a device not ours.
    PortDeclaration bad = declaration;
    bad.deviceClass = "Printer";
    EXPECT_EQ(PortMap::registerDevice(path, 9, &bad).error().code, EINVAL);
    bad = declaration;
    // Thirteen characters, one more than the 12 that instance texts are cut to.
    bad.usb->instance = "1234567890123";
    EXPECT_EQ(PortMap::registerDevice(path, 9, &bad).error().code, EINVAL);
    // /dev/ttyS0 is not one of this layer's pseudo-terminals, so a declaration for it is refused
    // as well.
    EXPECT_EQ(PortMap::registerDevice("/dev/ttyS0", 9, &declaration).error().code, EINVAL);

    // Registered again without one, or unregistered: the declaration goes.
    ASSERT_TRUE(PortMap::registerDevice(path, 9));
    EXPECT_TRUE(PortMap::declarations().value().empty());
    ASSERT_TRUE(PortMap::registerDevice(path, 9, &declaration));
    ASSERT_TRUE(PortMap::unregisterDevice(path));
    EXPECT_TRUE(PortMap::declarations().value().empty());
}

} // namespace
} // namespace vemo::platform
