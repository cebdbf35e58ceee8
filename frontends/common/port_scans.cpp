/*
 * Scans the machine's ports through the platform inventory and the table of known phones. The
 * serial list and the phone triples are direct scans. FindPhoneDiagPort reruns the phone scan and
 * looks one port up in its triples. DescribeNoKnownUsbPhone reads the known-identity table and the
 * inventory again to explain, in text, why a phone scan came back empty. Nothing is kept between
 * calls.
 */
#include "frontends/common/port_scans.h"

#include <algorithm>
#include <cstdio>

#include "platform/last_error.h"
#include "platform/serial/port_inventory.h"

namespace {

std::string identityText(std::uint16_t vendor, std::uint16_t product)
{
    char text[16];
    // Four lower-case hex digits each: vendor 0x12ab and product 0x0003 give "12ab:0003", nine
    // characters, which fits the 16-byte buffer.
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product); // as lsusb shows it
    return text;
}

// "a, b and c"
std::string listed(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // For {"a", "b", "c"}: step 0 adds "a", step 1 is not the last and adds ", b", and step 2
        // is the last and adds " and c". One item gives just that item, and none gives "".
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

} // namespace

bool ListSerialPortsWithDescriptions(std::vector<int>& portNumbers, std::vector<std::string>& descriptions)
{
    // Both outputs are cleared first, so a failed scan leaves them empty rather than holding an
    // earlier scan.
    portNumbers.clear();
    descriptions.clear();
    const auto inventory = vemo::platform::listPortInventory();
    if (!inventory) {
        // Every inventory failure is reported as error 120, whatever its cause.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    for (auto& port : vemo::platform::portsClassPorts(*inventory)) {
        portNumbers.push_back(port.number);
        descriptions.push_back(std::move(port.description));
    }
    return true;
}

bool ListUsbPhonePorts(BYTE* buffer, int* count, int* size)
{
    // The site's table, read at each scan: a phone added to it is found
    // without restarting the program.
    const auto known = vemo::platform::knownPhoneInterfaces();
    return vemo::platform::listUsbPhonePorts(known, buffer, count, size);
}

int FindPhoneDiagPort(int port)
{
    BYTE triples[128] = {};
    int count = 0;
    int size = sizeof triples;
    // A zero or negative port is answered with 0 without scanning. The 128-byte buffer holds at
    // most 42 complete triples.
    if (port <= 0 || !ListUsbPhonePorts(triples, &count, &size)) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        // The port is cut to its low byte to compare it with the triple's interface-1 byte, and a
        // match returns that triple's interface-0 byte.
        if (triples[i * 3 + 1] == static_cast<BYTE>(port)) {
            return triples[i * 3];
        }
    }
    return 0;
}

std::string DescribeNoKnownUsbPhone()
{
    using namespace vemo::platform;
    const auto known = knownPhoneInterfaces();
    std::vector<std::string> identities;
    for (const UsbPhoneId& id : known) {
        // Entries equal to a default UsbPhoneId are left out of the listed identities.
        if (id != UsbPhoneId{}) {
            identities.push_back(identityText(id.vendorId, id.productId));
        }
    }
    // The table is described as built-in only when it equals kDefaultPhoneInterfaces entry for
    // entry.
    const bool defaults = known == kDefaultPhoneInterfaces;
    const std::string table = "The known identities (USB vendor:product) are "
        + std::string(defaults ? "the built-in ones, the simulated phone's: " : "the site's: ") + listed(identities)
        + ". A site lists its phones' identities, up to four, in place of the built-in ones, in the multi-string "
          "value \""
        + kPhoneInterfacesValue + "\" of HKLM\\" + kPhonePortsKey + " (vemo-reg set 'HKLM\\" + kPhonePortsKey + "' '"
        + kPhoneInterfacesValue + "' multi_sz VVVV:PPPP ...).";
    const auto inventory = listPortInventory();
    if (!inventory) {
        // Even without an inventory, the message still carries the identity table, so the
        // technician sees what was looked for.
        return "no USB phone can be found: the serial ports cannot be listed (" + inventory.error().message() + "). "
            + table;
    }
    std::vector<std::string> others;
    for (const InventoryPort& port : *inventory) {
        // Only USB ports whose vendor:product pair is missing from the table are listed, each as
        // its name followed by that identity.
        if (port.usb
            && std::find(known.begin(), known.end(), UsbPhoneId{port.usb->vendorId, port.usb->productId})
                == known.end()) {
            others.push_back(port.name + " " + identityText(port.usb->vendorId, port.usb->productId));
        }
    }
    return "no USB phone with a known identity is attached. " + table
        + (others.empty() ? std::string(" No other USB serial port is present.")
                          : " USB serial ports of other identities: " + listed(others) + ".");
}
