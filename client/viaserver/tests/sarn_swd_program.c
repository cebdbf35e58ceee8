/*
 * A C program on libsarn that runs the suite's main job through the phone
 * server, one request per invocation, and prints its outcome:
 *
 *   sarn-swd-program PORT RECORDS backup ZRN
 *   sarn-swd-program PORT RECORDS restore ZRN SKIP_MODEL_CHECK [ALLOW_ESN_MISMATCH]
 *       (ALLOW_ESN_MISMATCH 1 when not given)
 *   sarn-swd-program PORT RECORDS multi PARTITION OTPBL PBL ... (11 names)
 *       also prints "stream BYTES STREAM_SECONDS CALL_SECONDS": the images'
 *       bytes, the time from the first image's start event to the
 *       completion event, and the whole call's time
 *   sarn-swd-program PORT RECORDS hex IMAGE [FOLDER]
 *   sarn-swd-program PORT RECORDS cefs CEFS PARTITION
 *   sarn-swd-program PORT RECORDS cefs2 CEFS PARTITION
 *   sarn-swd-program PORT RECORDS bootloader HEX
 *   sarn-swd-program PORT RECORDS boothex BOOT IMAGE FOLDER
 *       names BOOT as the boot file before the next HEX image, then
 *       downloads IMAGE twice (names relative to FOLDER, as for hex); prints
 *       "boot R" and "first R TEXT" for the boot file and the first image,
 *       and appends the second image's records to RECORDS.second
 *   sarn-swd-program PORT RECORDS autorestore ZRN multi PARTITION OTPBL ...
 *   sarn-swd-program PORT RECORDS autorestore ZRN hex IMAGE FOLDER
 *       flashes with an NV backup into ZRN; prints "flash R TEXT"; when the
 *       flash asked for an automatic restore, restores ZRN with the
 *       automatic-restore flag (the last line is its result)
 *   sarn-swd-program PORT RECORDS nvread ITEM[:INDEX] ...
 *       prints "nv ITEM INDEX STATUS HEX" for each: the NV status and the
 *       128 data bytes as the phone's reply holds them (an indexed item's
 *       element after its index byte); HEX is empty unless the status is 0
 *   sarn-swd-program PORT RECORDS abort-multi PARTITION OTPBL PBL ...
 *   sarn-swd-program PORT RECORDS status
 *   sarn-swd-program PORT RECORDS hold      (stays a client until killed)
 *       waits up to 60 s for the server to list a phone on PORT and says
 *       "holding 1" (or "holding 0" when none came)
 *
 * Every download event record the callback receives is appended, as its
 * 124 bytes, to the file RECORDS. The last line is "result 1" or
 * "result 0 <error text>" (line feeds and bells of the text as spaces),
 * after a failure preceded by "why <SARN_GetLastErrorText>". The port is
 * opened with SARN_OpenPhonePortWithWait and 60000 ms, or the milliseconds
 * of SARN_SWD_OPEN_WAIT_MS (0: SARN_OpenPhonePort); when no context comes
 * the line is "result 0 no context: <SARN_GetLastErrorText>".
 * abort-multi calls SARN_AbortSW_DownloadOperation from a second thread once
 * the first image-write progress arrives and prints the time from the abort
 * to the request's return and the whole call's.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sarn.h>

static FILE* records;
static pthread_mutex_t recordsLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t progressLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t progressSeen = PTHREAD_COND_INITIALIZER;
static int progress = 0;
static double abortedAt = 0;
static double streamStart = 0, streamEnd = 0;
static uint64_t streamBytes = 0;
static SarnContextHandle handle;

static double now(void)
{
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

static unsigned char onEvent(unsigned char* record)
{
    /* The three relays may call at once. */
    pthread_mutex_lock(&recordsLock);
    fwrite(record, 1, SWD_EVENT_RECORD_SIZE, records);
    fflush(records);
    pthread_mutex_unlock(&recordsLock);
    uint32_t type = (uint32_t)record[0] | (uint32_t)record[1] << 8;
    if (type == SWD_MIStartDownload) {
        pthread_mutex_lock(&recordsLock);
        if (streamStart == 0) {
            streamStart = now();
        }
        streamBytes += (uint32_t)record[8] | (uint32_t)record[9] << 8 | (uint32_t)record[10] << 16
            | (uint32_t)record[11] << 24;
        pthread_mutex_unlock(&recordsLock);
    }
    if (type == SWD_MIDownloadComplete) {
        pthread_mutex_lock(&recordsLock);
        streamEnd = now();
        pthread_mutex_unlock(&recordsLock);
    }
    if (type == SWD_MIDownloadProgress) {
        pthread_mutex_lock(&progressLock);
        progress = 1;
        pthread_cond_signal(&progressSeen);
        pthread_mutex_unlock(&progressLock);
    }
    return 0;
}

static void* aborter(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&progressLock);
    while (!progress) {
        pthread_cond_wait(&progressSeen, &progressLock);
    }
    pthread_mutex_unlock(&progressLock);
    abortedAt = now();
    printf("abort %d\n", (int)SARN_AbortSW_DownloadOperation(handle));
    fflush(stdout);
    return NULL;
}

