#include "frontends/common/port_scans.h"

#include "platform/last_error.h"
#include "platform/serial/port_inventory.h"

// The phones of the site's default table (the simulated phone's identities
// among them): the front ends carry their own copy of the table, fixed.
const std::array<vemo::platform::UsbPhoneId, 4> kFrontendPhones{{
    {0x1209, 0x0001},
    {0x1209, 0x0002},
    {0x1209, 0x0003},
    {0x1209, 0x0004},
}};

bool ListSerialPortsWithDescriptions(std::vector<int>& portNumbers, std::vector<std::string>& descriptions)
{
    portNumbers.clear();
    descriptions.clear();
    const auto inventory = vemo::platform::listPortInventory();
    if (!inventory) {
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
    return vemo::platform::listUsbPhonePorts(kFrontendPhones, buffer, count, size);
}

int FindPhoneDiagPort(int port)
{
    BYTE triples[128] = {};
    int count = 0;
    int size = sizeof triples;
    if (port <= 0 || !ListUsbPhonePorts(triples, &count, &size)) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (triples[i * 3 + 1] == static_cast<BYTE>(port)) {
            return triples[i * 3];
        }
    }
    return 0;
}
