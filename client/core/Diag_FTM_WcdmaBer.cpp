// The WCDMA bit-error-rate and HSDPA block-error-rate sessions: the steps of
// ftm_ber_requests.def chained with waits for the phone's confirming log
// (factory-test log 4102) as Diag_FTM_GsmBer.cpp does for GSM; the WCDMA AGC
// log (factory-test log 4100) and the secondary receive chain.
#include <algorithm>
#include <cstring>

#include "client/core/Diag_FTM.h"
#include "client/core/ber_step.h"
#include "platform/tick.h"

namespace {

// kWcdmaBerLog carries the session's confirmations; kWcdmaAgcLog is the log the AGC start, stop
// and wait methods switch and read.
constexpr std::uint16_t kWcdmaBerLog = CSarnEventListener::kWcdmaBerLogId;
constexpr std::uint16_t kWcdmaAgcLog = CSarnEventListener::kWcdmaAgcLogId;
// The two modes FTM_SET_WCDMA_SECONDARY_CHAIN sets around its command: the first before sending,
// the second afterwards and only when enabling.
constexpr FTM_Mode_Id_Enum kSecondaryChainMode = static_cast<FTM_Mode_Id_Enum>(21);
constexpr FTM_Mode_Id_Enum kFirstMode = static_cast<FTM_Mode_Id_Enum>(1);

// The HSDPA waits' names for the sub-logs 64 to 66.
constexpr const char* kHsdpaWaitNames[3] = {
    "LOG_FTM2_HSDPA_HS_CHANNEL_START_IND",
    "LOG_FTM2_HSDPA_HS_CHANNEL_STOP_IND",
    "LOG_FTM2_HSDPA_HS_CHANNEL_RECFG_IND",
};

// Memory partitions of the HSDPA test sets: HARQ processes and the
// partition sizes (the rest zero).
struct Hset {
    // Passed on as the HARQ process count of FTM_HSDPA_BLER_Configure_HS_DSCH.
    std::uint8_t processes;
    // How many of the eight partition bytes receive `size`, counted from the first.
    std::uint8_t partitions;
    std::uint8_t size;
};

// Maps a test-set number to its partition layout; e.g. HSET 3 gives 3 processes and partition
// bytes {11, 11, 11, 0, 0, 0, 0, 0}.
Hset hsetOf(std::uint8_t hset)
{
    switch (hset) {
    case 1:
    case 2: return {2, 2, 11};
    case 3:
    case 4:
    case 8: return {3, 3, 11};
    case 5:
    case 6: return {6, 6, 11};
    case 7: return {2, 2, 8};
    case 255: return {6, 6, 21};
    // Any other number passes through unchanged as the process count, with every partition byte
    // left zero.
    default: return {hset, 0, 0};
    }
}

} // namespace

using vemo::client::passFail;

bool Diag_FTM::WaitForHSDPA_BER_Update(log_FTM2_HSDPA_BER_log_id_enum eLogId)
{
    const unsigned id = static_cast<unsigned>(eLogId);
    // Only the indications from start to reconfigure have a name and a received flag here; any
    // other id returns false without waiting or logging.
    if (id < FTM_LOG_HSDPA_HS_CHANNEL_START_IND || id > FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND) {
        return false;
    }
    // The index into kHsdpaWaitNames and bMessageReceived; e.g. the stop indication gives entry 1.
    const unsigned entry = id - FTM_LOG_HSDPA_HS_CHANNEL_START_IND;
    const vemo::platform::Stopwatch watch;
    m_log.LogMessage(LOG_RET, " Starting wait for HSDPA BER message %s...", kHsdpaWaitNames[entry]);
    HSDPA_BER_State state{};
    // The predicate rereads the listener's HSDPA record each time it is called, and `state` is
    // captured by reference, so the line below shows the last record read, whether or not the flag
    // arrived.
    const bool result = awaitRecord(true, [&] {
        m_listener.FTM_HSDPA_BER_GetStatus(&state);
        return state.bMessageReceived[entry] == 1;
    });
    // The status bytes the phone sent with the indication go to the log;
    // their success value is the phone's.
    m_log.LogMessage(LOG_RET,
        " Wait for HSDPA BER message %s took %d ms, status = %d (start %d, stop %d, reconfigure %d)",
        kHsdpaWaitNames[entry], static_cast<int>(watch.elapsed().count()), result ? 1 : 0, state.iStartStatus,
        state.iStopStatus, state.iReconfigureStatus);
    // The value returned is whatever berWaitLine gives for the wait's outcome.
    return berWaitLine("WaitForHSDPA_BER_Update", kHsdpaWaitNames[entry], result);
}

