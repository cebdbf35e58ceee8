// Factory-test RF commands: the plain FTM header, a 16-bit command id, the
// fields, one factory-test exchange.
#include "client/core/Diag_FTM.h"

namespace {

constexpr std::uint16_t kSetPdm = 0;
constexpr std::uint16_t kSetTxOn = 2;

} // namespace

bool Diag_FTM::FTM_SET_PDM(std::uint16_t iPDMtype, std::uint16_t iPDMvalue)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_SET_PDM(iPDMtype=%d, iPDMvalue=%d)", iPDMtype, iPDMvalue);
    FormatFTMHeader();
    m_packet.Append16(kSetPdm);
    m_packet.Append16(iPDMtype);
    m_packet.Append16(iPDMvalue);
    return SendFtmCmd();
}

bool Diag_FTM::FTM_SET_TX_ON()
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_SET_TX_ON()");
    FormatFTMHeader();
    m_packet.Append16(kSetTxOn);
    return SendFtmCmd();
}
