// The CDMA2000 and EVDO non-signalling tests: start and stop (log codes,
// factory-test AGC logs, the listener's statistics), the requests that wait
// for the phone's searcher state while a test runs, and the polls of the
// error rates. The requests themselves are the rows of ftm_ns_requests.def;
// the statistics are the listener's (CSarnEventListener_NsStatistics.cpp).
// Waits and polls sleep on the listener's update signal until their
// deadline; nothing polls on a timer.
#include "client/core/Diag_FTM.h"
#include "client/core/ns_event_names.h"

namespace {

// Every code added through DIAG_AddExtendedLogCodes here must carry this equipment in its top four
// bits, or the add fails.
constexpr std::uint8_t kLogEquipment = 1;
using Listener = CSarnEventListener;
// Added in one call, so a single code of another equipment would keep all three from being added.
constexpr std::uint16_t kCdma2000LogCodes[] = {Listener::kCdma2000FingerLogCode2, 4297, Listener::kCdma2000RdaLogCode};
// Started and stopped through the factory-test log calls, not through the extended log mask.
constexpr std::uint16_t kCdma2000AgcLogs[] = {Listener::kCdma2000AgcC0, Listener::kCdma2000AgcC1};
constexpr std::uint16_t kEvdoAgcLogs[] = {Listener::kEvdoAgcC0, Listener::kEvdoAgcC1};
// The order the CDMA2000 start switches its statistics on.
constexpr int kCdma2000StatisticsOrder[] = {4, 1, 2, 0, 3};

// The EVDO waits know the events up to the packet-error update; the C2I
// update is not one a caller can wait for.
constexpr int kEvdoWaitableEvents = FTM_EVDO_NS_Event_C2I_Update;

} // namespace

// Indices outside the event count are refused without waiting. Each check reads a fresh status
// copy from the listener, and the wait is satisfied once that event's flag is 1.
bool Diag_FTM::WaitForCDMA2000_NS_Update(int eEvent)
{
    if (eEvent < 0 || eEvent >= FTM_CDMA2000_NS_Event_Count) {
        return false;
    }
    return timedWait("CDMA2000", "NS", kCdma2000NsEventNames[eEvent], [&] {
        return awaitRecord(true, [&] {
            FTM_CDMA2000_NS_Status_Struct status;
            m_listener.FTM_CDMA2000_NS_GetStatus(&status);
            return status.bEventReceived[eEvent] == 1;
        });
    });
}

// The upper bound is the C2I update's index, so it and every later index are refused.
bool Diag_FTM::WaitForEVDO_NS_Update(int eEvent)
{
    if (eEvent < 0 || eEvent >= kEvdoWaitableEvents) {
        return false;
    }
    return timedWait("EVDO", "NS", kEvdoNsEventNames[eEvent], [&] {
        return awaitRecord(true, [&] {
            FTM_EVDO_NS_Status_Struct status;
            m_listener.FTM_EVDO_NS_GetStatus(&status);
            return status.bEventReceived[eEvent] == 1;
        });
    });
}

// Whether to wait depends on the matching test flag, set by the start call and cleared by the stop
// call. Without a wait, the send's result is returned. An EVDO request whose send fails returns
// false at once. A CDMA2000 request still waits, and the wait's result alone is returned.
bool Diag_FTM::nsRequest(bool evdo, int eEvent, const std::function<bool()>& send)
{
    const bool waits = waitsForNs(evdo ? m_bEvdoNsTest : m_bCdma2000NsTest);
    if (waits) {
        // The phone reports its searcher state in every finger log: a state
        // it still holds is seen again at once, while one it held for an
        // earlier request (an acquisition before a release) no longer
        // answers for this one.
        m_listener.ForgetConfirmation(evdo ? CSarnEventListener::StatusRecord::Evdo
                                           : CSarnEventListener::StatusRecord::Cdma2000,
            static_cast<unsigned>(eEvent));
    }
    // Sent only after the old confirmation is forgotten, so an answer to this request cannot be
    // erased by that step.
    const bool sent = send();
    if (!waits || (evdo && !sent)) {
        return sent;
    }
    return evdo ? WaitForEVDO_NS_Update(eEvent) : WaitForCDMA2000_NS_Update(eEvent);
}

bool Diag_FTM::FTM_CDMA2000_PILOT_ACQ(std::uint32_t iBand_Class, std::uint32_t iCDMA_Freq, std::uint32_t iAcq_Mode)
{
    if (m_build == SarnBuild::Frontends) {
        // The older build knows band classes 0 and 1 only and waits for
        // nothing after the request.
        return iBand_Class <= 1 && sendCdma2000PilotAcq(iBand_Class, iCDMA_Freq, iAcq_Mode);
    }
    // In other builds, the request waits for the pilot acquisition event while a CDMA2000 test
    // runs.
    return nsRequest(false, FTM_CDMA2000_NS_Event_PilotAcq,
        [&] { return sendCdma2000PilotAcq(iBand_Class, iCDMA_Freq, iAcq_Mode); });
}

