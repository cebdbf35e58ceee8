// Factory-test RF commands given as algorithms: the mode switch with its
// mode-id table, the GSM polar sweep (a variable number of DAC steps), the
// GSM autocalibration and its results over FTM log 10, and the TX/RX
// frequency sweep over FTM log 11. The thin RF requests are rows of
// ftm_requests.def.
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/core/Diag_FTM.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"

namespace {

constexpr std::uint16_t kSetModeCommand = 7;
constexpr std::uint16_t kPolarSweepCommand = 300;
constexpr std::uint16_t kPolarSweepMarker = 10;
constexpr std::uint16_t kGsmAutocalLog = 10;
constexpr std::uint16_t kFreqSweepLog = 11;
constexpr std::uint16_t kFreqSweepCommand = 130;
constexpr std::uint16_t kFreqSweepHeaderC = 16;
constexpr auto kRfSettle = std::chrono::milliseconds(100);
constexpr int kSweepTimeOutId = 6;

// The FTM mode id an RF mode needs; -1 for a mode the table does not know.
int modeIdFor(int rfMode, int currentModeId)
{
    // The table maps each known RF mode to the FTM mode id the phone must be in. For example,
    // rfMode 10 gives id 2 and rfMode 30 gives id 19; any mode not listed gives -1.
    switch (rfMode) {
    case 3:
    case 5:
    case 6:
    case 8:
    case 14:
    case 17:
    case 26:
    // These modes keep id 3 when the object already holds id 3, and otherwise fall back to 0. So
    // rfMode 5 stays at 3 from id 3, but becomes 0 from id 1.
    case 27: return currentModeId == 3 ? 3 : 0;
    case 9:
    case 15:
    case 16:
    case 22:
    case 23:
    case 25:
    case 28:
    case 29: return 1;
    case 10:
    case 11:
    case 12:
    case 18: return 2;
    case 30: return 19;
    default: return -1;
    }
}

// These are exactly the modes that map to mode id 2 in modeIdFor.
bool needsSettling(int rfMode)
{
    return rfMode == 10 || rfMode == 11 || rfMode == 12 || rfMode == 18;
}

} // namespace

bool Diag_FTM::FTM_SET_MODE(FTM_RF_Mode_Enum eNewMode)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_SET_MODE(eNewMode=%d)", eNewMode);
    m_packet.Clear();
    // The RF mode is recorded before the table check, so an unknown mode is still stored even
    // though nothing is sent for it.
    m_eRfMode = eNewMode;
    const int modeId = modeIdFor(eNewMode, m_eModeId);
    // An unknown mode returns false before anything is appended, and m_eModeId keeps its previous
    // value.
    if (modeId < 0) {
        return false;
    }
    m_eModeId = static_cast<FTM_Mode_Id_Enum>(modeId);
    FormatFTMHeader();
    m_packet.Append16(kSetModeCommand);
    m_packet.Append16(static_cast<std::uint16_t>(eNewMode));
    const bool sent = SendFtmCmd();
    // The settling pause happens whether or not the command was sent successfully, so a failed
    // switch to these modes still costs the delay.
    if (needsSettling(eNewMode)) {
        // The phone's radio settles after the switch.
        std::this_thread::sleep_for(vemo::platform::scaled(kRfSettle));
    }
    return sent;
}

bool Diag_FTM::FTM_GSM_POLAR_TX_SWEEP_CAL(std::uint32_t numDac, const std::uint32_t* piFirstValues,
    const std::uint32_t* piSecondValues)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_GSM_POLAR_TX_SWEEP_CAL( numDac = %d)", static_cast<int>(numDac));
    FormatFTMHeader();
    // Steps that would not fit the request are refused rather than cut.
    const std::size_t room = (CommandPacket::kCapacity - m_packet.RequestLength() - 6) / 4;
    // The room left is the packet's capacity minus the header, minus 6 bytes for the three 16-bit
    // words below, divided by 4 bytes per step. For example, 206 free bytes allow (206 - 6) / 4 =
    // 50 steps. Null arrays are accepted only when numDac is 0.
    if (numDac > room || (numDac != 0 && (piFirstValues == nullptr || piSecondValues == nullptr))) {
        return false;
    }
    m_packet.Append16(kPolarSweepCommand);
    // The length word counts the bytes of step data, four per step: 3 steps give 12.
    m_packet.Append16(static_cast<std::uint16_t>(numDac * 4));
    m_packet.Append16(kPolarSweepMarker);
    for (std::uint32_t i = 0; i < numDac; ++i) {
        // Each 32-bit value is cut to its low 16 bits on the wire.
        m_packet.Append16(static_cast<std::uint16_t>(piFirstValues[i]));
        m_packet.Append16(static_cast<std::uint16_t>(piSecondValues[i]));
    }
    return SendFtmCmd();
}

