/*
 * A C program on libsarn that runs the radio bit-error-rate sessions
 * against a phone and prints each step's result, one line per step, so that
 * the sessions on the direct road and through the phone server can be
 * compared line by line; the phone's confirmations reach the library as
 * logs on the direct road and as server events through the server.
 *
 *   ber_road_program direct|server PORT
 *
 * Exits 1 when a step failed.
 */
#include "road_program.h"

int main(int argc, char** argv)
{
    int exitCode = 0;
    SarnContextHandle handle = openRoad(argc, argv, "ber_road_program", &exitCode);
    if (handle == NULL) {
        return exitCode;
    }
    /* A generous wait: a server under a sanitizer takes its time. */
    step("gsm start", SARN_FTM_GSM_BER_StartSession(handle, 10000));
    step("gsm bcch", SARN_FTM_GSM_BER_AssignBCCH(handle, 20, 1));
    step("gsm traffic", SARN_FTM_GSM_BER_AssignTraffic(handle, 2, 3, 1));
    uint8_t lev = 0;
    uint8_t qual = 0;
    step("gsm metrics", SARN_FTM_GSM_BER_GetRxMetrics(handle, &lev, &qual));
    printf("gsm rx %u %u\n", (unsigned)lev, (unsigned)qual);
    step("gsm handover", SARN_FTM_GSM_BER_Handover(handle, 30, 1, 5, 3, 1, 7, 2));
    step("gsm release", SARN_FTM_GSM_BER_ReleaseTCH(handle));
    step("egprs bcch", SARN_FTM_EGPRS_BER_AssignBCCH(handle, 20, 1));
    step("egprs srb", SARN_FTM_EGPRS_BER_Establish_SRB_LOOPBACK(handle));
    step("egprs metrics", SARN_FTM_EGPRS_BER_GetRxMetrics(handle, &lev));
    printf("egprs rx %u\n", (unsigned)lev);
    step("egprs release", SARN_FTM_EGPRS_BER_Release_All_TBF(handle));
    step("gsm stop", SARN_FTM_GSM_BER_StopSession(handle));

    step("wcdma start", SARN_FTM_WCDMA_BER_StartSession(handle, 0));
    step("wcdma pilot", SARN_FTM_WCDMA_BER_AcquirePilot(handle, 10700));
    WCDMA_BER_State wcdma;
    memset(&wcdma, 0, sizeof wcdma);
    step("wcdma status", SARN_FTM_WCDMA_BER_GetStatus(handle, &wcdma));
    printf("wcdma cell %u %u\n", (unsigned)wcdma.iFrequency, (unsigned)wcdma.iScrCode);
    step("wcdma rmc", SARN_FTM_WCDMA_BER_SetupDefaultRMC_DCH(handle));
    step("wcdma handover", SARN_FTM_WCDMA_BER_Handover(handle, 0, 24, 1, 0, 1, 2, 3, 8, 9, 10));
    step("hsdpa start", SARN_FTM_HSDPA_BER_StartSession(handle));
    step("hsdpa reconfigure", SARN_FTM_HSDPA_BLER_Reconfigure_HS(handle, 3));
    step("hsdpa stop", SARN_FTM_HSDPA_BER_StopSession(handle));
    step("agc start", SARN_FTM_WCDMA_AGC_Start_Log(handle));
    FTM2LogMessage_WCDMA_AGC agc;
    memset(&agc, 0, sizeof agc);
    step("agc record", SARN_FTM_WCDMA_AGC_WaitForNextLog(handle, &agc, 10000));
    printf("agc id %u\n", (unsigned)agc.ftm_log_id);
    step("agc stop", SARN_FTM_WCDMA_AGC_Stop_Log(handle));
    step("wcdma stop", SARN_FTM_WCDMA_BER_StopSession(handle));
    SARN_ClosePhonePort(handle);
    printf("closed %d\n", failures);
    return failures == 0 ? 0 : 1;
}
