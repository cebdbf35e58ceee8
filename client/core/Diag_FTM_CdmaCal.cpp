// CDMA calibration API 2: requests under FTM mode id 18 whose replies are
// read at fixed offsets and count their values; a reply is valid only when
// its first three bytes are the command type, the FTM subsystem id and 18.
// Counts from the phone are bounded by the path's rule, the caller's
// capacity and the reply's length before anything is copied.
#include <cstdio>
#include <string>

#include "client/core/Diag_FTM.h"
#include "protocol/byte_io.h"

namespace {

constexpr FTM_Mode_Id_Enum kApi2ModeId = static_cast<FTM_Mode_Id_Enum>(18);
constexpr std::size_t kStatusOffset = 10;
constexpr std::size_t kIntelliceiverBytes = 14;

enum Api2Command : std::uint16_t { kCommit = 0, kDvga = 1, kLna = 2, kIm2 = 3, kIntelliceiver = 4 };

void startApi2(Diag_FTM& diag, std::uint16_t command)
{
    diag.SetSystemMode(kApi2ModeId);
    diag.TextLog().LogMessage(LOG_FN, "SARN_SetSystemMode(iSystem_Mode = %d)()", static_cast<int>(kApi2ModeId));
    diag.FormatFTMHeader();
    diag.Packet().Append16(command);
    diag.Packet().Append16(0);
    diag.Packet().Append16(0);
}

// Sends the prepared request; true when the reply is a valid API 2 reply
// holding at least `least` bytes.
bool exchangeApi2(Diag_FTM& diag, std::size_t least)
{
    if (!diag.SendFtmCmd()) {
        return false;
    }
    const CommandPacket& packet = diag.Packet();
    const unsigned char* reply = packet.Reply();
    return packet.ReplyLength() >= least && reply[0] == static_cast<std::uint8_t>(diag.GetCommandType())
        && reply[1] == Diag_FTM::kFtmSubsystemId && reply[2] == kApi2ModeId;
}

// The path's rule for the count of a calibration: 3 on path 0, 1 on path 1.
bool countFitsPath(std::uint8_t path, std::uint8_t count)
{
    return (path == 0 && count == 3) || (path == 1 && count == 1);
}

void logValues(Diag_FTM& diag, unsigned category, const char* title, const std::int64_t* values, std::size_t count)
{
    std::string line = title;
    char item[16];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, " %d", static_cast<int>(values[i]));
        line += item;
    }
    diag.TextLog().LogMessage(category, "%s", line.c_str());
}

// The counted values of DVGA, LNA and IM2 (`perCount` items of `width`
// bytes per count) from reply offset `countOffset` on.
bool takeCountedValues(Diag_FTM& diag, std::uint8_t path, std::size_t countOffset, std::size_t width,
    std::size_t perCount, std::uint8_t* piCount, void* values, unsigned category, const char* title)
{
    const CommandPacket& packet = diag.Packet();
    const unsigned char* reply = packet.Reply();
    const std::uint8_t count = reply[countOffset];
    const std::size_t items = std::size_t{count} * perCount;
    if (!countFitsPath(path, count) || *piCount < items || packet.ReplyLength() < countOffset + 1 + items * width) {
        return false;
    }
    std::int64_t logged[3 * 255];
    for (std::size_t i = 0; i < items; ++i) {
        const unsigned char* at = reply + countOffset + 1 + i * width;
        if (width == 2) {
            const std::uint16_t v = vemo::protocol::loadU16(at);
            static_cast<std::uint16_t*>(values)[i] = v;
            logged[i] = static_cast<std::int16_t>(v);
        } else {
            static_cast<std::uint8_t*>(values)[i] = *at;
            logged[i] = *at;
        }
    }
    *piCount = count;
    logValues(diag, category, title, logged, items);
    return true;
}

} // namespace

bool Diag_FTM::FTM_CDMA_API2_COMMIT_RF_TO_NV(std::uint16_t iBandClass)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CDMA_API2_COMMIT_RF_TO_NV(Band Class=%d", iBandClass);
    startApi2(*this, kCommit);
    m_packet.Append8(static_cast<std::uint8_t>(iBandClass));
    return exchangeApi2(*this, kStatusOffset + 1) && m_packet.Reply()[kStatusOffset] == 0;
}