bool Diag_FTM::FTM_DO_GSM_AUTOCAL(std::int16_t iPower, std::uint16_t iPA_DAC_Value, std::int32_t iMax_Power,
    std::int32_t iMin_Power, std::uint8_t iWriteNVFlag, std::uint16_t iRSB_Cor_A_R0, std::uint16_t iRSB_Cor_A_R1,
    std::uint16_t iRSB_Cor_B_R0, std::uint16_t iRSB_Cor_B_R1)
{
    m_log.LogMessage(LOG_FN,
        "SARN_FTM_DO_GSM_AUTOCAL( iPower=%d, iPA_DAC_Value=%d, iMax_Power=%d, iMin_Power=%d,iWriteNVFlag=%d, "
        "iRSB_Cor_A_R0=%d, iRSB_Cor_A_R1=%d,iRSB_Cor_B_R0=%d,iRSB_Cor_B_R1=%d)",
        iPower, iPA_DAC_Value, iMax_Power, iMin_Power, iWriteNVFlag, iRSB_Cor_A_R0, iRSB_Cor_A_R1, iRSB_Cor_B_R0,
        iRSB_Cor_B_R1);
    // The front ends' build starts no FTM log first.
    if (m_build == SarnBuild::Main && !FTM_LOG_StartFTM_Log(kGsmAutocalLog)) {
        m_log.LogMessage(LOG_RET, "SARN_FTM_DO_GSM_AUTOCAL() -- Error: failed to start FTM log");
        return false;
    }
    return sendGsmAutocal(iPower, iPA_DAC_Value, iMax_Power, iMin_Power, iWriteNVFlag, iRSB_Cor_A_R0, iRSB_Cor_A_R1,
        iRSB_Cor_B_R0, iRSB_Cor_B_R1);
}

bool Diag_FTM::FTM_DO_GSM_AUTOCAL_GetResults(std::uint16_t* piCount, std::uint16_t* piDAC, float* pfAMAM, float* pfAMPM)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_DO_GSM_AUTOCAL_GetResults-start()");
    if (piCount == nullptr || piDAC == nullptr || pfAMAM == nullptr || pfAMPM == nullptr) {
        return false;
    }
    FTM2LogMessage record;
    std::uint16_t size = 0;
    bool result = false;
    if (!FTM_LOG_WaitForNextLog(kGsmAutocalLog, &record, &size, 0)) {
        m_log.LogMessage(LOG_RET,
            "SARN_FTM_DO_GSM_AUTOCAL_GetResults-Error: FTM2 Log (LOG_FTM2_GSM_AUTOCAL) not found");
    } else {
        m_log.LogMessage(LOG_RET, "SARN_FTM_DO_GSM_AUTOCAL_GetResults-FTM2 Log (LOG_FTM2_GSM_AUTOCAL) found...");
        const std::uint8_t* data = record.data;
        // The record's size includes its log id field, so that field's width is subtracted to
        // leave the length of the data.
        const std::size_t dataSize = size - sizeof record.ftm_log_id;
        const std::uint16_t count = dataSize >= 2 ? vemo::protocol::loadU16(data) : 0;
        // A count the record cannot hold is refused.
        if (dataSize >= 2 && 2 + std::size_t{count} * 10 <= dataSize) {
            // The data hold a 16-bit count, then count 16-bit DAC values, then count 32-bit AMAM
            // words, then count 32-bit AMPM words. That is 10 bytes per entry after the count, so
            // count 5 needs 52 bytes. Each output array receives count entries.
            const std::uint8_t* dac = data + 2;
            const std::uint8_t* amam = dac + 2 * count;
            const std::uint8_t* ampm = amam + 4 * count;
            m_log.LogMessage(LOG_RET, "          Index\tDAC\tAMAM\tAMPM");
            for (std::uint16_t i = 0; i < count; ++i) {
                piDAC[i] = vemo::protocol::loadU16(dac + 2 * i);
                // The raw 32-bit word is reinterpreted bit for bit as a float, not converted from
                // an integer.
                pfAMAM[i] = std::bit_cast<float>(vemo::protocol::loadU32(amam + 4 * i));
                pfAMPM[i] = std::bit_cast<float>(vemo::protocol::loadU32(ampm + 4 * i));
                m_log.LogMessage(LOG_RET, "          %d\t%d\t%6.3f\t%6.3f", i, piDAC[i], pfAMAM[i], pfAMPM[i]);
            }
            *piCount = count;
            // *piCount is written only when the results were copied, so on failure it keeps the
            // caller's value.
            result = true;
        }
    }
    // The log is stopped on every path past the pointer check, found or not, including in builds
    // where FTM_DO_GSM_AUTOCAL did not start it.
    FTM_LOG_StopFTM_Log(kGsmAutocalLog);
    return result;
}

