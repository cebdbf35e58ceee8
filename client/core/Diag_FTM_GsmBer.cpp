// The GSM and EGPRS bit-error-rate sessions: each operation chains the steps
// of ftm_ber_requests.def (a step goes on only when the one before it was
// sent and accepted, or confirmed) and waits for the phone's confirming log
// (factory-test log 4101), which the listener parses into its GSM and EGPRS
// records. The waits sleep on the listener's update signal up to time-out
// id 3; nothing polls. Also the pieces the WCDMA sessions share: the wait
// for a confirmation (both sessions' confirmations described side by side),
// the progress lines and the refusal line; and the record wait and its
// timed lines that the non-signalling tests use too.
#include <span>

#include "client/core/Diag_FTM.h"
#include "client/core/ber_step.h"
#include "platform/tick.h"

namespace vemo::client {

// A confirmation whose record field the phone sets to 1 for success; the
// other confirmations succeed by arriving.
template <class State> struct BerSuccessField {
    unsigned subLog;
    std::uint8_t State::*field;
};

// How a GSM or WCDMA session waits for one of its eight confirmations: its
// wait lines' names, the factory-test log that names the sub-logs, whether
// a time-out of 0 still looks once, how the record is read and which
// confirmations carry a success field.
template <class State> struct BerConfirmations {
    const char* technology;
    const char* wait;
    std::uint16_t ftmLog;
    const char* unknownName;
    bool lookAtZero;
    bool (Diag_FTM::*getStatus)(State*);
    std::span<const BerSuccessField<State>> success;

    bool confirmed(const State& state, unsigned subLog) const
    {
        if (state.bMessageReceived[subLog] != 1) {
            return false;
        }
        for (const BerSuccessField<State>& entry : success) {
            if (entry.subLog == subLog) {
                return state.*entry.field == 1;
            }
        }
        return true;
    }
};

} // namespace vemo::client

namespace {

constexpr std::uint16_t kGsmBerLog = CSarnEventListener::kGsmBerLogId;

// The sessions' confirmations. The GSM waits read the record through the
// member that writes its line.
constexpr vemo::client::BerSuccessField<GSM_BER_State> kGsmSuccessFields[] = {
    {LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF, &GSM_BER_State::bSCCH_Found},
    {LOG_FTM2_CHANNEL_ASSIGN_CNF, &GSM_BER_State::iCHANNEL_ASSIGN_CNF_status},
    {LOG_FTM2_PH_DATA_IND, &GSM_BER_State::iPH_CRC_Pass},
};
constexpr vemo::client::BerConfirmations<GSM_BER_State> kGsmConfirmations{"GSM", "WaitForGSM_BER_Update", kGsmBerLog,
    "Invalid GSM BER Log", false, &Diag_FTM::FTM_GSM_BER_GetStatus, kGsmSuccessFields};
constexpr vemo::client::BerSuccessField<WCDMA_BER_State> kWcdmaSuccessFields[] = {
    {LOG_FTM2_WCDMA_ACQUIRE_CNF, &WCDMA_BER_State::iAcquireStatus},
    {LOG_FTM2_WCDMA_CPHY_SETUP_CNF, &WCDMA_BER_State::iCPHY_SetupStatus},
    {LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND, &WCDMA_BER_State::iPhyChanEstablishedStatus},
};
constexpr vemo::client::BerConfirmations<WCDMA_BER_State> kWcdmaConfirmations{"WCDMA", "WaitForWCDMA_BER_Update",
    CSarnEventListener::kWcdmaBerLogId, "INVALID WCDMA FTM2 Message", true, &Diag_FTM::FTM_WCDMA_BER_GetStatus,
    kWcdmaSuccessFields};

} // namespace

using vemo::client::passFail;

bool Diag_FTM::awaitRecord(bool lookAtZero, const std::function<bool()>& satisfied)
{
    const std::uint32_t timeout = m_aTimeOuts[BREK_TIMEOUT_RADIO_STATUS];
    if (timeout == 0 && !lookAtZero) {
        return false;
    }
    return pollRecord(timeout, satisfied);
}

