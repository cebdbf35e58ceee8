/*
 * vemo-sarn-demo: the main job of the phone library on one phone, through
 * its C interface: open the phone's port, check that a phone answers, print
 * the library version, read the phone's version record, ESN and status,
 * write an NV item and read it back, write a small file into the phone's
 * EFS, list its folder and read the file back, close.
 *
 *   vemo-sarn-demo [--server] COM_NUMBER [WAIT_MS]
 *
 * With --server the same steps go through the phone server, which owns the
 * port; the wait is then for the phone to answer through it (after a reset,
 * a flash or the server's start).
 *
 * --help and --version answer as every program of the suite does; a bad
 * command line is refused with exit status 2.
 *
 * It needs sarn.h alone, so that a copy builds as any C program on the
 * library does: cc vemo_sarn_demo.c $(pkg-config --cflags --libs sarn)
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sarn.h>

/* The suite's build gives its version; a copy built on its own says so. */
#ifndef VEMO_BUILD_VERSION
#define VEMO_BUILD_VERSION "(built outside the suite)"
#endif

static const char usageLine[] = "usage: vemo-sarn-demo [--server] COM_NUMBER [WAIT_MS]\n";

static const char helpText[] = "Tries the phone library on one phone: opens the phone's port COM<COM_NUMBER>\n"
                               "(5 for COM5, as the port map or vemo-phonesim --com names it), waits up to\n"
                               "WAIT_MS milliseconds (default 5000) for a phone to answer, then reads its\n"
                               "version, ESN and status, writes NV item 71 and reads it back, writes a file\n"
                               "into the phone's file system, lists its folder and reads the file back.\n"
                               "\n"
                               "Options:\n"
                               "  -h,--help   Print this help message and exit\n"
                               "  --server    Go through the phone server (started on demand; the port must\n"
                               "              be one of its Ports): WAIT_MS is then how long to wait for the\n"
                               "              phone to answer through it, e.g. after a flash's reset\n"
                               "  --version   Print the version and exit\n"
                               "\n"
                               "Exit codes: 0 every step worked, 1 a step failed, 2 a bad command line.\n";

/* A refused command line: why, the usage line, exit status 2. */
static int usage(const char* why, const char* word)
{
    fprintf(stderr, "vemo-sarn-demo: %s%s\n%sRun vemo-sarn-demo --help for more.\n", why, word, usageLine);
    return 2;
}

static int parseNumber(const char* text, unsigned long maximum, unsigned long* value)
{
    char* end = NULL;
    errno = 0;
    *value = strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value <= maximum;
}

/* The NV item the demo writes and reads back. */
#define DEMO_NV_ITEM 71
#define DEMO_NV_ITEM_TEXT "71"

/* A failed call: what failed and the library's reason for it. */
static void printFailure(const char* what)
{
    char reason[256] = {0};
    SARN_GetLastErrorText(reason, sizeof reason);
    printf("vemo-sarn-demo: %s failed: %s\n", what, reason[0] != '\0' ? reason : "no reason given");
}

static void printText(const char* label, const char* text, size_t size)
{
    printf("vemo-sarn-demo:   %s \"%.*s\"\n", label, (int)size, text);
}

static int readIdentity(SarnContextHandle phone)
{
    char compilationDate[11] = {0}, compilationTime[8] = {0}, releaseDate[11] = {0}, releaseTime[8] = {0},
         directory[8] = {0};
    uint8_t stationClass = 0, cai = 0, model = 0, slot = 0, vocoderMajor = 0, vocoderMinor = 0;
    uint16_t firmware = 0;
    if (!SARN_DIAG_VERNO_F(phone, compilationDate, compilationTime, releaseDate, releaseTime, directory, &stationClass,
            &cai, &model, &firmware, &slot, &vocoderMajor, &vocoderMinor)) {
        printFailure("the version request");
        return 0;
    }
    printf("vemo-sarn-demo: version record\n");
    printText("compiled", compilationDate, sizeof compilationDate);
    printText("at", compilationTime, sizeof compilationTime);
    printText("released", releaseDate, sizeof releaseDate);
    printText("directory", directory, sizeof directory);
    printf("vemo-sarn-demo:   model %u, firmware 0x%04X, CAI revision %u, vocoder %u.%u\n", (unsigned)model,
        (unsigned)firmware, (unsigned)cai, (unsigned)vocoderMajor, (unsigned)vocoderMinor);

    uint32_t esn = 0;
    if (!SARN_DIAG_READ_ESN_F(phone, &esn)) {
        printFailure("reading the ESN");
        return 0;
    }
    printf("vemo-sarn-demo: ESN 0x%08X\n", (unsigned)esn);

    uint8_t status = 0;
    if (!SARN_DIAG_STATUS_F(phone, &status)) {
        printFailure("the status request");
        return 0;
    }
    printf("vemo-sarn-demo: status %u (%s)\n", (unsigned)status, status == 1 ? "online" : "offline");
    return 1;
}

