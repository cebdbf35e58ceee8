/*
 * The update road without the update program: a small C program on the
 * update and restore programs' build of the phone library that makes, in
 * server mode, the calls an unattended update makes on its phone with the
 * NV form CNV:
 *
 *   update-road-baseline PORT MASK NAME1 ... NAME13
 *
 * asks the phone for its in-phone NV backup (the result is not looked at),
 * switches it to download mode and asks every 200 ms whether it still
 * answers as a diagnostic phone (at most 60 s), then, in place of the
 * update program's fixed countdown, every 200 ms until the phone server
 * reports the phone in download mode (at most 60 s), then flashes the 13 names
 * (empty words for none) as one multi-image download with the image MASK:
 * override off, trusted mode off, the default SPC, clear the error log, no
 * NV file, override the model check, no skipped reset, the custom flash
 * programmer 19. Prints "backup R", "switch R", "mode M SECONDS" (the
 * server's mode of the phone and the seconds from the download-mode
 * request until it said so), "times SWITCH UPLOAD" (the seconds from the
 * download-mode request to the end, and of the upload alone) and last "result 1" or "result 0 <error text>"; exit status 0 on
 * success, 1 on a failure, 2 on a bad command line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sarn_frontends.h>

enum { kNames = 13, kPollMs = 200, kLeaveLimitMs = 60000 };
/* The phone server's modes of a phone in its boot loader or programmer. */
enum { kModeDownload = 2, kModeStreamDownload = 6 };

static double now(void)
{
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

static void pause200ms(void)
{
    const struct timespec wait = {0, kPollMs * 1000000L};
    nanosleep(&wait, NULL);
}

static unsigned char onEvent(unsigned char* record)
{
    (void)record;
    return 1; /* go on */
}

/* The request's error text on one line. */
static void errorText(SarnContextHandle handle, char* text, size_t size)
{
    SarnBool error = 0;
    text[0] = '\0';
    SARN_SoftwareDownload_GetErrorInfo(handle, &error, text, (uint32_t)size);
    for (char* c = text; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\r' || *c == '\a' || *c == '\t') {
            *c = ' ';
        }
    }
}

int main(int argc, char** argv)
{
    char* end = NULL;
    const long port = argc == 3 + kNames ? strtol(argv[1], &end, 10) : 0;
    if (argc != 3 + kNames || *end != '\0' || port < 1 || port > 255) {
        fprintf(stderr, "usage: update-road-baseline PORT MASK NAME1 ... NAME13\n");
        return 2;
    }
    const long mask = strtol(argv[2], &end, 0);
    if (*end != '\0') {
        fprintf(stderr, "update-road-baseline: bad mask %s\n", argv[2]);
        return 2;
    }
    const char* const* names = (const char* const*)argv + 3;

    SARN_SetServerMode(1);
    SarnContextHandle handle = SARN_OpenPhonePortWithWait((uint16_t)port, 60000);
    if (handle == NULL) {
        printf("result 0 no context\n");
        return 1;
    }
    SARN_ConfigureCallBacks(handle, NULL, onEvent, NULL);

    printf("backup %d\n", (int)SARN_DIAG_NV_CNV_DIAG_BACKUP_F(handle));
    fflush(stdout);
    const double switchAt = now();
    printf("switch %d\n", (int)SARN_DIAG_DLOAD_F(handle));
    fflush(stdout);
    int waited = 0;
    while (SARN_IsPhoneConnected(handle)) {
        if (waited >= kLeaveLimitMs) {
            printf("result 0 the phone stayed in diagnostic mode\n");
            SARN_ClosePhonePort(handle);
            return 1;
        }
        pause200ms();
        waited += kPollMs;
    }

    int mode = 0;
    for (waited = 0; SARN_GetVemoPhoneStatus(handle, &mode), mode != kModeDownload && mode != kModeStreamDownload;
         waited += kPollMs) {
        if (waited >= kLeaveLimitMs) {
            printf("result 0 the phone server never saw the phone in download mode (mode %d)\n", mode);
            SARN_ClosePhonePort(handle);
            return 1;
        }
        pause200ms();
    }
    printf("mode %d %.3f\n", mode, now() - switchAt);
    fflush(stdout);

    const double uploadAt = now();
    const SarnBool flashed = SARN_UploadMultiImage(handle, names[0], names[1], names[2], names[3], names[4], names[5],
        names[6], names[7], names[8], names[9], names[10], names[11], names[12], 0, 0, "731864", 1, "", 1, 0, 1, 19,
        (int32_t)mask);
    const double endAt = now();
    printf("times %.3f %.3f\n", endAt - switchAt, endAt - uploadAt);
    if (flashed) {
        printf("result 1\n");
    } else {
        char text[256];
        errorText(handle, text, sizeof text);
        printf("result 0 %s\n", text);
    }
    SARN_ClosePhonePort(handle);
    return flashed ? 0 : 1;
}
