// The packets a phone sends unasked: log packets (16), factory-test logs
// (log code 0x117C), extended debug messages (121) and the key messages
// built on them, event reports (96) and streaming messages (31), laid out
// as the client reads them. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bytes.h"

namespace vemo::sim {

// 16, 0, length u16, log length u16, log code u16, time stamp (8), payload.
Bytes makeLogPacket(std::uint16_t logCode, ByteView payload, std::uint64_t timestamp = 0);
// A log packet of code 0x117C whose payload starts with the FTM log id.
Bytes makeFtmLogPacket(std::uint16_t ftmLogId, ByteView data, std::uint64_t timestamp = 0);

struct ExtendedMessage {
    std::uint8_t timestampType = 0;
    std::uint8_t dropCount = 0;
    std::uint64_t timestamp = 0;
    std::uint16_t line = 0;
    std::uint16_t subsystem = 0;
    std::uint32_t subsystemMask = 0;
    std::vector<std::uint32_t> arguments; // at most 255
    std::string format;
    std::string file;
};
// 121, time-stamp type, argument count, drop count, time stamp, line,
// subsystem, mask, arguments, format\0, file\0.
Bytes makeExtendedMessage(const ExtendedMessage& message);

// The extended message a phone prints when a key goes down or up:
// "OMUKey_AddPressed: 0xE02B" or "OMUKey_RemovePressed: 0xE02B".
Bytes makeKeyMessage(bool pressed, std::uint16_t hardwareCode, std::uint64_t timestamp = 0);

// 96, length u16 (bytes after it), event id word u16 (sent as given), time
// stamp (8), payload.
Bytes makeEventReport(std::uint16_t eventIdWord, ByteView payload, std::uint64_t timestamp = 0);

struct StreamingMessage {
    std::uint16_t quantity = 1;
    std::uint32_t dropCount = 0;
    std::uint32_t total = 1;
    std::uint8_t level = 0;
    std::string file; // up to 12 characters
    std::uint16_t line = 0;
    std::string format; // up to 39 characters
    std::uint32_t codes[3] = {0, 0, 0};
};
// 31, quantity u16 @1, drop count u32 @3, total u32 @7, level @11, file
// @12, line u16 @25, format @27, codes u32 @67, @71, @75 (79 bytes).
Bytes makeStreamingMessage(const StreamingMessage& message);

} // namespace vemo::sim
