/*
 * A C program on libsarn that runs one fixed session against a phone and
 * prints what the phone answered, one line per step, so that a session on
 * the direct road and one through the phone server can be compared line by
 * line. Only functions that work in server mode are used.
 *
 *   sarn_road_program direct|server PORT LOCAL_FOLDER
 *
 * After "logging" it waits for 200 logs of code 0x1005 that the test makes
 * the phone send, and prints whether they came in order; after "ftm log"
 * it waits for one FTM log 10 record the test makes the phone send and
 * prints its size and bytes. Exits 1 when a step failed.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sarn.h>

static int failures = 0;

static void step(const char* name, int ok)
{
    if (!ok) {
        printf("failed %s\n", name);
        ++failures;
    }
}

static void hex(const unsigned char* data, unsigned length)
{
    for (unsigned i = 0; i < length; ++i) {
        printf("%02X", data[i]);
    }
}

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

static unsigned char (*logs)[SARN_MAX_PACKET_SIZE];

/* Whether the text log holds `text` anywhere. */
static int logHolds(const char* path, const char* text)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return 0;
    }
    char line[8192];
    int found = 0;
    while (!found && fgets(line, sizeof line, file) != NULL) {
        found = strstr(line, text) != NULL;
    }
    fclose(file);
    return found;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: sarn_road_program direct|server PORT LOCAL_FOLDER\n");
        return 2;
    }
    SARN_SetServerMode(strcmp(argv[1], "server") == 0 ? 1 : 0);
    SarnBool flags[4] = {9, 9, 9, 9};
    SARN_GetServerModeFlags(&flags[0], &flags[1], &flags[2], &flags[3]);
    printf("mode %d %d %d %d\n", flags[0], flags[1], flags[2], flags[3]);

    SarnContextHandle handle = SARN_OpenPhonePortWithWait((uint16_t)atoi(argv[2]), 60000);
    if (flags[3] && handle != NULL) {
        /* The server's lists, and the first port with a phone. */
        uint16_t ports[8];
        uint16_t count = 8;
        step("all ports", SARN_GetAllPortList(&count, ports));
        printf("server ports");
        for (unsigned i = 0; i < count; ++i) {
            printf(" %u", (unsigned)ports[i]);
        }
        count = 8;
        step("phone ports", SARN_GetAvailablePhonesPortList(&count, ports, 0, NULL));
        printf("\nserver phones");
        for (unsigned i = 0; i < count; ++i) {
            printf(" %u", (unsigned)ports[i]);
        }
        SarnContextHandle first = SARN_OpenPhonePort(0xFFFF);
        uint16_t firstPort = 0;
        step("first phone", first == handle && SARN_GetComPortNumber(first, &firstPort));
        SARN_ClosePhonePort(first);
        printf("\nserver first %u\n", (unsigned)firstPort);
    }
    step("open", handle != NULL);
    if (handle == NULL) {
        return 1;
    }
    printf("open\n");
    fflush(stdout);

    char compilationDate[12] = {0}, compilationTime[9] = {0}, releaseDate[12] = {0}, releaseTime[9] = {0};
    char versionDirectory[9] = {0};
    uint8_t scm = 0, cai = 0, model = 0, slot = 0, vocoderMajor = 0, vocoderMinor = 0;
    uint16_t firmware = 0;
    step("version",
        SARN_DIAG_VERNO_F(handle, compilationDate, compilationTime, releaseDate, releaseTime, versionDirectory, &scm,
            &cai, &model, &firmware, &slot, &vocoderMajor, &vocoderMinor));
    printf("version %s %s %s %s %s %u %u %u %u %u %u %u\n", compilationDate, compilationTime, releaseDate, releaseTime,
        versionDirectory, scm, cai, model, firmware, slot, vocoderMajor, vocoderMinor);

    uint32_t esn = 0;
    step("esn", SARN_DIAG_READ_ESN_F(handle, &esn));
    printf("esn %08X\n", (unsigned)esn);
    uint8_t status = 0xFF;
    step("status", SARN_DIAG_STATUS_F(handle, &status));
    printf("status %u\n", (unsigned)status);

    /* NV write, then read back. */
    uint8_t item[128];
    uint16_t nvStatus = 0xFFFF;
    for (unsigned i = 0; i < sizeof item; ++i) {
        item[i] = (uint8_t)(i * 7 + 1);
    }
    step("nv write", SARN_DIAG_NV_WRITE_F(handle, 71, item, 128, &nvStatus));
    printf("nv write %u\n", (unsigned)nvStatus);
    memset(item, 0, sizeof item);
    nvStatus = 0xFFFF;
    step("nv read", SARN_DIAG_NV_READ_F(handle, 71, item, 128, &nvStatus));
    printf("nv read %u ", (unsigned)nvStatus);
    hex(item, 8);
    printf("\n");

    /* The service programming code is sent but never written to the log. */
    char logPath[4096];
    snprintf(logPath, sizeof logPath, "%s/%s-log.txt", argv[3], argv[1]);
    step("start log", SARN_StartLogging(handle, logPath));
    uint8_t spc[6] = {'2', '4', '6', '8', '1', '3'};
    uint8_t spcResult = 0xFF;
    step("spc", SARN_DIAG_SPC_F(handle, spc, &spcResult));
    SARN_StopLogging(handle);
    printf("spc %u %s\n", (unsigned)spcResult,
        logHolds(logPath, "246813") || logHolds(logPath, "32 34 36 38 31 33") ? "exposed" : "masked");

    /* An EFS file written, listed and read back. */
    char local[4096], back[4096];
    snprintf(local, sizeof local, "%s/%s-out.txt", argv[3], argv[1]);
    snprintf(back, sizeof back, "%s/%s-back.txt", argv[3], argv[1]);
    FILE* file = fopen(local, "wb");
    step("local file", file != NULL);
    if (file != NULL) {
        fputs("through the road\n", file);
        fclose(file);
    }
    step("efs mkdir", SARN_EFS2_DIAG_MKDIR(handle, "/road"));
    step("efs write", SARN_EfsWrite(handle, local, "/road/file.txt"));
    SARN_ConfigureEfsCallbacks(handle, NULL, onEntry);
    step("efs list", SARN_EfsDirectory(handle, "/road"));
    step("efs read", SARN_EfsRead(handle, "/road/file.txt", back));
    char text[64] = {0};
    file = fopen(back, "rb");
    if (file != NULL) {
        if (fgets(text, sizeof text, file) == NULL) {
            text[0] = '\0';
        }
        fclose(file);
    }
    text[strcspn(text, "\n")] = '\0';
    printf("efs read %s\n", text);

    /* Log masks set and read back through the mask request. */
    const uint16_t codes[] = {0x117C, 0x1005};
    step("log codes", SARN_DIAG_AddExtendedLogCodes(handle, 1, codes, 2));
    unsigned char mask[8 + 0x900 / 8] = {1, 0, 0, 0, 0xFF, 0x08, 0, 0};
    step("log mask", SARN_DIAG_SetExtendedLogMask(handle, 4, mask, sizeof mask));
    printf("log mask %02X %02X\n", mask[8], mask[8 + 0x17C / 8]);

    /* Through the server, a second opener closes again (the port closes,
     * the context stays) and opens once more: the port opens anew, its
     * listener registered once only. The context is left open at the end:
     * the library ends it when the program exits. */
    if (flags[3]) {
        step("second open", SARN_OpenPhonePort((uint16_t)atoi(argv[2])) == handle);
        SARN_ClosePhonePort(handle);
        step("third open", SARN_OpenPhonePort((uint16_t)atoi(argv[2])) == handle);
    }

    /* 200 logs, in order, through the road's events. */
    step("logging", SARN_DIAG_SetPhoneLoggingState(handle, 1));
    printf("logging\n");
    fflush(stdout);
    logs = malloc(200 * sizeof *logs);
    uint16_t sizes[200];
    uint16_t found = 200;
    step("logs", logs != NULL && SARN_DIAG_GetMultipleLogs(handle, 1, 0x1005, &found, 30000, logs, sizes));
    int inOrder = found == 200;
    for (unsigned i = 0; inOrder && i < found; ++i) {
        inOrder = (logs[i][16] | logs[i][17] << 8) == (int)i;
    }
    uint32_t left = 0;
    SARN_DIAG_GetPhoneLogQueueSize(handle, &left);
    printf("logs %u %s, %u left\n", (unsigned)found, inOrder ? "in order" : "out of order", (unsigned)left);
    free(logs);

    /* A factory-test log record through the road's events: its id and data,
     * nothing after them; and a factory-test read-back. */
    step("ftm log", SARN_FTM_LOG_StartFTM_Log(handle, 10));
    printf("ftm log\n");
    fflush(stdout);
    FTM2LogMessage* record = malloc(sizeof *record);
    uint16_t recordSize = 0;
    step("ftm record", record != NULL && SARN_FTM_LOG_WaitForNextLog(handle, 10, record, &recordSize, 30000));
    printf("ftm record %u ", (unsigned)recordSize);
    hex((const unsigned char*)record, recordSize);
    printf("\n");
    free(record);
    step("ftm log stop", SARN_FTM_LOG_StopFTM_Log(handle, 10));
    uint16_t agc = 0;
    step("rx agc", SARN_FTM_GET_RX_AGC(handle, &agc));
    printf("rx agc %04X\n", (unsigned)agc);

    SARN_ClosePhonePort(handle);
    printf("closed %d\n", failures);
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