static SarnBool multi(char** names, const char* nvBackupFile)
{
    return SARN_UploadMultiImage(handle, names[0], names[1], names[2], names[3], names[4], names[5], names[6], names[7],
        names[8], names[9], names[10], "", "", 0, 1, "000000", 0, nvBackupFile, 0, 0, 0, 0, 0x3FF);
}

/* The request's error text, line feeds, bells and tabs as spaces. */
static void errorText(char* text, size_t size)
{
    SarnBool error = 0;
    text[0] = '\0';
    SARN_SoftwareDownload_GetErrorInfo(handle, &error, text, (uint32_t)size);
    for (char* c = text; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\a' || *c == '\t') {
            *c = ' ';
        }
    }
}

/* SARN_GetLastErrorText on one line. */
static void lastErrorText(char* text, size_t size)
{
    SARN_GetLastErrorText(text, (uint32_t)size);
    for (char* c = text; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\a' || *c == '\t') {
            *c = ' ';
        }
    }
}

/* From now on the callback's records go to RECORDS.second. */
static int switchRecords(const char* name)
{
    char second[4096];
    snprintf(second, sizeof second, "%s.second", name);
    FILE* next = fopen(second, "ab");
    if (next == NULL) {
        perror(second);
        return 0;
    }
    pthread_mutex_lock(&recordsLock);
    fclose(records);
    records = next;
    pthread_mutex_unlock(&recordsLock);
    return 1;
}