bool Diag_FTM::forgetConfirmation(log_FTM2_WCDMA_BER_log_id_enum eLogId)
{
    // WCDMA log ids index the listener's record directly.
    m_listener.ForgetConfirmation(CSarnEventListener::StatusRecord::Wcdma, static_cast<unsigned>(eLogId));
    return true;
}

bool Diag_FTM::forgetConfirmation(log_FTM2_HSDPA_BER_log_id_enum eLogId)
{
    // HSDPA ids are shifted to start at 0, the same entry index WaitForHSDPA_BER_Update uses; e.g.
    // the reconfigure indication becomes 2.
    m_listener.ForgetConfirmation(CSarnEventListener::StatusRecord::Hsdpa,
        static_cast<unsigned>(eLogId) - FTM_LOG_HSDPA_HS_CHANNEL_START_IND);
    return true;
}

bool Diag_FTM::FTM_WCDMA_BER_ClearStatus()
{
    return m_listener.FTM_WCDMA_BER_ClearStatus();
}

bool Diag_FTM::FTM_WCDMA_BER_GetStatus(WCDMA_BER_State* pState)
{
    return m_listener.FTM_WCDMA_BER_GetStatus(pState);
}

bool Diag_FTM::FTM_WCDMA_BER_GetEventStatus(log_FTM2_WCDMA_BER_log_id_enum eLogId)
{
    const unsigned id = static_cast<unsigned>(eLogId);
    WCDMA_BER_State state{};
    // True only for an id below 8 whose received flag is 1 in a status the listener delivered; an
    // out-of-range id is never read from the record.
    return id < 8 && m_listener.FTM_WCDMA_BER_GetStatus(&state) && state.bMessageReceived[id] == 1;
}

bool Diag_FTM::FTM_WCDMA_BER_StartSession(std::uint32_t iTimeOut_ms)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_WCDMA_BER_StartSession");
    // The front ends' build leaves the AGC log on, switches its log on
    // itself and takes a time-out of 0 as 1000 ms.
    const bool frontends = m_build == SarnBuild::Frontends;
    if (!frontends) {
        FTM_WCDMA_AGC_Stop_Log();
    }
    bool result = FTM_WCDMA_BER_ClearStatus();
    // In the main build a time-out of 0 leaves the stored radio-status time-out as it was; any
    // nonzero value replaces it in either build.
    if (iTimeOut_ms != 0 || frontends) {
        m_aTimeOuts[BREK_TIMEOUT_RADIO_STATUS] = iTimeOut_ms != 0 ? iTimeOut_ms : kFrontendsSessionTimeOut;
    }
    if (frontends) {
        startFrontendsFtmLog(kWcdmaBerLog, kFrontendsFtmLogPeriod);
    } else {
        FTM_LOG_StartFTM_Log(kWcdmaBerLog);
    }
    // One status byte for both stops: a WCDMA stop that is not sent shows
    // the status the GSM stop left.
    std::uint8_t status = 1;
    // An open GSM session is stopped first and its outcome becomes the result; a refused GSM stop
    // ends the start here unless a WCDMA stop follows and succeeds.
    if (m_bGsmBerSession) {
        result = FTM_GSM_STOP_GSM_MODE_REQ(&status);
        berStep("FTM_GSM_STOP_GSM_MODE_REQ", result, status);
    }
    // An open WCDMA session is stopped before the new start; with neither session open, the result
    // is still the outcome of clearing the status.
    if (m_bWcdmaBerSession) {
        result = FTM_WCDMA_STOP_MODE_REQ(&status);
        berStep("FTM_WCDMA_STOP_MODE_REQ", result, status);
    }
    if (result) {
        result = BER_STARTED(LOG_FTM2_WCDMA_START_MODE_CNF, BER_STEP(FTM_WCDMA_START_MODE_REQ),
            LOG_FTM2_WCDMA_STOP_MODE_CNF, BER_STEP(FTM_WCDMA_STOP_MODE_REQ));
    }
    if (result) {
        // The idle-mode request must be confirmed too before the session counts as started.
        result = BER_CONFIRMED(LOG_FTM2_WCDMA_START_IDLE_MODE_REQ, BER_STEP(FTM_WCDMA_START_IDLE_MODE_REQ));
    }
    // The flag records the whole chain's outcome: after a failed start, later steps such as
    // AcquirePilot are refused.
    m_bWcdmaBerSession = result;
    return result;
}

