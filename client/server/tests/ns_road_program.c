/*
 * A C program on libsarn that runs a CDMA2000 and an EVDO non-signalling
 * test against a phone and prints each step's result and the figures that
 * do not depend on timing, one line each, so that the tests on the direct
 * road and through the phone server can be compared line by line.
 *
 *   ns_road_program direct|server PORT
 *
 * Exits 1 when a step failed.
 */
#include "road_program.h"

int main(int argc, char** argv)
{
    int exitCode = 0;
    SarnContextHandle handle = openRoad(argc, argv, "ns_road_program", &exitCode);
    if (handle == NULL) {
        return exitCode;
    }
    /* A generous wait: a server under a sanitizer takes its time. */
    SARN_ConfigureTimeOut(handle, BREK_TIMEOUT_RADIO_STATUS, 10000);
    step("cdma2000 start", SARN_FTM_CDMA2000_NS_Start(handle, 0, 0.0));
    step("cdma2000 rc", SARN_FTM_CDMA2000_NS_SetSER_RCandRS(handle, 3, 0));
    step("cdma2000 acquire", SARN_FTM_CDMA2000_AcquireSyncAndDemodFCH(handle, 1, 283, 3, 9, 2));
    uint32_t symbols = 0, symbolErrors = 0, frames = 0, frameErrors = 0;
    double ser = 0, fer = 0;
    step("cdma2000 fch",
        SARN_FTM_CDMA2000_NS_Get_FCH_SER_FER(handle, 0xFFFFFFFFu, 3, &symbols, &symbolErrors, &frames, &frameErrors,
            &ser, &fer, 20000));
    printf("cdma2000 frames %d symbols %d errors %d\n", frames > 3, symbols == frames * 768, frameErrors == frames);
    FTM_CDMA2000_NS_Status_Struct cdma;
    memset(&cdma, 0, sizeof cdma);
    step("cdma2000 status", SARN_FTM_CDMA2000_NS_GetStatus(handle, &cdma));
    printf("cdma2000 searcher %u agc %d\n", (unsigned)cdma.iSearcherState, cdma.AGC_C0_Average.iCount > 0);
    step("cdma2000 stop", SARN_FTM_CDMA2000_NS_Stop(handle));

    step("evdo start", SARN_FTM_EVDO_NS_Start(handle, 1, 0.0));
    step("evdo pilot", SARN_FTM_EVDO_PILOT_ACQ(handle, 1, 500, 0, 0));
    step("evdo system time", SARN_FTM_EVDO_SYS_TIME_ACQ(handle));
    uint32_t packets = 0;
    double per = 0;
    step("evdo per", SARN_FTM_EVDO_NS_GetPER(handle, 100, &packets, &per, 20000));
    printf("evdo packets %d per %.4f\n", packets > 100, per);
    step("evdo stop", SARN_FTM_EVDO_NS_Stop(handle));
    SARN_ClosePhonePort(handle);
    printf("closed %d\n", failures);
    return failures == 0 ? 0 : 1;
}
