// The first byte of a diagnostic request, which the phone echoes as the
// first byte of its reply: one constant per command, under the command's
// own name. Bytes the phone sends that are not replies to a command (its
// refusals, its own messages) follow, under names of ours.
#pragma once

#include <cstdint>

namespace vemo::protocol {

inline constexpr std::uint8_t DIAG_VERNO_F = 0x00;
inline constexpr std::uint8_t DIAG_ESN_F = 0x01;
inline constexpr std::uint8_t DIAG_MEMORY_PEEK_F = 0x02;
inline constexpr std::uint8_t DIAG_MEMORY_POKE_F = 0x05;
inline constexpr std::uint8_t DIAG_STATUS_F = 0x0C;
inline constexpr std::uint8_t DIAG_LOGMASK_F = 0x0F;
inline constexpr std::uint8_t DIAG_NV_PEEK_F = 0x11;
inline constexpr std::uint8_t DIAG_TAGRAPH_F = 0x19;
inline constexpr std::uint8_t DIAG_HS_KEY_F = 0x20;
inline constexpr std::uint8_t DIAG_NV_READ_F = 0x26;
inline constexpr std::uint8_t DIAG_NV_WRITE_F = 0x27;
inline constexpr std::uint8_t DIAG_CONTROL_F = 0x29;
inline constexpr std::uint8_t DIAG_ERR_READ_F = 0x2A;
inline constexpr std::uint8_t DIAG_ERR_CLEAR_F = 0x2B;
inline constexpr std::uint8_t DIAG_GET_DIPSW_F = 0x2F;
inline constexpr std::uint8_t DIAG_SET_DIPSW_F = 0x30;
inline constexpr std::uint8_t DIAG_ORIG_F = 0x35;
inline constexpr std::uint8_t DIAG_END_F = 0x36;
inline constexpr std::uint8_t DIAG_DLOAD_F = 0x3A;
inline constexpr std::uint8_t DIAG_STATE_F = 0x3F;
inline constexpr std::uint8_t DIAG_SPC_F = 0x41;
inline constexpr std::uint8_t DIAG_BAD_SPC_MODE_F = 0x42;
inline constexpr std::uint8_t DIAG_SERIAL_CHG_F = 0x44;
inline constexpr std::uint8_t DIAG_GET_RSSI_F = 0x45;
inline constexpr std::uint8_t DIAG_BAD_SECURITY_MODE_F = 0x47;
inline constexpr std::uint8_t DIAG_PR_LIST_WR_F = 0x48;
inline constexpr std::uint8_t DIAG_PR_LIST_RD_F = 0x49;
// The subsystem dispatch: the next byte names the subsystem, then a 16-bit
// command of that subsystem.
inline constexpr std::uint8_t DIAG_SUBSYS_CMD_F = 0x4B;
inline constexpr std::uint8_t DIAG_FEATURE_QUERY_F = 0x51;
inline constexpr std::uint8_t DIAG_EXT_BUILD_ID_F = 0x7C;
inline constexpr std::uint8_t DIAG_SECURITY_FREEZE_F = 0xFF;

// The prefix 6F 00 00 00 sends the request after it to the phone's second
// processor, whose reply comes back behind the same prefix.
inline constexpr std::uint8_t kDiagTunnel = 0x6F;

// The older file-system operation request (an operation byte follows).
inline constexpr std::uint8_t kDiagFileOperation = 0x59;

// The phone's refusals, 0x13 to 0x18 (bad command, bad parameters, bad
// length and the like): the refused request follows the code.
inline constexpr std::uint8_t kDiagBadCommand = 0x13;
inline constexpr std::uint8_t kDiagBadParameters = 0x14;
inline constexpr std::uint8_t kDiagBadLength = 0x15;
inline constexpr std::uint8_t kDiagLastRefusal = 0x18;

constexpr bool refusal(std::uint8_t first)
{
    return first >= kDiagBadCommand && first <= kDiagLastRefusal;
}

// Packets the phone sends unasked (kinds that reach every client of the
// port): its log packets, messages, event reports and delayed replies.
inline constexpr std::uint8_t kDiagLogPacket = 0x10;
inline constexpr std::uint8_t DIAG_MSG_F = 0x1F;
inline constexpr std::uint8_t kDiagEventReport = 0x60;
inline constexpr std::uint8_t kDiagUnaskedReport = 0x74;
inline constexpr std::uint8_t kDiagExtendedMessage = 0x79;
// The subsystem dispatch of delayed-response requests (a subsystem byte and
// a 16-bit command follow); their later replies come unasked.
inline constexpr std::uint8_t kDiagDelayedResponse = 0x80;
// Two more such kinds that a client may also send: the port writes a
// request starting with either once and waits for no reply.
inline constexpr std::uint8_t kDiagNoReplyLow = 0x64;
inline constexpr std::uint8_t kDiagNoReplyHigh = 0x7A;

// Whether a frame starting with `first` may come from the phone unasked.
constexpr bool unaskedPacket(std::uint8_t first)
{
    switch (first) {
    case kDiagLogPacket:
    case DIAG_MSG_F:
    case kDiagEventReport:
    case kDiagNoReplyLow:
    case kDiagUnaskedReport:
    case kDiagExtendedMessage:
    case kDiagNoReplyHigh:
    case kDiagDelayedResponse: return true;
    default: return false;
    }
}

// Whether a request starting with `first` is sent once, waiting for nothing.
constexpr bool sentWithoutReply(std::uint8_t first)
{
    return first == kDiagNoReplyHigh || first == kDiagNoReplyLow;
}

// DIAG_CONTROL_F's modes (16-bit): offline, and the reset that also brings
// the phone back online.
inline constexpr std::uint8_t kControlOffline = 1;
inline constexpr std::uint8_t kControlReset = 2;

// Subsystems behind DIAG_SUBSYS_CMD_F.
inline constexpr std::uint8_t kSubsystemEfs2 = 0x13;
inline constexpr std::uint8_t kSubsystemDynamicFeatures = 0x1E;
inline constexpr std::uint8_t kSubsystemNv = 0x30;

} // namespace vemo::protocol