// Waits for the sync event while a CDMA2000 test runs.
bool Diag_FTM::FTM_CDMA2000_DEMOD_SYNC()
{
    return nsRequest(false, FTM_CDMA2000_NS_Event_RecSync, [&] { return sendCdma2000DemodSync(); });
}

bool Diag_FTM::FTM_CDMA2000_DEMOD_FCH(std::uint32_t iRadio_Cfg, std::uint32_t iWalsh, std::uint32_t iQOF_Mask_ID,
    std::uint32_t iBypass_LC, std::uint32_t iFrame_Offset, std::uint32_t iSubChan_Gain, std::uint32_t iFFPC_Enable,
    std::uint32_t iFPC_Mode, std::uint32_t iInit_Setpt, std::uint32_t iOLC_Params_Target_FER,
    std::uint32_t iOLC_Params_Min_Setpt, std::uint32_t iOLC_Params_Max_Setpt)
{
    // Waits for the traffic event while a CDMA2000 test runs.
    return nsRequest(false, FTM_CDMA2000_NS_Event_Traffic, [&] {
        return sendCdma2000DemodFch(iRadio_Cfg, iWalsh, iQOF_Mask_ID, iBypass_LC, iFrame_Offset, iSubChan_Gain,
            iFFPC_Enable, iFPC_Mode, iInit_Setpt, iOLC_Params_Target_FER, iOLC_Params_Min_Setpt, iOLC_Params_Max_Setpt);
    });
}

bool Diag_FTM::FTM_EVDO_PILOT_ACQ(std::uint32_t iBand_Class, std::uint32_t iCDMA_Freq, std::uint32_t iACQ_Mode,
    std::uint32_t iDiversity_Mode)
{
    // The EVDO pilot acquisition is confirmed by the synchronization event, not by an acquisition
    // event.
    return nsRequest(true, FTM_EVDO_NS_Event_Synchronization,
        [&] { return sendEvdoPilotAcq(iBand_Class, iCDMA_Freq, iACQ_Mode, iDiversity_Mode); });
}

bool Diag_FTM::FTM_EVDO_SYS_TIME_ACQ()
{
    // Confirmed by the idle event.
    return nsRequest(true, FTM_EVDO_NS_Event_Idle, [&] { return sendEvdoSysTimeAcq(); });
}

bool Diag_FTM::FTM_EVDO_MOD_TRA(std::uint32_t iACK_Gain, std::uint32_t iDataoffset_Nom, std::uint32_t iDataoffset_9K6,
    std::uint32_t iDataoffset_19K2, std::uint32_t iDataoffset_38K4, std::uint32_t iDataoffset_76K8,
    std::uint32_t iDataoffset_153K6, std::uint32_t iDRC_Value, std::uint32_t iDRC_Cover, std::uint32_t iDRC_Gain,
    std::uint32_t iDRC_Length, std::uint32_t iDRC_Gating, std::uint32_t iFrame_Offset, std::uint32_t iPRC_Enable,
    std::uint32_t iRPC_Step, std::uint32_t iRRI, std::uint32_t iRTCLC_Mask_I_Hi, std::uint32_t iRTCLC_Mask_I_Lo,
    std::uint32_t iRTCLC_Mask_Q_Hi, std::uint32_t iRTCLC_Mask_Q_Lo, std::uint32_t iRTC_Txpattern,
    std::uint32_t iRTC_Txduty_Cycle)
{
    return nsRequest(true, FTM_EVDO_NS_Event_Traffic, [&] {
        return sendEvdoModTra(iACK_Gain, iDataoffset_Nom, iDataoffset_9K6, iDataoffset_19K2, iDataoffset_38K4,
            iDataoffset_76K8, iDataoffset_153K6, iDRC_Value, iDRC_Cover, iDRC_Gain, iDRC_Length, iDRC_Gating,
            iFrame_Offset, iPRC_Enable, iRPC_Step, iRRI, iRTCLC_Mask_I_Hi, iRTCLC_Mask_I_Lo, iRTCLC_Mask_Q_Hi,
            iRTCLC_Mask_Q_Lo, iRTC_Txpattern, iRTC_Txduty_Cycle);
    });
}

