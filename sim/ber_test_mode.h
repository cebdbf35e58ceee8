// The phone's radio test mode for bit-error-rate tests with a test set:
// GSM (with EGPRS packet data) in command group 13, WCDMA (with HSDPA) in
// command group 16. Each step is answered with its status byte and, while
// the phone logs code 0x117C, confirmed by a factory-test log (4101 for GSM
// and EGPRS, 4102 for WCDMA and HSDPA); a traffic channel streams
// dedicated reports, packet idle mode serving-cell measurements, and FTM log
// 4100 (the WCDMA AGC log) streams its records while it is on. Knobs
// (FactoryTestState values) make a step refused, late, never confirmed,
// confirmed with a failing status, or confirmed by a cut record.
#pragma once

#include <cstdint>

#include "sim/bytes.h"

namespace vemo::sim {

class Exchange;

struct BerTestMode {
    bool gsm = false;
    bool gsmIdle = false;
    bool gsmTraffic = false;
    bool egprsIdle = false;
    bool wcdma = false;
    bool wcdmaIdle = false;
    bool wcdmaChannel = false;
    bool hsdpa = false;
    // Each stream carries the generation it was started in and ends when
    // the generation moves on (its channel released, or a new one started).
    std::uint32_t trafficGeneration = 0;
    std::uint32_t measurementGeneration = 0;
    std::uint32_t agcGeneration = 0;
    std::uint32_t agcSequence = 0;
};

// Answers a request of command group 13 or 16, the secondary chain (mode
// 21, command 120), and notes the FTM log switches of log 4100; false for
// every other request (the factory-test handler answers it). The caller
// reads the group (mode) and command; the request reaches at least its
// command, and any field after that is checked here.
bool answerBerTestMode(ByteView request, std::uint16_t group, std::uint16_t command, Exchange& exchange);

} // namespace vemo::sim
