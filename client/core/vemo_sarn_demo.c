/*
 * vemo-sarn-demo: the main job of the phone library on one phone, through
 * its C interface: open the phone's port, check that a phone answers, print
 * the library version, close.
 *
 *   vemo-sarn-demo COM_PORT_NUMBER [WAIT_MS]
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <sarn.h>

static int usage(void)
{
    fprintf(stderr, "usage: vemo-sarn-demo COM_PORT_NUMBER [WAIT_MS]\n");
    return 2;
}

/* The text is accepted only if strtoul stops at its end, reports no range error and gives a value
   at or below maximum. errno is cleared first because strtoul sets it only on failure. */
static int parseNumber(const char* text, unsigned long maximum, unsigned long* value)
{
    char* end = NULL;
    errno = 0;
    *value = strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value <= maximum;
}

int main(int argc, char** argv)
{
    unsigned long port = 0;
    unsigned long waitMs = 5000;
    /* Port 0 and any value above 0xFFFE are refused, so the uint16_t cast below keeps the number
       whole. The wait defaults to 5000 ms and must fit in 32 bits. */
    if (argc < 2 || argc > 3 || !parseNumber(argv[1], 0xFFFE, &port) || port == 0 ||
        (argc == 3 && !parseNumber(argv[2], 0xFFFFFFFFul, &waitMs))) {
        return usage();
    }

    char version[SARN_LIBRARY_VERSION_SIZE];
    SARN_GetLibraryVersion(version);
    printf("vemo-sarn-demo: library %s\n", version);

    /* Tries again and again until a phone answers or the wait ends; a NULL handle means the wait
       ended with no answer. */
    SarnContextHandle phone = SARN_OpenPhonePortWithWait((uint16_t)port, (uint32_t)waitMs);
    if (phone == NULL) {
        printf("vemo-sarn-demo: no phone answered on COM%lu within %lu ms\n", port, waitMs);
        return 1;
    }
    uint16_t opened = 0;
    SARN_GetComPortNumber(phone, &opened);
    printf("vemo-sarn-demo: COM%u opened\n", (unsigned)opened);

    const int connected = SARN_IsPhoneConnected(phone);
    printf("vemo-sarn-demo: phone connected: %s\n", connected ? "yes" : "no");

    int16_t commandType = 0;
    if (connected && SARN_AutoDetectCommandType(phone, &commandType)) {
        printf("vemo-sarn-demo: factory-test command type: %d\n", commandType);
    }

    SARN_ClosePhonePort(phone);
    printf("vemo-sarn-demo: closed\n");
    /* The exit status is 0 only when the phone answered; a failed command-type query does not
       change it. */
    return connected ? 0 : 1;
}