bool Diag_FTM::FTM_CDMA_API2_CALIBRATE_DVGA(std::uint8_t iPath, std::uint16_t iInputPower, std::uint8_t* piCount,
    std::uint16_t* piValues)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CDMA_API2_CALIBRATE_DVGA iPath=%d, iInputPower=%d", iPath, iInputPower);
    if (piCount == nullptr || piValues == nullptr) {
        return false;
    }
    startApi2(*this, kDvga);
    m_packet.Append8(iPath);
    m_packet.Append16(iInputPower);
    return exchangeApi2(*this, kStatusOffset + 1)
        && takeCountedValues(*this, iPath, kStatusOffset, 2, 1, piCount, piValues, LOG_RET, "DVGA values: ");
}

bool Diag_FTM::FTM_CDMA_API2_CALIBRATE_LNA(std::uint8_t iPath, std::uint16_t iInputPower, std::uint8_t iLNAStep,
    std::uint8_t* piCount, std::uint16_t* piValues)
{
    m_log.LogMessage(LOG_FN,
        "SARN_FTM_CDMA_API2_CALIBRATE_LNA Path=%d, \t\t\t\t\t\t\t\t\t\t\t\t\t\tInput Power=%d, LNA step", iPath,
        iInputPower);
    if (piCount == nullptr || piValues == nullptr) {
        return false;
    }
    startApi2(*this, kLna);
    m_packet.Append8(iPath);
    m_packet.Append8(iLNAStep);
    m_packet.Append16(iInputPower);
    return exchangeApi2(*this, kStatusOffset + 1)
        && takeCountedValues(*this, iPath, kStatusOffset, 2, 1, piCount, piValues, LOG_FN, "LNA values: ");
}

bool Diag_FTM::FTM_CDMA_API2_CALIBRATE_IM2(std::uint8_t iPath, std::uint16_t* piReplyValue, std::uint8_t* piCount,
    std::uint8_t* piValues)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CDMA_API2_CALIBRATE_IM2 Path=%d, Path=%d", iPath, iPath);
    if (piReplyValue == nullptr || piCount == nullptr || piValues == nullptr) {
        return false;
    }
    startApi2(*this, kIm2);
    m_packet.Append8(iPath);
    // The 16-bit value at 10 and the count at 12 must be there.
    if (!exchangeApi2(*this, kStatusOffset + 3)) {
        return false;
    }
    *piReplyValue = vemo::protocol::loadU16(m_packet.Reply() + kStatusOffset);
    return takeCountedValues(*this, iPath, kStatusOffset + 2, 1, 3, piCount, piValues, LOG_RET, "IM2 values: ");
}

bool Diag_FTM::FTM_CDMA_API2_CALIBRATE_INTELLICEIVER(std::uint8_t iPath, const std::uint16_t* piInputPower,
    std::uint8_t* piValues)
{
    const int power = piInputPower != nullptr ? *piInputPower : 0;
    m_log.LogMessage(LOG_FN, "SARN_FTM_CDMA_API2_CALIBRATE_INTELLICEIVER Path=%d, Input Power=%d", iPath, power);
    if (piInputPower == nullptr || piValues == nullptr) {
        return false;
    }
    startApi2(*this, kIntelliceiver);
    m_packet.Append8(iPath);
    m_packet.Append16(*piInputPower);
    if (!exchangeApi2(*this, kStatusOffset + 1 + kIntelliceiverBytes) || m_packet.Reply()[kStatusOffset] == 0) {
        return false;
    }
    std::int64_t logged[kIntelliceiverBytes];
    for (std::size_t i = 0; i < kIntelliceiverBytes; ++i) {
        piValues[i] = m_packet.Reply()[kStatusOffset + 1 + i];
        logged[i] = piValues[i];
    }
    logValues(*this, LOG_RET, "INTELLICEIVER values: ", logged, kIntelliceiverBytes);
    return true;
}