static void printBytes(const char* label, const uint8_t* bytes, int count)
{
    printf("vemo-sarn-demo:   %s", label);
    for (int i = 0; i < count; ++i) {
        printf(" %02X", bytes[i]);
    }
    printf("\n");
}

/* Whether an NV call on the demo's item went through with NV status 0;
 * says why not otherwise. */
static int nvItemDone(int sent, uint16_t status, const char* doing, const char* refusal)
{
    if (!sent) {
        printFailure(doing);
        return 0;
    }
    if (status != 0) {
        printf("vemo-sarn-demo: %s NV item %d (NV status %u)\n", refusal, DEMO_NV_ITEM, (unsigned)status);
        return 0;
    }
    return 1;
}

static int writeAndReadBack(SarnContextHandle phone)
{
    uint8_t written[SARN_NV_ITEM_SIZE] = {0};
    const char greeting[] = "vemo demo";
    memcpy(written, greeting, sizeof greeting);
    uint16_t status = 0;
    const int sent = SARN_DIAG_NV_WRITE_F(phone, DEMO_NV_ITEM, written, (int)sizeof written, &status);
    if (!nvItemDone(sent, status, "writing NV item " DEMO_NV_ITEM_TEXT, "the phone refused")) {
        return 0;
    }
    printf("vemo-sarn-demo: wrote NV item %d\n", DEMO_NV_ITEM);
    printBytes("wrote", written, 12);

    uint8_t read[SARN_NV_ITEM_SIZE];
    memset(read, 0, sizeof read);
    status = 0;
    const int answered = SARN_DIAG_NV_READ_F(phone, DEMO_NV_ITEM, read, (int)sizeof read, &status);
    if (!nvItemDone(answered, status, "reading NV item " DEMO_NV_ITEM_TEXT, "the phone could not read")) {
        return 0;
    }
    printBytes("read ", read, 12);
    const int same = memcmp(read, written, sizeof read) == 0;
    printf("vemo-sarn-demo: NV item %d read back %s (\"%s\")\n", DEMO_NV_ITEM, same ? "as written" : "CHANGED",
        (const char*)read);
    return same;
}

static unsigned char printEntry(const char* path, uint8_t kind, uint16_t attributeMask, uint8_t bufferingOption,
    uint8_t cleanupOption, uint32_t changeTime, uint32_t size, void* context)
{
    (void)attributeMask;
    (void)bufferingOption;
    (void)cleanupOption;
    (void)changeTime;
    (void)context;
    printf("vemo-sarn-demo:   %s %s, %u bytes\n",
        kind == 0       ? "folder"
            : kind == 2 ? "link"
                        : "file",
        path, (unsigned)size);
    return 1;
}

/* Writes a small file into the phone's EFS, lists its folder and reads the
 * file back; 0 when what came back is what went in. */
