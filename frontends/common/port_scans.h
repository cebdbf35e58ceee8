// The front ends' scans of the machine's ports, over the port inventory of
// platform/serial (phone_ports.h): the "Ports" class with descriptions, the
// attached phones as byte triples of their interface 0, 1 and 2 ports (the
// same scan and the same table of known phones as the main program's), the
// diagnostics port of a phone's interface-1 port, and why the scan finds no
// phone. Each call scans afresh on the caller's thread; thread-safe.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/serial/phone_ports.h"
#include "platform/win32_types.h"

// The "Ports" class ports in the inventory's order: numbers and, at the same
// positions, descriptions. False with the thread's last error 120 when the
// inventory cannot be listed.
bool ListSerialPortsWithDescriptions(std::vector<int>& portNumbers, std::vector<std::string>& descriptions);

// The attached phones as triples {interface 0, 1, 2 port} (low bytes), in
// the buffer's capacity (*size on entry); *count complete triples, *size
// bytes written.
bool ListUsbPhonePorts(BYTE* buffer, int* count, int* size);

// The interface-0 port of the phone whose interface-1 port is `port`; 0
// when no phone has it or the scan fails.
int FindPhoneDiagPort(int port);

// Why ListUsbPhonePorts finds no phone, in one line for the technician: the
// USB identities taken (the site's table, else the defaults), where a site
// adds its own, and the USB serial ports present with other identities.
std::string DescribeNoKnownUsbPhone();
