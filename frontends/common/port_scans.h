// The front ends' scans of the machine's ports, over the port inventory of
// platform/serial (phone_ports.h): the "Ports" class with descriptions, the
// attached phones as byte triples of their interface 0, 1 and 2 ports (the
// same scan as the main program's, with the front ends' table of known
// phones) and the diagnostics port of a phone's interface-1 port. Each call
// scans afresh on the caller's thread; thread-safe.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/serial/phone_ports.h"
#include "platform/win32_types.h"

// The four phones the front ends serve, compared in this order.
extern const std::array<vemo::platform::UsbPhoneId, 4> kFrontendPhones;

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