bool Diag_FTM::pollRecord(std::uint32_t timeout, const std::function<bool()>& done)
{
    const vemo::platform::Deadline deadline{vemo::platform::Milliseconds(timeout)};
    for (;;) {
        // The count first: an update after the look wakes the sleep below.
        const std::uint64_t seen = m_listener.RecordUpdateCount();
        if (done()) {
            return true;
        }
        if (deadline.expired()) {
            return false;
        }
        m_listener.WaitForRecordUpdate(seen, deadline.remaining());
    }
}

bool Diag_FTM::berStep(const char* name, bool sent, std::uint8_t status, unsigned category)
{
    const bool accepted = sent && status == 0;
    m_log.LogMessage(category, "    %s = %s, status = %d", name, passFail(accepted), status);
    return accepted;
}

bool Diag_FTM::berWaitLine(const char* wait, const char* log, bool passed)
{
    m_log.LogMessage(LOG_RET, "    %s( %s ) = %s", wait, log, passFail(passed));
    return passed;
}

bool Diag_FTM::berRefused(const char* operation, const char* why)
{
    m_log.LogMessage(LOG_RET, "    SARN_%s -- Error, %s", operation, why);
    return false;
}

template <class State>
bool Diag_FTM::awaitBerConfirmation(const vemo::client::BerConfirmations<State>& session, unsigned subLog)
{
    const bool known = subLog < 8;
    const char* name = known ? CSarnEventListener::BerSubLogName(session.ftmLog, subLog) : session.unknownName;
    const bool result = timedWait(session.technology, "BER", name, [&] {
        return known && awaitRecord(session.lookAtZero, [&] {
            State state{};
            (this->*session.getStatus)(&state);
            return session.confirmed(state, subLog);
        });
    });
    return berWaitLine(session.wait, name, result);
}

bool Diag_FTM::WaitForGSM_BER_Update(log_FTM2_GSM_BER_log_id_enum eLogId)
{
    return awaitBerConfirmation(kGsmConfirmations, static_cast<unsigned>(eLogId));
}

bool Diag_FTM::WaitForWCDMA_BER_Update(log_FTM2_WCDMA_BER_log_id_enum eLogId)
{
    return awaitBerConfirmation(kWcdmaConfirmations, static_cast<unsigned>(eLogId));
}

bool Diag_FTM::timedWait(const char* technology, const char* family, const char* name,
    const std::function<bool()>& wait)
{
    const vemo::platform::Stopwatch watch;
    m_log.LogMessage(LOG_RET, " Starting wait for %s %s message %s...", technology, family, name);
    const bool result = wait();
    m_log.LogMessage(LOG_RET, " Wait for %s %s message %s took %d ms, status = %d", technology, family, name,
        static_cast<int>(watch.elapsed().count()), result ? 1 : 0);
    return result;
}

bool Diag_FTM::WaitForEGPRS_BER_Update(log_FTM2_EGPRS_BER_log_id_enum eLogId, ftm_log_egprs_tbf_enum eKind,
    ftm_log_egprs_tbf_event_type eEvent)
{
    const vemo::platform::Stopwatch watch;
    const unsigned id = static_cast<unsigned>(eLogId);
    const bool known = id >= FTM_LOG_EGPRS_BER_TBF_IND && id <= FTM_LOG_EGPRS_BER_SERVING_MEAS_IND;
    const char* name = known ? CSarnEventListener::BerSubLogName(kGsmBerLog, id) : "Invalid EGPRS BER Log";
    m_log.LogMessage(LOG_RET, " Starting wait for EGPRS BER message %s...", name);
    if (!known) {
        return false;
    }
    const bool result = awaitRecord(false, [&] {
        EGPRS_BER_State state{};
        m_listener.FTM_EGPRS_BER_GetStatus(&state);
        return state.bMessageReceived[id - FTM_LOG_EGPRS_BER_TBF_IND] == 1
            && (id != FTM_LOG_EGPRS_BER_TBF_IND || eKind != FTM_LOG_EGPRS_BER_TBF_DL
                || state.iDL_TBF_State == static_cast<std::uint8_t>(eEvent));
    });
    m_log.LogMessage(LOG_RET, " Wait for EGPRS BER message %s took %d ms, status = %d", name,
        static_cast<int>(watch.elapsed().count()), result ? 1 : 0);
    return result;
}

