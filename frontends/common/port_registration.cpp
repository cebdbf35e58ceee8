/*
 * Filters scanned ports and hands what remains to the platform's registration with the phone
 * server. RegisterSerialPortsWithServer and RegisterPhonePortsWithServer each run one scan and
 * then go through RegisterPortsWithServer, which drops modem and GPS ports by their descriptions
 * before anything is written.
 */
#include "frontends/common/port_registration.h"

#include "frontends/common/port_scans.h"
#include "platform/serial/phone_ports.h"

namespace {

bool isModemOrGpsPort(const std::string& description)
{
    return description.find("Modem") != std::string::npos || description.find("NMEA") != std::string::npos;
}

} // namespace

int RegisterPortsWithServer(const std::vector<int>& ports, const std::vector<std::string>& descriptions)
{
    std::vector<int> registered;
    registered.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // When the description list is shorter than the port list, the extra ports are kept
        // unfiltered; the phone scan passes no descriptions, so all of its ports are kept.
        if (i < descriptions.size() && isModemOrGpsPort(descriptions[i])) {
            continue;
        }
        registered.push_back(ports[i]);
    }
    return vemo::platform::registerPortsWithServer(registered);
}

bool RegisterSerialPortsWithServer(std::vector<int>& ports, std::vector<std::string>& descriptions)
{
    if (!ListSerialPortsWithDescriptions(ports, descriptions)) {
        return false;
    }
    // The number of values written is dropped, so true means only that the scan succeeded.
    RegisterPortsWithServer(ports, descriptions);
    return true;
}

bool RegisterPhonePortsWithServer()
{
    BYTE triples[128] = {};
    int count = 0;
    int size = sizeof triples;
    if (!ListUsbPhonePorts(triples, &count, &size)) {
        return false;
    }
    std::vector<int> diagnosticsPorts;
    for (int i = 0; i < count; ++i) {
        // Each triple is {interface 0, 1, 2}, so offset 1 is the interface-1 port; for count 2,
        // bytes 1 and 4 are read.
        diagnosticsPorts.push_back(triples[i * 3 + 1]);
    }
    RegisterPortsWithServer(diagnosticsPorts, {});
    return true;
}
