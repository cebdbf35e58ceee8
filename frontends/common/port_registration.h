// The front ends' registration of phone ports with the phone server: the
// server's four values for each "COMn" port (its label, its entry in the
// port configuration, its shut-down option and trace level), written over
// the platform's registration (platform/serial/phone_ports.h), which writes
// only what is missing or, for a label, different, and creates missing keys
// volatile. Caller's thread; writes the settings store.
#pragma once

#include <string>
#include <vector>

// Registers `ports` in order, leaving out those whose description (at the
// same position in `descriptions`) holds "Modem" or "NMEA" (exact case,
// anywhere in the text): a modem or a GPS port is no diagnostics port. A
// port without a description is registered. Only numbers of the port map
// (1..100) are written. Returns the number of values written.
int RegisterPortsWithServer(const std::vector<int>& ports, const std::vector<std::string>& descriptions);

// The "Ports" class scan, registered as above. False, with the thread's
// last error, when the ports cannot be listed: then nothing is written.
// `ports` and `descriptions` receive what the scan found.
bool RegisterSerialPortsWithServer(std::vector<int>& ports, std::vector<std::string>& descriptions);

// The attached phones' interface-1 (diagnostics) ports, registered as
// above. False, with the thread's last error, when the phones cannot be
// listed: then nothing is written.
bool RegisterPhonePortsWithServer();