// All three requests always run, even after an earlier failure. Acquisition mode is 0, the other
// FCH fields are 0, and the result is true only when all three succeed.
bool Diag_FTM::FTM_CDMA2000_AcquireSyncAndDemodFCH(std::uint32_t iBand_Class, std::uint32_t iCDMA_Freq,
    std::uint32_t iRadio_Cfg, std::uint32_t iWalsh, std::uint32_t iSubChan_Gain)
{
    const bool acquired = FTM_CDMA2000_PILOT_ACQ(iBand_Class, iCDMA_Freq, 0);
    const bool synchronised = FTM_CDMA2000_DEMOD_SYNC();
    const bool demodulated = FTM_CDMA2000_DEMOD_FCH(iRadio_Cfg, iWalsh, 0, 0, 0, iSubChan_Gain, 0, 0, 0, 0, 0, 0);
    return acquired && synchronised && demodulated;
}

// The flag is set first, so the requests that follow will wait. Each step runs even after an
// earlier one fails, because every step is evaluated before "&& result".
bool Diag_FTM::FTM_CDMA2000_NS_Start(int eDynamicRangeType, double dTxOffset)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CDMA2000_NS_Start");
    m_bCdma2000NsTest = true;
    m_listener.FTM_CDMA2000_NS_SetDynamicRangeParams(eDynamicRangeType, dTxOffset);
    bool result = DIAG_AddExtendedLogCodes(kLogEquipment, kCdma2000LogCodes, std::size(kCdma2000LogCodes));
    for (const std::uint16_t log : kCdma2000AgcLogs) {
        result = FTM_LOG_StartFTM_Log(log) && result;
    }
    // The status is cleared before statistics are switched on, skipping the first RDA log.
    result = FTM_CDMA2000_NS_ClearStatus(true) && result;
    for (const int type : kCdma2000StatisticsOrder) {
        result = FTM_CDMA2000_NS_SetStatisticsState(type, true) && result;
    }
    return result;
}

// Clears every code of equipment 1, not only those the start added. The running flag is cleared
// even when a step fails.
bool Diag_FTM::stopNsTest(const char* entryLine, std::span<const std::uint16_t> agcLogs, bool& running)
{
    m_log.LogMessage(LOG_FN, "%s", entryLine);
    bool result = DIAG_ClearAllLogCodes(kLogEquipment);
    for (const std::uint16_t log : agcLogs) {
        result = FTM_LOG_StopFTM_Log(log) && result;
    }
    running = false;
    return result;
}

bool Diag_FTM::FTM_CDMA2000_NS_Stop()
{
    return stopNsTest("SARN_FTM_CDMA2000_NS_Stop", kCdma2000AgcLogs, m_bCdma2000NsTest);
}

bool Diag_FTM::FTM_CDMA2000_NS_SetStatisticsState(int eLogType, bool bEnableLog)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CDMA2000_NS_SetStatisticsState( eLogType = %d, bEnableLog = %d)", eLogType,
        bEnableLog ? 1 : 0);
    return m_listener.FTM_CDMA2000_NS_SetStatisticsState(eLogType, bEnableLog);
}

bool Diag_FTM::FTM_CDMA2000_NS_ClearStatus(bool bSkipFirstRdaLog)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CDMA2000_NS_ClearStatus()");
    return m_listener.FTM_CDMA2000_NS_ClearStatus(bSkipFirstRdaLog);
}

bool Diag_FTM::FTM_CDMA2000_NS_GetStatus(FTM_CDMA2000_NS_Status_Struct* pStatus)
{
    return m_listener.FTM_CDMA2000_NS_GetStatus(pStatus);
}

// Both settings are tried even when the first is refused; either refusal makes the result false.
bool Diag_FTM::FTM_CDMA2000_NS_SetSER_RCandRS(int eRadioConfiguration, int eDataRate)
{
    m_log.LogMessage(LOG_FN,
        "SARN_Diag_FTM::FTM_CDMA2000_NS_SetSER_RCandRS( eCurrentCDMA2000_RC = %d, eCurrentCDMA2000_DataRate = %d)",
        eRadioConfiguration, eDataRate);
    bool result = true;
    if (!m_listener.Set_CurrentCDMA2000_SetRadioConfiguration(eRadioConfiguration)) {
        m_log.LogMessage(LOG_RET, "SARN_Diag_FTM::FTM_CDMA2000_NS_SetSER_RCandRS() -- invalid radio configuration");
        result = false;
    }
    if (!m_listener.Set_CurrentCDMA2000_SetDataRate(eDataRate)) {
        m_log.LogMessage(LOG_RET, "SARN_Diag_FTM::FTM_CDMA2000_NS_SetSER_RCandRS() -- invalid rate set");
        result = false;
    }
    return result;
}

