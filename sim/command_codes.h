// The codes the simulated phone speaks, written down once for every request
// family, emitted packet and loader that uses them: the first byte of a
// diagnostic packet, the subsystem ids behind 75 and 128, the factory-test
// modes and log ids, the log codes, the boot loader's codes and the
// streaming programmer's. They are the phone's own copy, apart from the
// product's protocol library on purpose (see efs2_commands.cpp).
// Constants only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vemo::sim {

// The first byte of a diagnostic request, reply or unasked packet.
namespace diag {
enum Command : std::uint8_t {
    kVersion = 0x00,
    kPeekByte = 0x02,
    kPeekHalfWord = 0x03,
    kPeekWord = 0x04,
    kPokeByte = 0x05,
    kPokeHalfWord = 0x06,
    kPokeWord = 0x07,
    kStatus = 0x0C,
    kLog = 0x10, // 16
    kNvPeek = 0x11,
    kMessage = 0x1F, // 31: the message level request, the streaming message
    kKey = 0x20,
    kNvRead = 0x26,
    kNvWrite = 0x27,
    kControl = 0x29,
    kErrorRead = 0x2A,
    kErrorClear = 0x2B,
    kGetDipSwitches = 0x2F,
    kSetDipSwitches = 0x30,
    kDownload = 0x3A,
    kFactoryTest = 0x3B, // 59: the factory-test requests of type 59
    kSpc = 0x41,
    kSerialChange = 0x44,
    kRssi = 0x45,
    kPrlWrite = 0x48,
    kPrlRead = 0x49,
    kSubsystem = 0x4B, // 75: type, subsystem, command u16
    kFeatureQuery = 0x51,
    kOldEfs = 0x59,
    kLineRate = 0x5C,
    kEventReport = 0x60, // 96
    kTunnel = 0x6F,
    kExtendedLogMask = 0x73, // 115
    kExtendedMessage = 0x79, // 121
    kLoopback = 0x7B,
    kExtendedBuildId = 0x7C,
    kMessageFilter = 0x7D, // 125
    kSubsystemV2 = 0x80, // 128: the same with delayed responses
    kSecurityFreeze = 0xFF,
};
// The mode a mode control request (kControl, mode u16) asks for.
enum ControlMode : std::uint16_t { kOffline = 1, kReset = 2 };
} // namespace diag

// The subsystem id (byte 1) of a 75 or 128 request.
namespace subsystem {
enum Id : std::uint8_t {
    kStatusProbe = 4,
    kGsm = 8,
    kFactoryTest = 11,
    kGps = 13,
    kDisplay = 16,
    kEfs2 = 19,
    kDynamicFeature = 30,
    kGsdi = 33,
    kNvBatch = 48,
    kNvBackup = 55,
};
} // namespace subsystem

// A factory-test request (subsystem 11, or type 59 with the subsystem
// header) names its FTM mode in the u16 at byte 2, which picks its handler;
// the handlers confirm and report in FTM logs (log code 0x117C), each with
// its id.
namespace ftm {
enum Mode : std::uint16_t {
    kBluetooth = 4,
    kCdma2000 = 7, // the non-signalling test mode's two technologies
    kEvdo = 8,
    kLogSwitch = 9, // an FTM log on (command 0) or off (1)
    kAgps = 10,
    kPmic = 11,
    kGsm = 13, // the radio test mode's GSM and EGPRS steps
    kAudio = 14,
    kCamera = 15,
    kWcdma = 16, // its WCDMA and HSDPA steps
    kApi2 = 18,
    kRfCommon = 20,
    kSecondaryChain = 21,
};
// The header every such request starts with: 75, 11, mode u16, command u16
// and two 16-bit fields more; the request's own fields follow it.
inline constexpr std::size_t kModeAt = 2;
inline constexpr std::size_t kCommandAt = 4;
inline constexpr std::size_t kHeaderSize = 10;
enum LogId : std::uint16_t {
    kBluetoothEvent = 1,
    kAutocal = 10,
    kSweep = 11,
    kWcdmaAgc = 4100,
    kGsmBer = 4101,
    kWcdmaBer = 4102,
};
} // namespace ftm

// The log code (u16 at byte 6 of a log packet, 16) of each log the phone
// sends.
namespace logcode {
enum Code : std::uint16_t {
    kEvdoPer = 4200, // EVDO packet error rate
    kEvdoFinger = 4234,
    kCdma2000Rda = 4313, // CDMA2000 rate determination
    kCdma2000Finger = 4508,
    kFtm = 0x117C, // factory-test logs: the FTM log id, then its data
};
} // namespace logcode

// The boot loader's requests and answers after the download switch (the
// plain loader and the Kelb loader alike; big-endian fields).
namespace loader {
enum Code : std::uint8_t {
    kWrite = 0x01,
    kAck = 0x02,
    kNak = 0x03, // 0, reason
    kErase = 0x04,
    kGo = 0x05,
    kNop = 0x06,
    kParameterRequest = 0x07,
    kParameters = 0x08,
    kReset = 0x0A,
    kWrite32 = 0x0F,
};
// Reasons of a negative acknowledgement (3, 0, reason).
enum NakReason : std::uint8_t {
    kNakBadLength = 2, // the packet's size does not match its fields
    kNakBadAddress = 3, // the write falls outside the loader's RAM
    kNakTooLarge = 4, // more data than the loader takes at once
    kNakInvalidCommand = 6, // not a request of this loader
};
} // namespace loader

// The streaming programmer's requests; each reply is the request's code + 1
// (the reset's is kResetReply).
namespace streaming {
enum Code : std::uint8_t {
    kHello = 0x01,
    kHelloReply = 0x02,
    kRead = 0x03,
    kSimpleWrite = 0x05,
    kStreamWrite = 0x07,
    kNop = 0x09,
    kReset = 0x0B,
    kResetReply = 0x0C,
    kError = 0x0D,
    kUnlock = 0x0F,
    kPowerOff = 0x11,
    kOpen = 0x13,
    kClose = 0x15,
    kSecurityMode = 0x17,
    kPartitionTable = 0x19,
    kMultiImageOpen = 0x1B,
    kEraseFlash = 0x1D,
    kHash = 0x23,
};
// The texts of the hello and of its reply.
inline constexpr std::string_view kHostText = "DREL fast download protocol host";
inline constexpr std::string_view kTargetText = "DREL fast download protocol targ";
} // namespace streaming

} // namespace vemo::sim