bool Diag_FTM::FTM_WCDMA_BER_AcquirePilot(std::uint16_t iChannel)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_WCDMA_BER_AcquirePilot");
    // The status is cleared even when the call is refused below.
    FTM_WCDMA_BER_ClearStatus();
    if (!m_bWcdmaBerSession) {
        return berRefused("FTM_WCDMA_BER_AcquirePilot");
    }
    // The idle-mode request is sent again before acquiring; the acquire runs only if it was
    // confirmed, and iChannel is its third value.
    return BER_CONFIRMED(LOG_FTM2_WCDMA_START_IDLE_MODE_REQ, BER_STEP(FTM_WCDMA_START_IDLE_MODE_REQ))
        && BER_CONFIRMED(LOG_FTM2_WCDMA_ACQUIRE_CNF, BER_STEP(FTM_WCDMA_ACQUIRE_REQ, 0, 1, iChannel, 0, 0));
}

bool Diag_FTM::FTM_WCDMA_BER_SetupRMC_DCH(std::uint8_t iRMC_Type, std::uint8_t iUL_MaxTxPwr,
    std::uint32_t iUL_DPCH_ScrCode, std::uint8_t iUL_PCA, std::uint8_t iUL_TPC_StepSize,
    std::uint16_t iDL_PriCPICH_Scr_Code, std::uint16_t iDL_ChanCode)
{
    // Unlike the other entry points this one logs no name; FTM_WCDMA_BER_SetupDefaultRMC_DCH logs
    // its own before calling.
    if (!m_bWcdmaBerSession) {
        return berRefused("FTM_WCDMA_BER_SetupRMC_DCH");
    }
    // Both confirmations of the set-up are forgotten before it goes out: a
    // second set-up would otherwise pass on the first one's.
    return forgetConfirmation(LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND)
        && BER_CONFIRMED(LOG_FTM2_WCDMA_CPHY_SETUP_CNF,
            BER_STEP(FTM_WCDMA_RMC_DCH_SETUP_REQ, iRMC_Type, iUL_MaxTxPwr, iUL_DPCH_ScrCode, iUL_PCA, iUL_TPC_StepSize,
                iDL_PriCPICH_Scr_Code, iDL_ChanCode))
        && WaitForWCDMA_BER_Update(LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND);
}

bool Diag_FTM::FTM_WCDMA_BER_SetupDefaultRMC_DCH()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_WCDMA_BER_SetupDefaultRMC_DCH");
    // Fills the seven set-up values in order: RMC type 0, uplink maximum power 24, scrambling code
    // 0, PCA 0, TPC step 0, primary CPICH code 0, channel code 3.
    return FTM_WCDMA_BER_SetupRMC_DCH(0, 24, 0, 0, 0, 0, 3);
}