static int efsRoundTrip(SarnContextHandle phone)
{
    static const char kFolder[] = "/vemo-demo";
    static const char kPhoneFile[] = "/vemo-demo/hello.txt";
    static const char kText[] = "Hello from vemo-sarn-demo.\n";
    char folder[] = "/tmp/vemo-sarn-demo-XXXXXX";
    if (mkdtemp(folder) == NULL) {
        perror("vemo-sarn-demo: mkdtemp");
        return 1;
    }
    char sent[64];
    char received[64];
    snprintf(sent, sizeof sent, "%s/hello.txt", folder);
    snprintf(received, sizeof received, "%s/hello.back", folder);
    FILE* file = fopen(sent, "wb");
    if (file == NULL || fwrite(kText, 1, strlen(kText), file) != strlen(kText) || fclose(file) != 0) {
        perror("vemo-sarn-demo: writing the local file");
        return 1;
    }

    SARN_ConfigureEfsCallbacks(phone, NULL, printEntry);
    SARN_EFS2_DIAG_MKDIR(phone, kFolder); /* it may be there already */
    int status = 1;
    if (!SARN_EfsWrite(phone, sent, kPhoneFile)) {
        printFailure("writing /vemo-demo/hello.txt into the phone");
    } else {
        printf("vemo-sarn-demo: wrote %s (%u bytes)\n", kPhoneFile, (unsigned)strlen(kText));
        printf("vemo-sarn-demo: %s holds:\n", kFolder);
        if (!SARN_EfsDirectory(phone, kFolder)) {
            printFailure("listing /vemo-demo");
        } else if (!SARN_EfsRead(phone, kPhoneFile, received)) {
            printFailure("reading /vemo-demo/hello.txt back");
        } else {
            char back[64] = {0};
            file = fopen(received, "rb");
            const size_t length = file != NULL ? fread(back, 1, sizeof back - 1, file) : 0;
            if (file != NULL) {
                fclose(file);
            }
            status = length == strlen(kText) && memcmp(back, kText, length) == 0 ? 0 : 1;
            printf("vemo-sarn-demo: read back: %s", back);
            printf("vemo-sarn-demo: the file came back %s\n", status == 0 ? "unchanged" : "DIFFERENT");
        }
    }
    remove(sent);
    remove(received);
    remove(folder); /* empty by now */
    return status;
}

int main(int argc, char** argv)
{
    unsigned long port = 0;
    unsigned long waitMs = 5000;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printf("%s\n%s", usageLine, helpText);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("vemo-sarn-demo %s\n", VEMO_BUILD_VERSION);
            return 0;
        }
    }
    int server = 0;
    const char* words[2] = {NULL, NULL};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--server") == 0) {
            server = 1;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage("unknown option ", argv[i]);
        } else if (count == 2) {
            return usage("unexpected argument ", argv[i]);
        } else {
            words[count++] = argv[i];
        }
    }
    if (count == 0) {
        return usage("COM_NUMBER is required", "");
    }
    if (!parseNumber(words[0], 0xFFFE, &port) || port == 0) {
        return usage("COM_NUMBER must be a number from 1 to 65534: ", words[0]);
    }
    if (count == 2 && !parseNumber(words[1], 0xFFFFFFFFul, &waitMs)) {
        return usage("WAIT_MS must be a number of milliseconds: ", words[1]);
    }
    if (server) {
        SARN_SetServerMode(1);
    }

    /* Each line as its step goes, also into a pipe or a file: a wait for the
     * phone shows what it is waiting after. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    char version[SARN_LIBRARY_VERSION_SIZE];
    SARN_GetLibraryVersion(version);
    printf("vemo-sarn-demo: library %s\n", version);

    SarnContextHandle phone = SARN_OpenPhonePortWithWait((uint16_t)port, (uint32_t)waitMs);
    if (phone == NULL) {
        char what[96];
        snprintf(what, sizeof what, "opening COM%lu (waiting %lu ms for a phone%s)", port, waitMs,
            server ? " through the server" : "");
        printFailure(what);
        return 1;
    }
    uint16_t opened = 0;
    SARN_GetComPortNumber(phone, &opened);
    printf("vemo-sarn-demo: COM%u opened\n", (unsigned)opened);

    const int connected = SARN_IsPhoneConnected(phone);
    printf("vemo-sarn-demo: phone connected: %s\n", connected ? "yes" : "no");
    if (!connected) {
        printFailure("the connection check");
    }

    int16_t commandType = 0;
    if (connected && SARN_AutoDetectCommandType(phone, &commandType)) {
        printf("vemo-sarn-demo: factory-test command type: %d\n", commandType);
    }

    const int worked = connected && readIdentity(phone) && writeAndReadBack(phone) && efsRoundTrip(phone) == 0;

    SARN_ClosePhonePort(phone);
    printf("vemo-sarn-demo: closed\n");
    return worked ? 0 : 1;
}
