// The phone's CDMA2000 and EVDO non-signalling test mode (mode ids 7 and 8
// of the factory-test requests): each request is answered with itself
// (EVDO: status 0 at byte 6); acquisitions move the searcher state, and
// while the phone logs the codes, a stream every ns_interval_ms (20) sends
// the CDMA2000 finger log (4508) with the searcher state, the rate
// determination log (4313) while the traffic channel is up, the EVDO finger
// (4234) and packet-error (4200) logs, and the factory-test AGC logs 4 to 7
// that were switched on; a technology's logs begin with its first pilot
// acquisition request. Knobs in ns_test_mode.cpp.
#pragma once

#include <cstdint>

#include "sim/bytes.h"

namespace vemo::sim {

class Exchange;

struct NsTestMode {
    std::uint8_t cdmaState = 0;
    std::uint8_t evdoState = 1; // no state the library maps to an event
    // Factory-test AGC logs 4 to 7 switched on, by bit (id - 4).
    std::uint8_t agcLogs = 0;
    // A technology's logs start with its first pilot acquisition request.
    bool cdmaPilot = false;
    bool evdoPilot = false;
    bool streaming = false;
    std::uint32_t sequence = 0;
};

// Answers a non-signalling request and notes the FTM log switches of logs 4
// to 7; false for every other request. The caller reads the mode and
// command; the request reaches at least its command, and any field after
// that is checked here.
bool answerNsTestMode(ByteView request, std::uint16_t mode, std::uint16_t command, Exchange& exchange);

} // namespace vemo::sim