// Shared body of both handover variants: `setup` sends the set-up request as a plain step, then
// its confirmation and the physical-channel indication are awaited in that order, each wait
// running only if everything before it succeeded.
bool Diag_FTM::wcdmaHandover(const char* operation, const std::function<bool()>& setup)
{
    m_log.LogMessage(LOG_FN, "    SARN_%s", operation);
    FTM_WCDMA_BER_ClearStatus();
    if (!m_bWcdmaBerSession) {
        return berRefused(operation);
    }
    FTM_WCDMA_BER_ClearStatus();
    return setup() && WaitForWCDMA_BER_Update(LOG_FTM2_WCDMA_CPHY_SETUP_CNF)
        && WaitForWCDMA_BER_Update(LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND);
}

bool Diag_FTM::FTM_WCDMA_BER_Handover(std::uint8_t iRMC_Type, std::uint8_t iUL_MaxTxPwr, std::uint32_t iUL_DPCH_ScrCode,
    std::uint8_t iUL_PCA, std::uint8_t iUL_TPC_StepSize, std::uint16_t iDL_PriCPICH_Scr_Code,
    std::uint16_t iDL_ChanCode, std::uint8_t iValue8, std::uint8_t iValue9, std::uint16_t iValue10)
{
    // The lambda captures the arguments by reference; it runs inside wcdmaHandover before this
    // call returns, so the references stay valid.
    return wcdmaHandover("FTM_WCDMA_BER_Handover", [&] {
        return BER_STEP(FTM_WCDMA_RMC_DCH_SETUP_REQ_V2, iRMC_Type, iUL_MaxTxPwr, iUL_DPCH_ScrCode, iUL_PCA,
            iUL_TPC_StepSize, iDL_PriCPICH_Scr_Code, iDL_ChanCode, iValue8, iValue9, iValue10);
    });
}

bool Diag_FTM::FTM_WCDMA_BER_Handover_V2B(std::uint8_t iRMC_Type, std::uint8_t iUL_MaxTxPwr,
    std::uint32_t iUL_DPCH_ScrCode, std::uint8_t iUL_PCA, std::uint8_t iUL_TPC_StepSize,
    std::uint16_t iDL_PriCPICH_Scr_Code, std::uint16_t iDL_ChanCode, std::uint8_t iValue8, std::uint8_t iValue9,
    std::uint16_t iValue10, std::uint8_t iValue11, std::uint8_t iValue12, std::uint8_t iValue13, std::uint8_t iValue14,
    std::uint8_t iValue15, std::uint16_t iValue16)
{
    return wcdmaHandover("FTM_WCDMA_BER_Handover_V2B", [&] {
        return BER_STEP(FTM_WCDMA_RMC_DCH_SETUP_REQ_V2B, iRMC_Type, iUL_MaxTxPwr, iUL_DPCH_ScrCode, iUL_PCA,
            iUL_TPC_StepSize, iDL_PriCPICH_Scr_Code, iDL_ChanCode, iValue8, iValue9, iValue10, iValue11, iValue12,
            iValue13, iValue14, iValue15, iValue16);
    });
}

bool Diag_FTM::FTM_WCDMA_BER_StopSession()
{
    // The stop's progress line goes to the function category, not the return category the other
    // steps use.
    const bool result = BER_CONFIRMED(LOG_FTM2_WCDMA_STOP_MODE_CNF, BER_STEP_IN(LOG_FN, FTM_WCDMA_STOP_MODE_REQ));
    // Phone logging is switched off and on again; neither call's result is checked, and the line
    // below reports the stop's outcome.
    DIAG_SetPhoneLoggingState(false);
    DIAG_SetPhoneLoggingState(true);
    m_log.LogMessage(LOG_RET, "DIAG_SetPhoneLoggingState = %s", passFail(result));
    // Cleared whatever the stop's outcome, so a failed stop still ends the session on this side.
    m_bWcdmaBerSession = false;
    return result;
}

