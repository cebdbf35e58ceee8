// The request headers that the command families build on, and the
// hexadecimal text reader. Every header clears the packet first; all fields
// are little-endian.
#include <algorithm>
#include <cstring>

#include "client/core/Diag_FTM.h"
#include "platform/hex_digit.h"
#include "protocol/diag_commands.h"

namespace {

// The second 16-bit field of the older factory-test form; SendFtmCmd59
// fills the length field after it.
constexpr std::uint16_t kFtm59Marker = 119;

// Gives the payload length written into the CDMA2000 header's length field for a command id; any
// id not listed gives 0. For example, id 103 gives 23 and id 101 gives 0.
std::uint16_t cdma2000DataLength(std::uint16_t id)
{
    switch (id) {
    case 100: return 10;
    case 102: return 18;
    case 103: return 23;
    case 104: return 16;
    case 105: return 16;
    case 110: return 19;
    case 111: return 23;
    case 120: return 37;
    case 121: return 39;
    default: return 0;
    }
}

// Same lookup for the EVDO header: id 116 gives 36, id 118 gives 10, and any other id gives 0.
std::uint16_t evdoDataLength(std::uint16_t id)
{
    switch (id) {
    case 113: return 24;
    case 114: return 10;
    case 115: return 16;
    case 116: return 36;
    case 117: return 47;
    case 118: return 10;
    default: return 0;
    }
}

} // namespace

// The 59 form is five bytes: the command byte, the marker and a zero length that SendFtmCmd59
// fills in later. The other form is the four-byte subsystem header, with the mode id as its
// command.
void Diag_FTM::FormatFTMHeader()
{
    if (m_eCommandType == FTM_COMMAND_59) {
        m_packet.Clear();
        m_packet.Append8(FTM_COMMAND_59);
        m_packet.Append16(kFtm59Marker);
        m_packet.Append16(0);
    } else {
        FormatSubsystemDiagHeader(m_iSubsystemId, static_cast<std::uint16_t>(m_eModeId));
    }
}

// Builds on FormatFTMHeader, so the three fields follow whichever form the command type selects.
void Diag_FTM::FormatExtendedFTMHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    FormatFTMHeader();
    m_packet.Append16(a);
    m_packet.Append16(b);
    m_packet.Append16(c);
}

// This overload always writes the subsystem header, even under the 59 form: a becomes the header's
// command and the other three follow as 16-bit fields.
void Diag_FTM::FormatExtendedFTMHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    FormatSubsystemDiagHeader(m_iSubsystemId, a);
    m_packet.Append16(b);
    m_packet.Append16(c);
    m_packet.Append16(d);
}

void Diag_FTM::FormatAGPS_FTMHeader(std::uint16_t iCommandId)
{
    FormatExtendedFTMHeader(FTM_MODE_ID_AGPS, iCommandId, 0, 0);
}

// Three layouts. The 59 form is the code, the command id and 0. The front ends' build is 75, the
// subsystem, 0 and the command id, six bytes in all. Otherwise it is 75, the subsystem, the mode
// id, the command id, the looked-up length and 0, ten bytes in all.
void Diag_FTM::FormatCDMA2000_FTMHeader(std::uint16_t iCommandId)
{
    m_packet.Clear();
    if (m_eCommandType == FTM_COMMAND_59) {
        m_packet.Append8(FTM_COMMAND_59);
        m_packet.Append16(iCommandId);
        m_packet.Append16(0);
        return;
    }
    m_packet.Append8(FTM_COMMAND_75);
    m_packet.Append8(m_iSubsystemId);
    if (m_build == SarnBuild::Frontends) {
        // The older header: no mode id and no payload length.
        m_packet.Append16(0);
        m_packet.Append16(iCommandId);
        return;
    }
    m_packet.Append16(FTM_MODE_ID_CDMA2000_NS);
    m_packet.Append16(iCommandId);
    m_packet.Append16(cdma2000DataLength(iCommandId));
    m_packet.Append16(0);
}

void Diag_FTM::FormatEVDO_FTMHeader(std::uint16_t iCommandId)
{
    if (m_eCommandType == FTM_COMMAND_59) {
        return;
    }
    // The length field comes from the table: command 113 writes 24, and an unlisted command writes
    // 0.
    FormatExtendedFTMHeader(FTM_MODE_ID_EVDO_NS, iCommandId, evdoDataLength(iCommandId), 0);
}

void Diag_FTM::FormatBT_FTMHeader(std::uint16_t iCommandId, std::uint16_t iLength)
{
    FormatExtendedFTMHeader(FTM_MODE_ID_BLUETOOTH, iCommandId, iLength, 0);
}

void Diag_FTM::FormatPMIC_FTMHeader(std::uint16_t iCommand, std::uint8_t iSubCommand)
{
    FormatExtendedFTMHeader(FTM_MODE_ID_PMIC, iCommand, 0, 0);
    // The sub-command is one byte after the three 16-bit fields.
    m_packet.Append8(iSubCommand);
}

void Diag_FTM::FormatAudioFTMHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    FormatExtendedFTMHeader(FTM_MODE_ID_AUDIO, a, b, c);
}

void Diag_FTM::FormatCameraFTMHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    FormatExtendedFTMHeader(FTM_MODE_ID_CAMERA, a, b, c);
}

void Diag_FTM::FormatRF_CommonHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    FormatExtendedFTMHeader(FTM_MODE_ID_RF_COMMON, a, b, c);
}

void Diag_FTM::FormatGSDI_DiagHeader(std::uint32_t a, std::uint32_t b, std::uint8_t c, std::uint8_t d,
    const unsigned char* data)
{
    // Sixteen zero bytes stand in whenever d is 0 or data is null, so the packet always ends with
    // 16 bytes. With d not 0, data must hold at least 16 bytes.
    static constexpr unsigned char kNoData[16] = {};
    FormatSubsystemDiagHeader(vemo::protocol::kDiagDelayedResponse, 33, 72);
    m_packet.Append32(a);
    m_packet.Append32(b);
    m_packet.Append8(c);
    m_packet.Append8(d);
    m_packet.AppendBytes(d != 0 && data != nullptr ? data : kNoData, sizeof kNoData);
}

void Diag_FTM::FormatSubsystemDiagHeader(std::uint8_t iSubsystem, std::uint16_t iCommand)
{
    FormatSubsystemDiagHeader(static_cast<std::uint8_t>(m_eCommandType), iSubsystem, iCommand);
}

// Writes four bytes: the code, the subsystem and the 16-bit command.
void Diag_FTM::FormatSubsystemDiagHeader(std::uint8_t iCode, std::uint8_t iSubsystem, std::uint16_t iCommand)
{
    m_packet.Clear();
    m_packet.Append8(iCode);
    m_packet.Append8(iSubsystem);
    m_packet.Append16(iCommand);
}

// Reads at most the first 8 characters, most significant first. "E030" gives 0xE030, "1G" gives
// 0x10, and a null pointer gives 0.
std::uint32_t Diag_FTM::ParseHexString(const char* sText)
{
    std::uint32_t value = 0;
    if (sText == nullptr) {
        return value;
    }
    for (int index = 0; index < 8 && sText[index] != '\0'; ++index) {
        // A character that is no digit counts as 0.
        const int digit = std::max(vemo::platform::hexDigitValue(sText[index]), 0);
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}
