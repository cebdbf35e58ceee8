/*
 * A C program that runs the given steps on one phone and prints one line per
 * step, built twice: against libsarn (the main program's build) and against
 * libsarn_frontends (the update and restore programs' build), so that a test
 * sees where the two builds differ.
 *
 *   sarn_build_program direct|server PORT STEP...
 *
 * PORT 0 opens no port. Steps: version, timeout MS, pilot BAND, polar,
 * autocal (powers that only fit the front ends' unsigned forms, the same
 * bits in the main build's signed ones), pathdelay VALUE, rsb, mode,
 * mkdir PATH, writemem PATH SIZE, writefile LOCAL PATH, enumdir PATH (the
 * entries through the directory-entry callback), ultbf, hsdpa, agcstart,
 * agcstop, agcwait MS, gsmstart, wcdmastart, idle, gsmmarks, bt (an HCI
 * command's event into a buffer with 8 guard bytes after the largest
 * event), nvbatch ITEM (a batch write of ITEM named read-only), startlog
 * FILE, stoplog, multi FOLDER (a multi-image download of the images
 * FOLDER/image0.mbn to image10.mbn).
 * Built for libsarn_frontends (SARN_PROGRAM_FRONTENDS) it uses that build's
 * header and its forms of the EFS callbacks and the UL TBF configuration.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(SARN_PROGRAM_FRONTENDS)
#include <sarn_frontends.h>

static unsigned char onEntry(const char* name, uint8_t entryType, uint16_t attributeMask, uint8_t bufferingOption,
    uint8_t cleanupOption, uint32_t creationDate, uint32_t size)
{
    (void)attributeMask;
    (void)bufferingOption;
    (void)cleanupOption;
    (void)creationDate;
    printf("entry %s %u %u\n", name, (unsigned)entryType, (unsigned)size);
    return 1;
}
#define CONFIGURE_EFS_CALLBACKS(handle) SARN_ConfigureEfsCallbacks(handle, NULL, onEntry)
#define CONFIGURE_UL_TBF(handle) SARN_FTM_EGPRS_BER_Configure_UL_TBF(handle, 5, 1, 1, 3, 0, 0)
typedef uint16_t PathDelay;
static SarnBool calpathRsb(SarnContextHandle handle, uint16_t a, uint16_t b)
{
    return SARN_FTM_DO_CALPATH_RSB(handle, 1, 0, a, b);
}
static SarnBool autocal(SarnContextHandle handle)
{
    return SARN_FTM_DO_GSM_AUTOCAL(handle, 40000u, 20, 3000000000u, 40, 1, 1, 2, 3, 4);
}
#else
#include <sarn.h>

static unsigned char onEntry(const char* name, uint8_t entryType, uint16_t attributeMask, uint8_t bufferingOption,
    uint8_t cleanupOption, uint32_t creationDate, uint32_t size, void* userContext)
{
    (void)attributeMask;
    (void)bufferingOption;
    (void)cleanupOption;
    (void)creationDate;
    (void)userContext;
    printf("entry %s %u %u\n", name, (unsigned)entryType, (unsigned)size);
    return 1;
}
#define CONFIGURE_EFS_CALLBACKS(handle) SARN_ConfigureEfsCallbacks(handle, NULL, onEntry)
#define CONFIGURE_UL_TBF(handle) SARN_FTM_EGPRS_BER_Configure_UL_TBF(handle, 5, 1, 0, 1, 3, 0, 0)
typedef int16_t PathDelay;
static SarnBool calpathRsb(SarnContextHandle handle, uint16_t a, uint16_t b)
{
    return SARN_FTM_DO_CALPATH_RSB(handle, 1, 0, &a, &b);
}
static SarnBool autocal(SarnContextHandle handle)
{
    return SARN_FTM_DO_GSM_AUTOCAL(handle, (int16_t)-25536, 20, (int32_t)-1294967296, 40, 1, 1, 2, 3, 4);
}
#endif

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: sarn_build_program direct|server PORT STEP...\n");
        return 2;
    }
    SARN_SetServerMode(strcmp(argv[1], "server") == 0 ? 1 : 0);
    const int port = atoi(argv[2]);
    SarnContextHandle handle = NULL;
    if (port != 0) {
        handle = SARN_OpenPhonePort((uint16_t)port);
        if (handle == NULL) {
            printf("open failed\n");
            return 1;
        }
    }
    static unsigned char data[4096];
    for (int i = 3; i < argc; ++i) {
        const char* step = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (strcmp(step, "version") == 0) {
            char version[SARN_LIBRARY_VERSION_SIZE] = "";
            SARN_GetLibraryVersion(version);
            printf("version %s\n", version);
        } else if (strcmp(step, "timeout") == 0) {
            printf("timeout %d\n", SARN_ConfigureTimeOut(handle, 0, (uint32_t)atoi(next)));
            ++i;
        } else if (strcmp(step, "pilot") == 0) {
            printf("pilot %d\n", SARN_FTM_CDMA2000_PILOT_ACQ(handle, (uint32_t)atoi(next), 283, 0));
            ++i;
        } else if (strcmp(step, "polar") == 0) {
            printf("polar %d\n", SARN_FTM_ENABLE_POLAR_REF_CAL(handle, 1));
        } else if (strcmp(step, "autocal") == 0) {
            printf("autocal %d\n", autocal(handle));
        } else if (strcmp(step, "pathdelay") == 0) {
            PathDelay delay = (PathDelay)atoi(next);
            const SarnBool done = SARN_FTM_SET_PATH_DELAY(handle, &delay);
            printf("pathdelay %d %d\n", done, (int)delay);
            ++i;
        } else if (strcmp(step, "rsb") == 0) {
            printf("rsb %d\n", calpathRsb(handle, 0x1234, 0x5678));
        } else if (strcmp(step, "hsdpa") == 0) {
            printf("hsdpa %d\n", SARN_FTM_HSDPA_BLER_Configure_PDSCH(handle, 3));
        } else if (strcmp(step, "agcstart") == 0) {
            printf("agcstart %d\n", SARN_FTM_WCDMA_AGC_Start_Log(handle));
        } else if (strcmp(step, "agcstop") == 0) {
            printf("agcstop %d\n", SARN_FTM_WCDMA_AGC_Stop_Log(handle));
        } else if (strcmp(step, "agcwait") == 0) {
            FTM2LogMessage_WCDMA_AGC agc;
            printf("agcwait %d\n", SARN_FTM_WCDMA_AGC_WaitForNextLog(handle, &agc, (uint32_t)atoi(next)));
            ++i;
        } else if (strcmp(step, "gsmstart") == 0) {
            printf("gsmstart %d\n", SARN_FTM_GSM_BER_StartSession(handle, 0));
        } else if (strcmp(step, "wcdmastart") == 0) {
            printf("wcdmastart %d\n", SARN_FTM_WCDMA_BER_StartSession(handle, 0));
        } else if (strcmp(step, "idle") == 0) {
            printf("idle %d\n", SARN_FTM_EGPRS_BER_StartIdleMode(handle));
        } else if (strcmp(step, "gsmmarks") == 0) {
            GSM_BER_State state;
            memset(&state, 0, sizeof state);
            SARN_FTM_GSM_BER_GetStatus(handle, &state);
            printf("gsmmarks %d\n", state.bMessageReceived[0]);
        } else if (strcmp(step, "bt") == 0) {
            static const uint8_t noop[] = {0x01, 0x00, 0x00, 0x00};
            uint8_t event[SARN_BT_MAX_EVENT_SIZE + 8];
            uint16_t size = 0;
            memset(event, 0xA5, sizeof event);
            const SarnBool found = SARN_FTM_BT_HCI_USER_CMD_WithEventResponse(handle, noop, sizeof noop, event, &size,
                5000);
            int kept = 1;
            for (size_t k = SARN_BT_MAX_EVENT_SIZE; k < sizeof event; ++k) {
                kept = kept && event[k] == 0xA5;
            }
            printf("bt %d %u %d\n", found, (unsigned)size, kept);
        } else if (strcmp(step, "nvbatch") == 0) {
            /* Item NEXT queued in batch mode and named read-only. */
            uint16_t item = (uint16_t)atoi(next);
            uint8_t value[4] = {1, 2, 3, 4};
            uint16_t status = 0;
            uint16_t lastId = 0;
            uint16_t replyStatus = 0;
            uint8_t itemStatus = 0;
            SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1);
            SARN_DIAG_NV_WRITE_BatchQueue_SetRO_List(handle, &item, 1);
            SARN_DIAG_NV_WRITE_F(handle, item, value, sizeof value, &status);
            const SarnBool flushed = SARN_DIAG_NV_WRITE_FlushBatchQueue(handle, &lastId, &replyStatus, &itemStatus);
            printf("nvbatch %d %u %u\n", flushed, (unsigned)lastId, (unsigned)itemStatus);
            ++i;
        } else if (strcmp(step, "startlog") == 0) {
            printf("startlog %d\n", SARN_StartLogging(handle, next));
            ++i;
        } else if (strcmp(step, "multi") == 0) {
            /* A multi-image download of the images NEXT/image0.mbn to image10.mbn. */
            char names[11][512];
            for (int k = 0; k < 11; ++k) {
                snprintf(names[k], sizeof names[k], "%s/image%d.mbn", next, k);
            }
            printf("multi %d\n",
                SARN_UploadMultiImage(handle, names[0], names[1], names[2], names[3], names[4], names[5], names[6],
                    names[7], names[8], names[9], names[10], "", "", 0, 1, "000000", 0, "", 0, 0, 0, 0, 0x3FF));
            ++i;
        } else if (strcmp(step, "stoplog") == 0) {
            printf("stoplog %d\n", SARN_StopLogging(handle));
        } else if (strcmp(step, "mode") == 0) {
            printf("mode %d\n", SARN_FTM_SET_MODE(handle, (FTM_RF_Mode_Enum)9));
        } else if (strcmp(step, "mkdir") == 0) {
            printf("mkdir %d\n", SARN_EFS2_DIAG_MKDIR(handle, next));
            ++i;
        } else if (strcmp(step, "writemem") == 0 && i + 2 < argc) {
            const uint32_t size = (uint32_t)atoi(argv[i + 2]);
            memset(data, 0x5A, sizeof data);
            printf("writemem %d\n", SARN_EFS2_DIAG_WRITE_FILE_MEM(handle, next, size <= sizeof data ? size : 0, data));
            i += 2;
        } else if (strcmp(step, "writefile") == 0 && i + 2 < argc) {
            printf("writefile %d\n", SARN_EfsWrite(handle, next, argv[i + 2]));
            i += 2;
        } else if (strcmp(step, "enumdir") == 0) {
            CONFIGURE_EFS_CALLBACKS(handle);
            printf("enumdir %d\n", SARN_EfsDirectory(handle, next));
            ++i;
        } else if (strcmp(step, "ultbf") == 0) {
            printf("ultbf %d\n", CONFIGURE_UL_TBF(handle));
        } else {
            printf("unknown step %s\n", step);
            return 2;
        }
    }
    if (handle != NULL) {
        SARN_ClosePhonePort(handle);
    }
    return 0;
}