bool Diag_FTM::FTM_WCDMA_AGC_Start_Log()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_WCDMA_AGC_Start_Log");
    // The front ends' build starts the log with its own AGC period; the main build uses the common
    // start.
    const bool started = m_build == SarnBuild::Frontends ? startFrontendsFtmLog(kWcdmaAgcLog, kFrontendsAgcLogPeriod)
                                                         : FTM_LOG_StartFTM_Log(kWcdmaAgcLog);
    m_log.LogMessage(LOG_RET, "SARN_FTM_WCDMA_AGC_Start_Log() - DIAG_SetPhoneLoggingState() = %d", started ? 1 : 0);
    return started;
}

bool Diag_FTM::FTM_WCDMA_AGC_Stop_Log()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_WCDMA_AGC_Stop_Log");
    bool stopped = false;
    if (m_build == SarnBuild::Frontends) {
        // Log 4100 off, and phone logging marked off.
        stopped = FTM_LOG_DISABLE(kWcdmaAgcLog);
        DIAG_SetPhoneLoggingState(false);
    } else {
        stopped = FTM_LOG_StopFTM_Log(kWcdmaAgcLog);
    }
    m_log.LogMessage(LOG_RET, "SARN_FTM_LOG_StopFTM_Log() - FTM_LOG_DISABLE() = %d", stopped ? 1 : 0);
    return stopped;
}

bool Diag_FTM::FTM_WCDMA_AGC_WaitForNextLog(FTM2LogMessage_WCDMA_AGC* pAGC, std::uint32_t iTimeOut_ms)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_WCDMA_AGC_WaitForNextLog( iTimeout_ms = %d )", static_cast<int>(iTimeOut_ms));
    // A null destination fails before any wait.
    if (pAGC == nullptr) {
        return false;
    }
    FTM2LogMessage record{};
    std::uint16_t size = 0;
    // The front ends' build looks only at what is queued already.
    const bool found = m_build == SarnBuild::Frontends
        ? takeFtmLog(kWcdmaAgcLog, &record, &size, iTimeOut_ms, true)
        : FTM_LOG_WaitForNextLog(kWcdmaAgcLog, &record, &size, iTimeOut_ms);
    // With no record, *pAGC is left untouched; with a short one, e.g. size 10, only its first 10
    // bytes are overwritten.
    if (found) {
        // The record's first 16 bytes, never more than it holds.
        std::memcpy(pAGC, &record, std::min<std::size_t>(size, sizeof *pAGC));
    }
    m_log.LogMessage(LOG_RET, "SARN_FTM_WCDMA_AGC_WaitForNextLog() -- _bMessageFound = %d", found ? 1 : 0);
    return found;
}

bool Diag_FTM::FTM_SET_WCDMA_SECONDARY_CHAIN(bool bEnableSecondaryChain)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_SET_WCDMA_SECONDARY_CHAIN( bEnableSecondaryChain = %d)",
        bEnableSecondaryChain ? 1 : 0);
    SetSystemMode(kSecondaryChainMode);
    // Starts at 1 so that only a reply that sets it to 0 counts as success.
    std::uint16_t status = 1;
    const bool sent = sendWcdmaSecondaryChain(bEnableSecondaryChain ? 1 : 0, &status);
    if (sent) {
        m_log.LogMessage(LOG_RET, "SARN_FTM_SET_WCDMA_SECONDARY_CHAIN( bEnableSecondaryChain) status = %d", status);
    }
    // Only enabling restores kFirstMode; disabling leaves the secondary-chain mode set.
    if (bEnableSecondaryChain) {
        SetSystemMode(kFirstMode);
    }
    return sent && status == 0;
}

bool Diag_FTM::FTM_HSDPA_BER_ClearStatus()
{
    return m_listener.FTM_HSDPA_BER_ClearStatus();
}

bool Diag_FTM::FTM_HSDPA_BER_GetStatus(HSDPA_BER_State* pState)
{
    return m_listener.FTM_HSDPA_BER_GetStatus(pState);
}

