// The simulated phone's SIM as its SIM interface (GSDI) shows it, and its
// display as the display capture shows it, with their fault knobs. Part of
// PhoneState; handlers reach it under the engine's lock.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/bytes.h"

namespace vemo::sim {

struct SimCard {
    Bytes rootKey; // what the last root-key write stored
    Bytes secureData; // what the last secure store stored
    bool onChipActive = false; // an on-chip SIM activation was asked for
    unsigned gsdiRequests = 0; // SIM requests answered
    // Knobs: the GSDI status of every delayed response; an immediate reply
    // with response id 0 (and no delayed response); a response with count
    // 2 before the real one; no delayed response at all; the time before
    // it; a data length that claims this many bytes more than follow.
    std::uint32_t gsdiStatus = 0;
    bool zeroResponseId = false;
    bool countTwoFirst = false;
    bool missingResponse = false;
    std::chrono::milliseconds responseTime{20};
    std::uint32_t lengthExcess = 0;
};

// The display the capture reads: `height` rows of `width` pixels, pixel
// (row, column) = displayPixel (red, green, blue). A capture writes the
// region as a 24-bit bottom-up BMP file into the phone's file system.
struct DisplayState {
    std::uint16_t height = 320;
    std::uint16_t width = 240;
    unsigned captures = 0; // captures written
    std::uint32_t captureStatus = 0; // knob: the delayed response's status (not 0: no file)
};

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};
inline Rgb displayPixel(unsigned row, unsigned column)
{
    return {static_cast<std::uint8_t>(row * 3 + column), static_cast<std::uint8_t>(row + column * 5),
        static_cast<std::uint8_t>(row ^ column)};
}

} // namespace vemo::sim