namespace {

// Byte offsets of the sweep record's fields.
constexpr std::size_t kChannels = 4;
// Each results table holds one row per frequency, kResultRow bytes apart (two bytes per possible
// segment). Only the first 2·s bytes of a row are filled.
constexpr std::size_t kTxAgcPdm = 36;
constexpr std::size_t kPrimaryAgc = 76;
constexpr std::size_t kDiversityAgc = 116;
constexpr std::size_t kPaRange = 156;
constexpr std::size_t kReadHdet = 196;
constexpr std::size_t kRxAction = 216;
constexpr std::size_t kPrimaryResults = 236;
constexpr std::size_t kDiversityResults = 876;
constexpr std::size_t kHdetResults = 1516;
constexpr std::size_t kResultRow = 2 * SARN_SWEEP_MAX_SEGMENTS;
// The size check ties these fixed offsets to the record's declared layout.
static_assert(sizeof(FTM_Tx_Rx_Freq_Cal_Sweep_Request_Response) == 2156);

// Copies the sweep's result from an FTM log 11 record's data into the
// caller's record; false, with the record untouched, when the counts exceed
// the record or the data is shorter than they say.
bool copySweepResult(const std::uint8_t* data, std::size_t size, unsigned char* record)
{
    if (size < 2) {
        return false;
    }
    const std::size_t n = data[0];
    const std::size_t s = data[1];
    // The data carry two count bytes, 2n bytes of channels, 9 bytes per segment for the four
    // segment lists (2+2+2+1+1+1), and 6 bytes per result cell for three tables. For n = 2 and s =
    // 3 that is 2 + 4 + 27 + 36 = 69 bytes.
    if (n > SARN_SWEEP_MAX_FREQUENCIES || s > SARN_SWEEP_MAX_SEGMENTS || size < 2 + 2 * n + 9 * s + 6 * n * s) {
        return false;
    }
    // The record's counts are replaced by the ones the log reports. Everything after this point is
    // read in data order, not record order.
    record[0] = data[0];
    record[1] = data[1];
    const std::uint8_t* from = data + 2;
    const auto take = [&](std::size_t offset, std::size_t bytes) {
        std::memcpy(record + offset, from, bytes);
        from += bytes;
    };
    // Only the 2·s bytes actually used in each row are copied, so the rest of each row keeps
    // whatever the record held before.
    const auto rows = [&](std::size_t offset) {
        for (std::size_t row = 0; row < n; ++row) {
            take(offset + row * kResultRow, 2 * s);
        }
    };
    // In the data, each AGC list is directly followed by its result table, which is why takes and
    // rows alternate here.
    take(kChannels, 2 * n);
    take(kTxAgcPdm, 2 * s);
    take(kPrimaryAgc, 2 * s);
    rows(kPrimaryResults);
    take(kDiversityAgc, 2 * s);
    rows(kDiversityResults);
    // PA range comes back as one byte per segment, while the request sends it as two.
    take(kPaRange, s);
    take(kReadHdet, s);
    rows(kHdetResults);
    take(kRxAction, s);
    return true;
}

} // namespace