bool Diag_FTM::FTM_HSDPA_BER_StartSession()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_HSDPA_BER_StartSession");
    // The HSDPA record is cleared even when the call is refused for want of a WCDMA session.
    bool result = FTM_HSDPA_BER_ClearStatus();
    if (!m_bWcdmaBerSession) {
        return berRefused("FTM_HSDPA_BER_StartSession", "WCDMA BER session is not active");
    }
    // An open HSDPA session is stopped first; only whether that stop went out counts, and a stop
    // that could not be sent leaves the session flag false.
    if (m_bHsdpaBerSession) {
        result = BER_SENT(FTM_HSDPA_BLER_CMD_STOP_HS);
    }
    if (result) {
        result = BER_STARTED(FTM_LOG_HSDPA_HS_CHANNEL_START_IND, BER_STEP(FTM_HSDPA_BLER_CMD_START_HS),
            FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND, BER_STEP(FTM_HSDPA_BLER_CMD_STOP_HS));
    }
    m_bHsdpaBerSession = result;
    return result;
}

bool Diag_FTM::FTM_HSDPA_BLER_Reconfigure_HS(std::uint8_t iReconfigBitmask)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_HSDPA_BLER_Reconfigure_HS( iReconfigBitmask = %d )", iReconfigBitmask);
    // The record is cleared before the check, so also on refusal.
    FTM_HSDPA_BER_ClearStatus();
    if (!m_bHsdpaBerSession) {
        return berRefused("FTM_HSDPA_BLER_Reconfigure_HS");
    }
    return BER_CONFIRMED(FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND,
        BER_STEP(FTM_HSDPA_BLER_CMD_RECONFIG_HS, iReconfigBitmask));
}

bool Diag_FTM::frontendsHsdpaConfiguration()
{
    // The front ends' build configures HSDPA only within a started session,
    // and only once the listener's HSDPA record is cleared.
    if (m_build == SarnBuild::Main) {
        // The main build lets configuration through with or without a session.
        return true;
    }
    if (!m_bHsdpaBerSession) {
        m_log.LogMessage(LOG_RET, "-- Error, session is not started");
        return false;
    }
    // In the front ends' build the configuration goes out only if clearing the record succeeded.
    return FTM_HSDPA_BER_ClearStatus();
}

bool Diag_FTM::loggedNameOnly(const char* method)
{
    // The front ends' build logs the configuration methods' names only.
    if (m_build == SarnBuild::Main) {
        // False tells the caller to log its full parameter list itself.
        return false;
    }
    m_log.LogMessage(LOG_FN, "    Diag_FTM::%s", method);
    return true;
}

bool Diag_FTM::FTM_HSDPA_BLER_Configure_PDSCH(std::uint16_t iPDSCH)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_HSDPA_BLER_Configure_PDSCH");
    // This method logs its name in both builds before the gate.
    if (!frontendsHsdpaConfiguration()) {
        return false;
    }
    return BER_STEP(FTM_HSDPA_BLER_CMD_CONFIG_HS_PDSCH, iPDSCH);
}

bool Diag_FTM::FTM_HSDPA_BLER_Configure_HS_SCCH(std::uint8_t iNumCodes, const std::uint8_t* piCodes)
{
    // Checked before anything is logged, since the log line reads four codes from it.
    if (piCodes == nullptr) {
        return false;
    }
    if (!loggedNameOnly("FTM_HSDPA_BLER_Configure_HS_SCCH")) {
        m_log.LogMessage(LOG_FN,
            "    SARN_FTM_HSDPA_BLER_Configure_HS_SCCH( iNumCodes = %d, aiCodes[4] = {%d, %d, %d, %d })", iNumCodes,
            piCodes[0], piCodes[1], piCodes[2], piCodes[3]);
    }
    if (!frontendsHsdpaConfiguration()) {
        return false;
    }
    return BER_STEP(FTM_HSDPA_BLER_CMD_CONFIG_HS_SCCH, iNumCodes, piCodes);
}

