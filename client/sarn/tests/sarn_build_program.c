/*
 * A C program that runs the given steps on one phone and prints one line per
 * step, built twice: against libsarn (the main program's build) and against
 * libsarn_frontends (the update and restore programs' build), so that a test
 * sees where the two builds differ.
 *
 *   sarn_build_program direct|server PORT STEP...
 *
 * PORT 0 opens no port. Steps: version, timeout MS, pilot BAND, polar,
 * autocal, mode, mkdir PATH, writemem PATH SIZE, writefile LOCAL PATH,
 * enumdir PATH (the entries through the directory-entry callback), ultbf.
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
            printf("autocal %d\n", SARN_FTM_DO_GSM_AUTOCAL(handle, 10, 20, 30, 40, 1, 1, 2, 3, 4));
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