bool Diag_FTM::FTM_TX_RX_FREQ_CAL_SWEEP(FTM_Tx_Rx_Freq_Cal_Sweep_Request_Response* pRecord)
{
    if (pRecord == nullptr) {
        return false;
    }
    ScopedTimer timer(m_timers);
    // The record is read and written by its byte offsets (little-endian).
    auto* bytes = reinterpret_cast<unsigned char*>(pRecord);
    // Values are read by offset from the caller's record, which holds both the request and, after
    // success, the reply.
    const auto u16 = [bytes](std::size_t offset) { return static_cast<int>(vemo::protocol::loadU16(bytes + offset)); };
    const int n = bytes[0];
    const int s = bytes[1];
    m_log.LogMessage(LOG_FN, "SARN_FTM_TX_RX_FREQ_CAL_SWEEP(  iNumFreq = %d, iNumSteps = %d)", n, s);
    bool result = false;
    if (n > SARN_SWEEP_MAX_FREQUENCIES) {
        m_log.LogMessage(LOG_RET, "SARN_FTM_TX_RX_FREQ_CAL_SWEEP() -- Invalid number of frequencies");
    } else if (s > SARN_SWEEP_MAX_SEGMENTS) {
        m_log.LogMessage(LOG_RET, "SARN_FTM_TX_RX_FREQ_CAL_SWEEP() -- Invalid number of segments ");
    } else if (FTM_LOG_StartFTM_Log(kFreqSweepLog)) {
        // The header counts 9 bytes per segment, the data carry 10.
        FormatRF_CommonHeader(kFreqSweepCommand, static_cast<std::uint16_t>(4 + 2 * n + 9 * s), kFreqSweepHeaderC);
        // The tables are formatted only when return lines are wanted, which avoids looping over n
        // and s otherwise.
        if (m_log.WantsLine(LOG_RET)) {
            m_log.LogMessage(LOG_RET, "Index\tChannel");
            m_log.LogMessage(LOG_RET, "-----\t-------");
            for (int i = 0; i < n; ++i) {
                m_log.LogMessage(LOG_RET, "%d\t%d", i, u16(kChannels + 2 * i));
            }
            m_log.LogMessage(LOG_RET, "Segment\tTx AGC PDM\tPri AGC\tDiv AGC\tPA Range\tRead HDET\tRX Action");
            m_log.LogMessage(LOG_RET, "-------\t----------\t-------\t-------\t--------\t---------\t---------");
            for (int i = 0; i < s; ++i) {
                m_log.LogMessage(LOG_RET, "%d      \t%d       \t%d      \t%d      \t%d       \t%d        \t        %d",
                    i, u16(kTxAgcPdm + 2 * i), u16(kPrimaryAgc + 2 * i), u16(kDiversityAgc + 2 * i),
                    u16(kPaRange + 2 * i), bytes[kReadHdet + i], bytes[kRxAction + i]);
            }
        }
        // The request begins with the record's first four bytes (the two counts and the two bytes
        // after them), followed by the n channels.
        m_packet.AppendBytes(bytes, 4 + 2 * static_cast<std::size_t>(n));
        // Each of these lists is sent as 2·s bytes, followed by one byte per segment for read HDET
        // and RX action, which is 10 bytes per segment in all.
        for (const std::size_t values : {kTxAgcPdm, kPrimaryAgc, kDiversityAgc, kPaRange}) {
            m_packet.AppendBytes(bytes + values, 2 * static_cast<std::size_t>(s));
        }
        m_packet.AppendBytes(bytes + kReadHdet, static_cast<std::size_t>(s));
        m_packet.AppendBytes(bytes + kRxAction, static_cast<std::size_t>(s));
        m_log.LogMessage(LOG_RET, "Sending CDMA Tx Rx Frequency Sweep command...");
        std::uint16_t status = 0;
        FTM2LogMessage record;
        std::uint16_t size = 0;
        // The reply's status must read as 0 before the log is awaited, and the wait uses the
        // sweep's own entry in m_aTimeOuts.
        if (Send() && m_packet.Read16(status) && status == 0
            && FTM_LOG_WaitForNextLog(kFreqSweepLog, &record, &size, m_aTimeOuts[kSweepTimeOutId])) {
            // On success, the caller's record is overwritten from the log data. On failure,
            // copySweepResult leaves it untouched.
            result = copySweepResult(record.data, size - sizeof record.ftm_log_id, bytes);
        }
        if (result && m_log.WantsLine(LOG_RET)) {
            const struct {
                const char* title;
                std::size_t offset;
            } tables[] = {{"Primary Rx Results:", kPrimaryResults}, {"Diversity Rx Results:", kDiversityResults},
                {"HDET Results:", kHdetResults}};
            for (const auto& table : tables) {
                m_log.LogMessage(LOG_RET, "%s", table.title);
                // The frequency count is taken from the record after the copy, so it is the count
                // the log reported.
                for (int i = 0; i < bytes[0]; ++i) {
                    const std::size_t row = table.offset + kResultRow * static_cast<std::size_t>(i);
                    m_log.LogMessage(LOG_RET, "%d\t%d\t%d\t%d\t%d\t%d", i, u16(row), u16(row + 2), u16(row + 4),
                        u16(row + 6), u16(row + 8));
                }
                m_log.LogMessage(LOG_RET, "----------------------");
            }
        }
        // The log is stopped whenever it was started, whether the sweep succeeded or not.
        FTM_LOG_StopFTM_Log(kFreqSweepLog);
    }
    const std::uint32_t elapsed = timer.elapsed();
    // A zero elapsed time is not logged at all.
    if (elapsed != 0) {
        m_log.LogMessage(LOG_RET, "%s%d", "FTM_TX_RX_FREQ_CAL_SWEEP total execution time:", static_cast<int>(elapsed));
    }
    return result;
}