bool Diag_FTM::forgetConfirmation(log_FTM2_GSM_BER_log_id_enum eLogId)
{
    m_listener.ForgetConfirmation(CSarnEventListener::StatusRecord::Gsm, static_cast<unsigned>(eLogId));
    return true;
}

bool Diag_FTM::FTM_GSM_BER_ClearStatus()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_ClearStatus");
    const bool cleared = m_listener.FTM_GSM_BER_ClearStatus();
    m_log.LogMessage(LOG_RET, "    FTM_GSM_BER_ClearStatus = %s", passFail(cleared));
    return cleared;
}

bool Diag_FTM::FTM_GSM_BER_GetStatus(GSM_BER_State* pState)
{
    // The front ends' build reads the status without a line.
    if (m_build == SarnBuild::Main) {
        m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_GetStatus");
    }
    return m_listener.FTM_GSM_BER_GetStatus(pState);
}

bool Diag_FTM::FTM_GSM_BER_GetEventStatus(log_FTM2_GSM_BER_log_id_enum eLogId)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_GetEventStatus");
    const unsigned id = static_cast<unsigned>(eLogId);
    GSM_BER_State state{};
    return id < 8 && m_listener.FTM_GSM_BER_GetStatus(&state) && state.bMessageReceived[id] == 1;
}

bool Diag_FTM::FTM_GSM_BER_StartSession(std::uint32_t iTimeOut_ms)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_StartSession");
    FTM_GSM_BER_ClearStatus();
    const bool frontends = m_build == SarnBuild::Frontends;
    if (iTimeOut_ms != 0 || frontends) {
        // The front ends' build takes 0 as 1000 ms.
        m_aTimeOuts[BREK_TIMEOUT_RADIO_STATUS] = iTimeOut_ms != 0 ? iTimeOut_ms : kFrontendsSessionTimeOut;
    }
    bool result = false;
    if (frontends) {
        result = startFrontendsFtmLog(kGsmBerLog, kFrontendsFtmLogPeriod);
    } else {
        FTM_LOG_StartFTM_Log(kGsmBerLog);
        result = setFtmLogCodeOnly();
    }
    m_log.LogMessage(LOG_RET, "      DIAG_SetExtendedLogCode = %s", passFail(result));
    if (m_bWcdmaBerSession) {
        result = BER_SENT(FTM_WCDMA_STOP_MODE_REQ);
    }
    // The front ends' build leaves an active EGPRS flow as it is.
    if (m_bEgprsBerSession && !frontends) {
        BER_STEP(FTM_EGPRS_BER_RELEASE_ALL_TBF);
    }
    if (m_bGsmBerSession) {
        result = BER_STEP(FTM_GSM_STOP_GSM_MODE_REQ);
    }
    if (result) {
        result = BER_CONFIRMED(LOG_FTM2_START_GSM_MODE_CNF, BER_STEP(FTM_GSM_START_MODE_REQ));
    }
    // Flagged whatever the outcome: the phone may have gone part of the way,
    // so the next start stops it first.
    m_bGsmBerSession = true;
    return result;
}

bool Diag_FTM::FTM_GSM_BER_AssignBCCH(std::uint16_t iChannel, std::uint8_t iBand)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_AssignBCCH");
    FTM_GSM_BER_ClearStatus();
    bool result = false;
    if (!m_bGsmBerSession) {
        berRefused("FTM_GSM_BER_AssignBCCH");
    } else {
        result = BER_CONFIRMED(LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF,
                     BER_STEP(FTM_GSM_SELECT_SPECIFIC_BCCH_REQ, iChannel, iBand))
            && BER_CONFIRMED(LOG_FTM2_START_IDLE_MODE_CNF, BER_STEP(FTM_GSM_START_IDLE_MODE_REQ));
    }
    m_bEgprsBerSession = false;
    return result;
}

