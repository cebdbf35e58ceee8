/*
 * A C program on libsarn, built by its test with the C compiler and the
 * flags pkg-config gives: the connection-level functions as a C caller
 * meets them.
 *
 *   sarn_c_program PHONE_PORT MISSING_PORT
 *
 * Prints one line per failed check and exits 1 when any failed.
 */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sarn.h>

static int failures = 0;

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            printf("sarn_c_program:%d: check failed: %s\n", __LINE__, #condition);                                     \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

static long elapsedMs(const struct timespec* start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start->tv_sec) * 1000L + (now.tv_nsec - start->tv_nsec) / 1000000L;
}

/* A handle whose context has ended: nothing reaches it any more. */
static int isStale(SarnContextHandle handle)
{
    uint16_t port = 0;
    return !SARN_GetComPortNumber(handle, &port) && !SARN_IsPhoneConnected(handle);
}

static void checkVersionAndMode(void)
{
    char version[32];
    SarnBool flags[4] = {9, 9, 9, 9};

    memset(version, 0x55, sizeof version);
    SARN_GetLibraryVersion(version);
    CHECK(strcmp(version, "SARN V04.22,DORMIKAS") == 0);
    CHECK((unsigned char)version[SARN_LIBRARY_VERSION_SIZE] == 0x55);
    SARN_GetServerModeFlags(&flags[0], &flags[1], &flags[2], &flags[3]);
    CHECK(flags[0] == 1 && flags[1] == 0 && flags[2] == 0 && flags[3] == 0);

    /* Server mode is the byte 1 exactly; anything else is direct mode. */
    SARN_SetServerMode(1);
    SARN_GetLibraryVersion(version);
    CHECK(strcmp(version, "SARN V04.22,VEMO") == 0);
    SARN_GetServerModeFlags(&flags[0], &flags[1], &flags[2], &flags[3]);
    CHECK(flags[0] == 1 && flags[1] == 1 && flags[2] == 1 && flags[3] == 1);
    SARN_SetServerMode(2);
    SARN_GetLibraryVersion(version);
    CHECK(strcmp(version, "SARN V04.22,DORMIKAS") == 0);
}

static void checkWaitWithoutPhone(uint16_t missingPort)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    CHECK(SARN_OpenPhonePortWithWait(missingPort, 300) == NULL);
    const long waited = elapsedMs(&start);
    CHECK(waited >= 290 && waited < 3000);

    /* No context was left behind: a fresh open makes one reference only. */
    SarnContextHandle handle = SARN_OpenPhonePort(missingPort);
    CHECK(handle != NULL);
    CHECK(!SARN_IsPhoneConnected(handle));
    SARN_ClosePhonePort(handle);
    CHECK(isStale(handle));
}

static void checkPhone(uint16_t phonePort)
{
    SarnContextHandle first = SARN_OpenPhonePort(phonePort);
    SarnContextHandle waited;
    uint16_t port = 0;

    CHECK(first != NULL);
    CHECK(SARN_OpenPhonePort(phonePort) == first);
    CHECK(SARN_IsPhoneConnected(first));
    CHECK(SARN_GetComPortNumber(first, &port) && port == phonePort);
    SARN_ClosePhonePort(first);
    CHECK(SARN_IsPhoneConnected(first));
    SARN_ClosePhonePort(first);
    CHECK(isStale(first));

    waited = SARN_OpenPhonePortWithWait(phonePort, 3000);
    CHECK(waited != NULL);
    CHECK(waited != first);
    CHECK(!SARN_SetCommandType(waited, 'k'));
    CHECK(SARN_SetCommandType(waited, ';'));
    CHECK(SARN_SetCommandType(waited, 'K'));
    /* One reference: one close ends it. */
    SARN_ClosePhonePort(waited);
    CHECK(isStale(waited));
    CHECK(!SARN_SetCommandType(waited, ';'));
    CHECK(!SARN_IsPhoneConnected(first));
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: sarn_c_program PHONE_PORT MISSING_PORT\n");
        return 2;
    }
    checkVersionAndMode();
    checkWaitWithoutPhone((uint16_t)atoi(argv[2]));
    checkPhone((uint16_t)atoi(argv[1]));
    /* Left open on purpose: the library ends its contexts when the process
     * ends, and the program must still exit cleanly. */
    CHECK(SARN_OpenPhonePort((uint16_t)atoi(argv[1])) != NULL);
    if (failures != 0) {
        printf("sarn_c_program: %d checks failed\n", failures);
        return 1;
    }
    printf("sarn_c_program: all checks passed\n");
    return 0;
}