bool Diag_FTM::FTM_HSDPA_BLER_Configure_HS_DSCH(std::uint16_t iH_RNTI, std::uint8_t iNum_HARQ_Processes,
    std::uint8_t bMemPartitionValid, const std::uint8_t* piMemPartitionInfo)
{
    // Null fails before the eight partition bytes are read for the log line.
    if (piMemPartitionInfo == nullptr) {
        return false;
    }
    const std::uint8_t* p = piMemPartitionInfo;
    if (!loggedNameOnly("FTM_HSDPA_BLER_Configure_HS_DSCH")) {
        m_log.LogMessage(LOG_FN,
            "    SARN_FTM_HSDPA_BLER_Configure_HS_DSCH( iH_RNTI = %d, iNum_HARQ_Processes = %d, bMemPartitionValid = "
            "%d,  aiMemPartitionInfo[8] = {%d, %d, %d, %d, %d, %d, %d, %d })",
            iH_RNTI, iNum_HARQ_Processes, bMemPartitionValid, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    }
    if (!frontendsHsdpaConfiguration()) {
        return false;
    }
    return BER_STEP(FTM_HSDPA_BLER_CMD_CONFIG_HS_DSCH, iH_RNTI, iNum_HARQ_Processes, bMemPartitionValid,
        piMemPartitionInfo);
}

bool Diag_FTM::FTM_HSDPA_BLER_Configure_HS_DSCH_HSET(std::uint16_t iH_RNTI, std::uint8_t iHSET)
{
    const Hset set = hsetOf(iHSET);
    std::uint8_t partitions[8] = {};
    // Fills the first `partitions` bytes with `size`; e.g. HSET 7 gives {8, 8, 0, 0, 0, 0, 0, 0}
    // with 2 processes.
    std::fill_n(partitions, set.partitions, set.size);
    // Partition information is always marked valid on this path.
    return FTM_HSDPA_BLER_Configure_HS_DSCH(iH_RNTI, set.processes, 1, partitions);
}

bool Diag_FTM::FTM_HSDPA_BLER_Configure_HS_DPCCH(std::uint8_t iCPICH_PowerOffset, std::uint8_t iCQI_FeedbackCycle,
    std::uint8_t iCQI_RepetitionFactor, std::uint8_t iDeltaCQI, std::uint8_t iDeltaACK, std::uint8_t iDeltaNACK,
    std::uint8_t iACK_NACK_RepetitionFactor)
{
    if (!loggedNameOnly("FTM_HSDPA_BLER_Configure_HS_DPCCH")) {
        m_log.LogMessage(LOG_FN,
            "    SARN_FTM_HSDPA_BLER_Configure_HS_DPCCH( iCPICH_PowerOffset = %d, iCQI_FeedbackCycle = %d, "
            "iCQI_RepetitionFactor = %d, iDeltaCQI = %d, iDeltaACK = %d, iDeltaNACK = %d, "
            "iACK_NACK_RepetitionFactor = %d)",
            iCPICH_PowerOffset, iCQI_FeedbackCycle, iCQI_RepetitionFactor, iDeltaCQI, iDeltaACK, iDeltaNACK,
            iACK_NACK_RepetitionFactor);
    }
    if (!frontendsHsdpaConfiguration()) {
        return false;
    }
    return BER_STEP(FTM_HSDPA_BLER_CMD_CONFIG_HS_DPCCH, iCPICH_PowerOffset, iCQI_FeedbackCycle, iCQI_RepetitionFactor,
        iDeltaCQI, iDeltaACK, iDeltaNACK, iACK_NACK_RepetitionFactor);
}

bool Diag_FTM::FTM_HSDPA_BER_StopSession()
{
    const bool result = BER_CONFIRMED(FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND,
        BER_STEP_IN(LOG_FN, FTM_HSDPA_BLER_CMD_STOP_HS));
    // Cleared even when the stop is not confirmed, so configuration and reconfiguration are
    // refused afterwards.
    m_bHsdpaBerSession = false;
    return result;
}