bool Diag_FTM::FTM_GSM_BER_AssignTraffic(FTM_GSM_BER_LoopbackType_Enum eLoopback, std::uint8_t iSlot,
    FTM_GSM_BER_Channel_Modes_Enum eMode)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_AssignTraffic");
    if (!m_bGsmBerSession) {
        return berRefused("FTM_GSM_BER_AssignTraffic");
    }
    // The loopback must be accepted too: a phone that refuses it would
    // otherwise report a traffic channel without the loop the test needs.
    return BER_CONFIRMED(LOG_FTM2_CHANNEL_ASSIGN_CNF, BER_STEP(FTM_GSM_CHANNEL_ASSIGN_REQ, iSlot, eMode))
        && BER_STEP(FTM_GSM_CONFIG_LOOPBACK_TYPE_REQ, eLoopback);
}

bool Diag_FTM::FTM_GSM_BER_Handover(std::uint16_t iChannel, std::uint8_t iBand, std::uint8_t iTSC, std::uint8_t iSlot,
    FTM_GSM_BER_Channel_Modes_Enum eMode, std::uint8_t iPowerLevel, FTM_GSM_BER_LoopbackType_Enum)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_Handover");
    FTM_GSM_BER_ClearStatus();
    if (!m_bGsmBerSession) {
        return berRefused("FTM_GSM_BER_Handover");
    }
    return BER_CONFIRMED(LOG_FTM2_CHANNEL_ASSIGN_CNF,
        BER_STEP(FTM_GSM_BER_CHANNEL_ASSIGN_V2_REQ, iChannel, iBand, iTSC, iSlot, eMode, iPowerLevel));
}

bool Diag_FTM::FTM_GSM_BER_ReleaseTCH()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_ReleaseTCH");
    return BER_STEP(FTM_GSM_CHANNEL_RELEASE_REQ);
}

bool Diag_FTM::FTM_GSM_BER_StopSession()
{
    m_log.LogMessage(LOG_FN, "    FTM_GSM_BER_StopSession");
    const bool result = BER_CONFIRMED(LOG_FTM2_STOP_GSM_MODE_CNF, BER_STEP(FTM_GSM_STOP_GSM_MODE_REQ));
    DIAG_SetPhoneLoggingState(false);
    DIAG_SetPhoneLoggingState(true);
    m_log.LogMessage(LOG_RET, "    DIAG_SetPhoneLoggingState = %s", passFail(result));
    m_bGsmBerSession = false;
    m_bEgprsBerSession = false;
    return result;
}

bool Diag_FTM::FTM_GSM_BER_GetRxMetrics(std::uint8_t* piRxLev, std::uint8_t* piRxQual)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_GSM_BER_GetRxMetrics");
    if (piRxLev == nullptr || piRxQual == nullptr) {
        return false;
    }
    FTM_GSM_BER_ClearStatus();
    if (!WaitForGSM_BER_Update(LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT)) {
        return false;
    }
    GSM_BER_State state{};
    m_listener.FTM_GSM_BER_GetStatus(&state);
    *piRxLev = state.iDED_RPtRxLev_Full;
    *piRxQual = state.iDED_RPtRxQual_Full;
    return true;
}

bool Diag_FTM::FTM_EGPRS_BER_ClearStatus()
{
    const bool cleared = m_listener.FTM_EGPRS_BER_ClearStatus();
    m_log.LogMessage(LOG_RET, "    FTM_EGPRS_BER_ClearStatus = %s", passFail(cleared));
    return cleared;
}

bool Diag_FTM::FTM_EGPRS_BER_GetStatus(EGPRS_BER_State* pState)
{
    return m_listener.FTM_EGPRS_BER_GetStatus(pState);
}

bool Diag_FTM::frontendsEgprsStartIdleMode()
{
    // The front ends' build clears the GSM record and writes the clearing as
    // failed; without a GSM session it stops WCDMA mode; with one it goes
    // on only from an EGPRS session whose uplink flow it released. The
    // EGPRS session counts as started in every case.
    m_listener.FTM_GSM_BER_ClearStatus();
    m_log.LogMessage(LOG_RET, "    FTM_GSM_BER_ClearStatus = %s", passFail(false));
    bool result = false;
    if (!m_bGsmBerSession) {
        BER_SENT(FTM_WCDMA_STOP_MODE_REQ);
        berRefused("FTM_EGPRS_BER_StartIdleMode", "a GSM BER session must be started first");
    } else if (m_bEgprsBerSession && BER_STEP(FTM_EGPRS_BER_RELEASE_UL_TBF)) {
        result = BER_CONFIRMED(LOG_FTM2_START_IDLE_MODE_CNF, BER_STEP(FTM_EGPRS_BER_START_GPRS_IDLE_MODE_REQ));
    }
    m_bEgprsBerSession = true;
    return result;
}

