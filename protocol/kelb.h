// The boot loader's request-and-acknowledge download protocol (Kelb): the
// request codes the phone component's software-download module sends and
// the codes of the phone's answers the download agent reads. A request is
// its code and big-endian fields; the phone answers an acknowledgement, a
// refusal with its reason, or, to the parameter request, the parameters.
// Constant data; any thread.
#pragma once

#include <cstdint>

namespace vemo::protocol::kelb {

// Variables rather than an enumeration: a one-byte request is sent from its
// code's address.
inline constexpr std::uint8_t kWrite = 0x01; // 24-bit address, 16-bit size, data
inline constexpr std::uint8_t kAck = 0x02;
inline constexpr std::uint8_t kNak = 0x03; // followed by the reason
inline constexpr std::uint8_t kErase = 0x04; // 24-bit address, 24-bit size
inline constexpr std::uint8_t kGo = 0x05; // 16-bit segment, 16-bit offset
inline constexpr std::uint8_t kNop = 0x06;
inline constexpr std::uint8_t kParameterRequest = 0x07;
inline constexpr std::uint8_t kParameters = 0x08; // the answer to kParameterRequest
inline constexpr std::uint8_t kReset = 0x0A;
inline constexpr std::uint8_t kUnlock = 0x0B; // 8-byte password
inline constexpr std::uint8_t kVersion = 0x0C;
inline constexpr std::uint8_t kPowerDown = 0x0E;
inline constexpr std::uint8_t kWrite32 = 0x0F; // 32-bit address, 16-bit size, data

} // namespace vemo::protocol::kelb