/* The nvread request: one line per item, then the result. */
static int readItems(int count, char** items)
{
    for (int i = 0; i < count; ++i) {
        char* colon = strchr(items[i], ':');
        const uint16_t item = (uint16_t)atoi(items[i]);
        const int indexed = colon != NULL;
        const uint8_t index = indexed ? (uint8_t)atoi(colon + 1) : 0;
        uint8_t data[SARN_NV_ITEM_SIZE];
        memset(data, 0, sizeof data);
        uint16_t status = 0xFFFF;
        SarnBool exchanged = 0;
        if (indexed) {
            data[0] = index;
            exchanged = SARN_DIAG_NV_READ_ARRAY_F(handle, item, index, data + 1, SARN_NV_ITEM_SIZE - 1, &status);
        } else {
            exchanged = SARN_DIAG_NV_READ_F(handle, item, data, SARN_NV_ITEM_SIZE, &status);
        }
        if (!exchanged) {
            printf("result 0 the NV read of %s failed\n", items[i]);
            fflush(stdout);
            SARN_ClosePhonePort(handle);
            return 1;
        }
        printf("nv %u %u %u ", (unsigned)item, (unsigned)index, (unsigned)status);
        for (size_t at = 0; status == 0 && at < sizeof data; ++at) {
            printf("%02x", data[at]);
        }
        printf("\n");
    }
    printf("result 1\n");
    fflush(stdout);
    SARN_ClosePhonePort(handle);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: sarn-swd-program PORT RECORDS REQUEST ...\n");
        return 2;
    }
    records = fopen(argv[2], "ab");
    if (records == NULL) {
        perror(argv[2]);
        return 2;
    }
    SARN_SetServerMode(1);
    const char* request = argv[3];
    if (strcmp(request, "hold") == 0) {
        /* The server lists a phone once its port has found it, which takes
         * a while after the server or the port starts: the requests that
         * follow the holder need it listed. */
        handle = SARN_OpenPhonePortWithWait((uint16_t)atoi(argv[1]), 60000);
        printf("holding %d\n", handle != NULL && SARN_IsPhoneConnected(handle) ? 1 : 0);
        fflush(stdout);
        for (;;) {
            pause();
        }
    }
    /* Every request is made once the server lists the phone: a server that
     * has just started may not have found it yet. */
    /* A phone left in its boot loader or flash programmer answers no
     * diagnostic request: with SARN_SWD_OPEN_ONLY the port is opened
     * without waiting for a diagnostic phone. */
    const char* wait = getenv("SARN_SWD_OPEN_WAIT_MS");
    const long waitMs = getenv("SARN_SWD_OPEN_ONLY") != NULL ? 0 : wait != NULL ? atol(wait) : 60000;
    handle = waitMs > 0 ? SARN_OpenPhonePortWithWait((uint16_t)atoi(argv[1]), (uint32_t)waitMs)
                        : SARN_OpenPhonePort((uint16_t)atoi(argv[1]));
    if (handle == NULL) {
        char why[1024];
        lastErrorText(why, sizeof why);
        printf("result 0 no context: %s\n", why);
        return 1;
    }
    SARN_ConfigureCallBacks(handle, NULL, onEvent, NULL);
    SarnBool ok = 0;
    double began = now();
    if (strcmp(request, "backup") == 0 && argc == 5) {
        ok = SARN_DownloadZrnFile(handle, argv[4], "000000");
    } else if (strcmp(request, "restore") == 0 && (argc == 6 || argc == 7)) {
        const SarnBool allowEsnMismatch = argc == 7 ? (SarnBool)atoi(argv[6]) : 1;
        ok = SARN_UploadZrnFile(handle, argv[4], "000000", 0, 0, allowEsnMismatch, (SarnBool)atoi(argv[5]));
    } else if (strcmp(request, "multi") == 0 && argc == 15) {
        ok = multi(argv + 4, "");
        /* From the first image's start to the completion: the stream. */
        printf("stream %llu %.3f %.3f\n", (unsigned long long)streamBytes,
            streamEnd > streamStart ? streamEnd - streamStart : -1.0, now() - began);
    } else if (strcmp(request, "abort-multi") == 0 && argc == 15) {
        pthread_t thread;
        pthread_create(&thread, NULL, aborter, NULL);
        ok = multi(argv + 4, "");
        pthread_mutex_lock(&progressLock);
        progress = 1; /* frees the aborter when no progress came */
        pthread_cond_signal(&progressSeen);
        pthread_mutex_unlock(&progressLock);
        double returned = now();
        pthread_join(thread, NULL);
        printf("abort-to-return %.3f\n", abortedAt > 0 ? returned - abortedAt : -1.0);
        printf("seconds %.3f\n", returned - began);
    } else if (strcmp(request, "hex") == 0 && (argc == 5 || argc == 6)) {
        /* The agent takes a relative name from its data folder (an absolute
         * path only from a client of the server's own user); FOLDER is that folder, where
         * the name is checked here too. */
        if (argc == 6 && chdir(argv[5]) != 0) {
            perror(argv[5]);
            return 2;
        }
        ok = SARN_UploadHexFile(handle, argv[4], "000000", 0, 0, 0, 0, 0, 0, "");
    } else if (strcmp(request, "boothex") == 0 && argc == 7) {
        if (chdir(argv[6]) != 0) {
            perror(argv[6]);
            return 2;
        }
        char text[1024];
        const SarnBool named = SARN_UploadBootFileBeforeHexFile(handle, argv[4]);
        printf("boot %d\n", (int)named);
        const SarnBool first = SARN_UploadHexFile(handle, argv[5], "000000", 0, 0, 0, 0, 0, 0, "");
        errorText(text, sizeof text);
        printf("first %d %s\n", (int)first, first ? "" : text);
        fflush(stdout);
        if (!switchRecords(argv[2])) {
            return 2;
        }
        ok = SARN_UploadHexFile(handle, argv[5], "000000", 0, 0, 0, 0, 0, 0, "");
    } else if (strcmp(request, "autorestore") == 0
        && ((argc == 17 && strcmp(argv[5], "multi") == 0) || (argc == 8 && strcmp(argv[5], "hex") == 0))) {
        const char* zrn = argv[4];
        SarnBool flashed = 0;
        if (argc == 17) {
            flashed = multi(argv + 6, zrn);
        } else {
            if (chdir(argv[7]) != 0) {
                perror(argv[7]);
                return 2;
            }
            flashed = SARN_UploadHexFile(handle, argv[6], "000000", 0, 0, 0, 0, 0, 1, zrn);
        }
        char text[1024];
        errorText(text, sizeof text);
        printf("flash %d %s\n", (int)flashed, flashed ? "" : text);
        fflush(stdout);
        /* The library reports the phone's request for an automatic restore
         * as the flash's error: the caller restores the backup it asked
         * for, with the automatic-restore flag. */
        if (!flashed && strstr(text, "auto restore") != NULL) {
            ok = SARN_UploadZrnFile(handle, zrn, "000000", 1, 0, 1, 0);
        }
    } else if (strcmp(request, "cefs") == 0 && argc == 6) {
        ok = SARN_UploadCEFS_File(handle, argv[4], argv[5]);
    } else if (strcmp(request, "cefs2") == 0 && argc == 6) {
        ok = SARN_UploadCEFS_File2(handle, argv[4], argv[5], 0);
    } else if (strcmp(request, "bootloader") == 0 && argc == 5) {
        ok = SARN_UploadBootLoaderOnlyHexFile(handle, argv[4], "000000", 0, 0);
    } else if (strcmp(request, "nvread") == 0 && argc >= 5) {
        return readItems(argc - 4, argv + 4);
    } else if (strcmp(request, "status") == 0 && argc == 4) {
        int mode = -1;
        ok = SARN_GetVemoPhoneStatus(handle, &mode);
        printf("mode %d\n", mode);
    } else {
        fprintf(stderr, "unknown request %s\n", request);
        return 2;
    }
    char text[1024];
    errorText(text, sizeof text);
    if (ok) {
        printf("result 1\n");
    } else {
        char why[1024];
        lastErrorText(why, sizeof why);
        printf("why %s\n", why);
        printf("result 0 %s\n", text);
    }
    fflush(stdout);
    SARN_ClosePhonePort(handle);
    fclose(records);
    return ok ? 0 : 1;
}