bool Diag_FTM::FTM_EGPRS_BER_StartIdleMode()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_EGPRS_BER_StartIdleMode");
    if (m_build == SarnBuild::Frontends) {
        return frontendsEgprsStartIdleMode();
    }
    FTM_EGPRS_BER_ClearStatus();
    bool result = false;
    if (!m_bGsmBerSession) {
        // Refused: nothing is sent, not even the release of a flagged EGPRS
        // session's flows.
        berRefused("FTM_EGPRS_BER_StartIdleMode", "a GSM BER session must be started first");
    } else {
        if (m_bEgprsBerSession) {
            BER_STEP(FTM_EGPRS_BER_RELEASE_ALL_TBF);
        }
        result = BER_CONFIRMED(LOG_FTM2_START_IDLE_MODE_CNF, BER_STEP(FTM_EGPRS_BER_START_GPRS_IDLE_MODE_REQ));
    }
    m_bEgprsBerSession = true;
    return result;
}

bool Diag_FTM::FTM_EGPRS_BER_AssignBCCH(std::uint16_t iChannel, std::uint8_t iBand)
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_EGPRS_BER_AssignBCCH");
    FTM_GSM_BER_ClearStatus();
    if (!m_bGsmBerSession) {
        return berRefused("FTM_EGPRS_BER_AssignBCCH");
    }
    // The broadcast channel's steps only write their lines; the idle mode
    // decides.
    BER_CONFIRMED(LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF, BER_STEP(FTM_GSM_SELECT_SPECIFIC_BCCH_REQ, iChannel, iBand));
    return FTM_EGPRS_BER_StartIdleMode();
}

void Diag_FTM::clearBeforeTbfConfiguration()
{
    // The front ends' build clears the GSM BER record here.
    if (m_build == SarnBuild::Frontends) {
        FTM_GSM_BER_ClearStatus();
    } else {
        FTM_EGPRS_BER_ClearStatus();
    }
}

bool Diag_FTM::FTM_EGPRS_BER_Configure_DL_TBF(std::uint8_t iDL_TSC, std::uint8_t iDL_TFI, std::uint16_t iChannel,
    std::uint8_t iBand, std::uint8_t bFirstSlotActive, std::uint8_t iFirstSlotNum, std::uint8_t bSecondSlotActive,
    std::uint8_t iSecondSlotNum)
{
    if (!loggedNameOnly("FTM_EGPRS_BER_Configure_DL_TBF")) {
        m_log.LogMessage(LOG_FN,
            "    SARN_FTM_EGPRS_BER_Configure_DL_TBF(iDL_TSC = %d, iDL_TFI = %d, iChannel = %d, iBand = %d, "
            "bFirstSlotActive = %d, iFirstSlotNum = %d, bSecondSlotActive = %d, iSecondSlotNum = %d)",
            iDL_TSC, iDL_TFI, iChannel, iBand, bFirstSlotActive, iFirstSlotNum, bSecondSlotActive, iSecondSlotNum);
    }
    clearBeforeTbfConfiguration();
    if (!m_bEgprsBerSession) {
        return berRefused("FTM_EGPRS_BER_Configure_DL_TBF");
    }
    return BER_STEP(FTM_EGPRS_BER_CONFIGURE_DL_TBF, iDL_TSC, iDL_TFI, iChannel, iBand, bFirstSlotActive, iFirstSlotNum,
        bSecondSlotActive, iSecondSlotNum);
}