// All six outputs are required. Each check rewrites them from the fresh FCH totals, so they hold
// the last reading taken.
bool Diag_FTM::FTM_CDMA2000_NS_Get_FCH_SER_FER(std::uint32_t iMinSymbols, std::uint32_t iMinFrames,
    std::uint32_t* piSymbols, std::uint32_t* piSymbolErrors, std::uint32_t* piFrames, std::uint32_t* piFrameErrors,
    double* pdSER, double* pdFER, std::uint32_t iTimeOut_ms)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CDMA2000_NS_Get_FCH_SER_FER()");
    if (piSymbols == nullptr || piSymbolErrors == nullptr || piFrames == nullptr || piFrameErrors == nullptr
        || pdSER == nullptr || pdFER == nullptr) {
        return false;
    }
    return pollRecord(iTimeOut_ms, [&] {
        FTM_CDMA2000_NS_Status_Struct status;
        m_listener.FTM_CDMA2000_NS_GetStatus(&status);
        const FTM_CDMA2000_SER_Statistics& total = status.FCH_Total;
        *piSymbols = static_cast<std::uint32_t>(total.iTotalSymbols);
        *piSymbolErrors = static_cast<std::uint32_t>(total.iSymbolErrors);
        *piFrames = static_cast<std::uint32_t>(total.iTotalFrames);
        *piFrameErrors = static_cast<std::uint32_t>(total.iFrameErrors);
        *pdSER = total.dSER;
        *pdFER = total.dFER;
        // The counts must exceed the minimums: iMinSymbols 1000 with exactly 1000 symbols does not
        // finish, unless frames already exceed iMinFrames.
        return (iMinSymbols == 0 && iMinFrames == 0) || *piSymbols > iMinSymbols || *piFrames > iMinFrames;
    });
}

bool Diag_FTM::FTM_EVDO_NS_Start(int eDynamicRangeType, double dTxOffset)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_EVDO_NS_Start");
    m_bEvdoNsTest = true;
    m_listener.FTM_EVDO_NS_SetDynamicRangeParams(eDynamicRangeType, dTxOffset);
    // Two separate add calls, each reading and setting the mask and switching logging on; the
    // second runs even if the first fails.
    bool result = DIAG_AddExtendedLogCodes(kLogEquipment, &Listener::kEvdoFingerLogCode, 1);
    result = DIAG_AddExtendedLogCodes(kLogEquipment, &Listener::kEvdoPerLogCode, 1) && result;
    for (const std::uint16_t log : kEvdoAgcLogs) {
        result = FTM_LOG_StartFTM_Log(log) && result;
    }
    result = FTM_EVDO_NS_ClearStatus() && result;
    // Every statistics type from 0 up to the count is switched on, in index order.
    for (int type = 0; type < FTM_EVDO_NS_Log_Count; ++type) {
        result = FTM_EVDO_NS_SetStatisticsState(type, true) && result;
    }
    return result;
}

bool Diag_FTM::FTM_EVDO_NS_Stop()
{
    return stopNsTest("SARN_FTM_EVDO_NS_Stop", kEvdoAgcLogs, m_bEvdoNsTest);
}

bool Diag_FTM::FTM_EVDO_NS_SetStatisticsState(int eLogType, bool bEnableLog)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_EVDO_NS_SetStatisticsState( eLogType = %d, bEnableLog = %d)", eLogType,
        bEnableLog ? 1 : 0);
    return m_listener.FTM_EVDO_NS_SetStatisticsState(eLogType, bEnableLog);
}

bool Diag_FTM::FTM_EVDO_NS_ClearStatus()
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_EVDO_NS_ClearStatus()");
    return m_listener.FTM_EVDO_NS_ClearStatus();
}

bool Diag_FTM::FTM_EVDO_NS_GetStatus(FTM_EVDO_NS_Status_Struct* pStatus)
{
    return m_listener.FTM_EVDO_NS_GetStatus(pStatus);
}

// The outputs hold the last reading. Zero minimum packets accepts the first reading; otherwise the
// count must be strictly greater, so 500 packets do not satisfy a minimum of 500.
bool Diag_FTM::FTM_EVDO_NS_GetPER(std::uint32_t iMinPackets, std::uint32_t* piPackets, double* pdPER,
    std::uint32_t iTimeOut_ms)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_EVDO_NS_GetPER()");
    if (piPackets == nullptr || pdPER == nullptr) {
        return false;
    }
    return pollRecord(iTimeOut_ms, [&] {
        FTM_EVDO_NS_Status_Struct status;
        m_listener.FTM_EVDO_NS_GetStatus(&status);
        *piPackets = status.iPER_PacketCount;
        *pdPER = status.dPER;
        return iMinPackets == 0 || *piPackets > iMinPackets;
    });
}