bool Diag_FTM::FTM_EGPRS_BER_Configure_UL_TBF(std::uint8_t iUL_TSC, std::uint8_t iUSF, std::uint8_t iThird,
    std::uint8_t bFirstSlotActive, std::uint8_t iFirstSlotNum, std::uint8_t bSecondSlotActive,
    std::uint8_t iSecondSlotNum)
{
    if (!loggedNameOnly("FTM_EGPRS_BER_Configure_UL_TBF")) {
        m_log.LogMessage(LOG_FN,
            "    SARN_FTM_EGPRS_BER_Configure_UL_TBF( iUL_TSC = %d, iUSF = %d, bFirstSlotActive = %d, "
            "iFirstSlotNum = %d, bSecondSlotActive = %d, iSecondSlotNum  = %d)",
            iUL_TSC, iUSF, bFirstSlotActive, iFirstSlotNum, bSecondSlotActive, iSecondSlotNum);
    }
    clearBeforeTbfConfiguration();
    if (!m_bEgprsBerSession) {
        return berRefused("FTM_EGPRS_BER_Configure_UL_TBF");
    }
    return BER_STEP(FTM_EGPRS_BER_CONFIGURE_UL_TBF, iUL_TSC, iUSF, iThird, bFirstSlotActive, iFirstSlotNum,
        bSecondSlotActive, iSecondSlotNum);
}

bool Diag_FTM::FTM_EGPRS_BER_Establish_SRB_LOOPBACK()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_EGPRS_BER_Establish_SRB_LOOPBACK");
    FTM_EGPRS_BER_ClearStatus();
    if (!m_bEgprsBerSession) {
        return berRefused("FTM_EGPRS_BER_Establish_SRB_LOOPBACK");
    }
    return BER_STEP(FTM_EGPRS_BER_ESTABLISH_SRB_LOOPBACK)
        && awaitTbfEvent(FTM_LOG_EGPRS_BER_TBF_DL, FTM_LOG_EGPRS_TBF_EVENT_ESTABLISHED)
        && awaitTbfEvent(FTM_LOG_EGPRS_BER_TBF_UL, FTM_LOG_EGPRS_TBF_EVENT_ESTABLISHED);
}

bool Diag_FTM::awaitTbfEvent(ftm_log_egprs_tbf_enum eKind, ftm_log_egprs_tbf_event_type eEvent)
{
    return berWaitLine("WaitForEGPRS_BER_Update", "FTM_LOG_EGPRS_BER_TBF_IND",
        WaitForEGPRS_BER_Update(FTM_LOG_EGPRS_BER_TBF_IND, eKind, eEvent));
}

bool Diag_FTM::FTM_EGPRS_BER_Release_All_TBF()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_EGPRS_BER_Release_All_TBF");
    FTM_EGPRS_BER_ClearStatus();
    if (!m_bEgprsBerSession) {
        return berRefused("FTM_EGPRS_BER_Release_All_TBF");
    }
    return BER_STEP(FTM_EGPRS_BER_RELEASE_ALL_TBF)
        && awaitTbfEvent(FTM_LOG_EGPRS_BER_TBF_UL, FTM_LOG_EGPRS_TBF_EVENT_RELEASED);
}

bool Diag_FTM::FTM_EGPRS_BER_Release_UL_TBF()
{
    m_log.LogMessage(LOG_FN, "    SARN_FTM_EGPRS_BER_Release_UL_TBF");
    FTM_EGPRS_BER_ClearStatus();
    if (!m_bEgprsBerSession) {
        return berRefused("FTM_EGPRS_BER_Release_UL_TBF");
    }
    return BER_STEP(FTM_EGPRS_BER_RELEASE_UL_TBF)
        && awaitTbfEvent(FTM_LOG_EGPRS_BER_TBF_UL, FTM_LOG_EGPRS_TBF_EVENT_RELEASED);
}

bool Diag_FTM::FTM_EGPRS_BER_GetRxMetrics(std::uint8_t* piRxLev)
{
    if (piRxLev == nullptr) {
        return false;
    }
    FTM_EGPRS_BER_ClearStatus();
    const bool arrived = WaitForEGPRS_BER_Update(FTM_LOG_EGPRS_BER_SERVING_MEAS_IND, FTM_LOG_EGPRS_BER_TBF_UL,
        FTM_LOG_EGPRS_TBF_EVENT_ESTABLISHED);
    m_log.LogMessage(LOG_FN, "    WaitForEGPRS_BER_Update( FTM_LOG_EGPRS_BER_SERVING_MEAS_IND ) = %s",
        passFail(arrived));
    if (arrived) {
        EGPRS_BER_State state{};
        m_listener.FTM_EGPRS_BER_GetStatus(&state);
        *piRxLev = state.iRxLev_average;
    }
    return arrived;
}
