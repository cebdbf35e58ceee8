/*
 * A C program on libpimoengine: one engine operation per invocation.
 *   pimoengine_driver CALLBACK_FILE PORT OPERATION [ARGUMENTS...]
 * The callbacks append "progress RANGE POSITION" and "text TEXT" lines to
 * CALLBACK_FILE; the program prints "result N", "status CODE TEXT" and what
 * the operation gives, and exits 0 when the run itself went as planned
 * (2 for a usage error, 3 for a broken promise of the interface).
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pimoengine.h>
#include <sarn.h>

/* Runs one libpimoengine operation per invocation, chosen by the third argument, and prints what
   it returns. The engine's progress and text callbacks log lines to the shared callback file, and
   the text callback can fire one abort from a second thread when abortOnText is armed. The
   "lifecycle" case checks return values with EXPECT, including calls made while no engine is open.
   The "handle-" cases first open a server-mode context through the client library. Every other
   case opens the engine on the port, registers the callbacks, clears abort and status, runs the
   operation, then prints status and progress before closing. */
static FILE* callbackFile;
/* Nonzero arms onMessage to send one abort at the next text callback; onMessage clears it again,
   so each arming yields at most one abort. */
static int abortOnText;

/* Thread body that calls PimoEngine_Abort off the thread that is currently inside the engine
   operation. */
static void* abortFromThread(void* unused)
{
    (void)unused;
    PimoEngine_Abort();
    return NULL;
}

static void onProgress(int range, int position)
{
    fprintf(callbackFile, "progress %d %d\n", range, position);
    /* Flushing after every line keeps each callback in the file even if the process ends in the
       middle of an operation. */
    fflush(callbackFile);
}

static void onMessage(const char* text)
{
    fprintf(callbackFile, "text %s\n", text);
    fflush(callbackFile);
    if (abortOnText) {
        pthread_t thread;
        /* Cleared before the thread starts, so later text callbacks during this run start no
           further aborts. */
        abortOnText = 0;
        /* Set from a second thread; joined, so the operation sees it at
         * its next test. */
        if (pthread_create(&thread, NULL, abortFromThread, NULL) == 0) {
            /* The join holds the callback until Abort has returned; if pthread_create fails, no
               abort is sent and the operation goes on. */
            pthread_join(thread, NULL);
        }
    }
}

static void printStatus(void)
{
    char* text = NULL;
    /* The caller frees the returned text; a NULL text is printed as "(null)", and free(NULL) does
       nothing. */
    const int code = PimoEngine_GetStatus(&text);
    printf("status %d %s\n", code, text ? text : "(null)");
    free(text);
}

/* Prints the failed condition with its line and sets a local named broken, so it compiles only
   where one is declared; it never stops the run. */
#define EXPECT(condition)                                                                                              \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            printf("broken: %s (line %d)\n", #condition, __LINE__);                                                    \
            broken = 1;                                                                                                \
        }                                                                                                              \
    } while (0)

/* Without an engine: operations fail, the rest give nothing. */
static int withoutEngine(void)
{
    int broken = 0;
    /* Starts non-NULL so the GetStatus check below proves the call writes NULL rather than leaving
       the pointer untouched. */
    char* text = (char*)"untouched";
    /* With no engine, operations return 1, while queries return 0, NULL or empty text. */
    EXPECT(PimoEngine_RestartPhone(0) == 1);
    EXPECT(PimoEngine_Connect("1", 1) == 1);
    EXPECT(PimoEngine_RestoreBrt("none.brt", "000000") == 1);
    EXPECT(PimoEngine_RestoreZrn("none.zrn", 1, "000000") == 1);
    EXPECT(PimoEngine_Disconnect() == 0);
    EXPECT(PimoEngine_GetStatus(&text) == 0 && text == NULL);
    EXPECT(strcmp(PimoEngine_GetProgressText(), "") == 0);
    EXPECT(PimoEngine_GetVersion() == NULL);
    EXPECT(PimoEngine_ReadPhoneSwVersion(&text) == 0);
    EXPECT(PimoEngine_GetConnectState() == 0);
    EXPECT(PimoEngine_GetProgressRange() == 0 && PimoEngine_GetProgressPos() == 0);
    /* These void calls are only expected to return without crashing while no engine is open. */
    PimoEngine_Abort();
    PimoEngine_ClearAbort();
    PimoEngine_ResetStatus();
    PimoEngine_SetConnectState();
    PimoEngine_SetCallbacks(onProgress, onMessage);
    PimoEngine_Close();
    return broken;
}

int main(int argc, char** argv)
{
    int broken = 0;
    int result = 0;
    /* Operations below also check an exact argc for their own arguments; "convert", for example,
       needs argc 6, meaning two arguments after the operation. A wrong count falls through to
       "unknown operation" and exit 2. */
    if (argc < 4) {
        fprintf(stderr, "usage: %s CALLBACK_FILE PORT OPERATION [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    /* Append mode lets several runs share one callback file. */
    callbackFile = fopen(argv[1], "a");
    if (callbackFile == NULL) {
        perror(argv[1]);
        return 2;
    }
    const char* port = argv[2];
    const char* operation = argv[3];

    if (strcmp(operation, "lifecycle") == 0) {
        /* withoutEngine runs before Open and again after Close, so Close must return the library
           to the no-engine state. */
        broken |= withoutEngine();
        EXPECT(PimoEngine_Open(port, 0) == 0);
        /* Right after Open, the progress text is expected to be "#" and the connect state 1. */
        EXPECT(strcmp(PimoEngine_GetProgressText(), "#") == 0);
        EXPECT(PimoEngine_GetConnectState() == 1);
        PimoEngine_Close();
        broken |= withoutEngine();
        EXPECT(PimoEngine_Open(port, 0) == 0);
        /* SetConnectState drops the state to 0. Disconnect is then called twice to check that a
           repeat also returns 0, and Connect on the same port restores state 1. */
        PimoEngine_SetConnectState();
        EXPECT(PimoEngine_GetConnectState() == 0);
        EXPECT(PimoEngine_Disconnect() == 0);
        EXPECT(PimoEngine_Disconnect() == 0);
        EXPECT(PimoEngine_Connect(port, 0) == 0);
        EXPECT(PimoEngine_GetConnectState() == 1);
        PimoEngine_Close();
        printf("result %d\n", broken);
        /* Exits 3 if any EXPECT failed, including those inside withoutEngine. */
        return broken ? 3 : 0;
    }

    /* The caller's own server context: a ZRN backup through the client
     * library, or the engine opened on that context. */
    if (strncmp(operation, "handle-", 7) == 0) {
        /* Server mode is set before the port is opened. The port is atoi'd and cut to 16 bits, so
           "70000" becomes 4464. */
        SARN_SetServerMode(1);
        SarnContextHandle handle = SARN_OpenPhonePort((uint16_t)atoi(port));
        if (handle == NULL) {
            printf("handle none\n");
            return 3;
        }
        if (strcmp(operation, "handle-backupzrn") == 0 && argc == 6) {
            /* Result is 0 when SARN_DownloadZrnFile returns true, otherwise 1. */
            result = SARN_DownloadZrnFile(handle, argv[4], argv[5]) ? 0 : 1;
        } else if (strcmp(operation, "handle-restorezrn") == 0 && argc == 7) {
            result = PimoEngine_OpenWithHandle(handle, 0);
            printf("open %d\n", result);
            /* The restore runs only when OpenWithHandle returned 0; otherwise the result is forced
               to 1. */
            result = result != 0 ? 1 : PimoEngine_RestoreZrn(argv[4], atoi(argv[5]), argv[6]);
            printStatus();
            PimoEngine_Close();
        } else {
            fprintf(stderr, "unknown operation %s\n", operation);
            result = 2;
        }
        if (result != 0) {
            SarnBool error = 0;
            /* Starts empty, so an "error" line is printed even if the library writes no text. */
            char why[256] = "";
            SARN_SoftwareDownload_GetErrorInfo(handle, &error, why, sizeof why);
            printf("error %s\n", why);
        }
        SARN_ClosePhonePort(handle);
        printf("result %d\n", result);
        /* Any nonzero result, including 2 for an unknown operation, exits 1 on this path. */
        return result == 0 ? 0 : 1;
    }

    /* A failed open is reported but does not end the run; the chosen operation is still attempted. */
    result = PimoEngine_Open(port, 0);
    printf("open %d\n", result);
    if (result != 0) {
        printStatus();
    }
    PimoEngine_SetCallbacks(onProgress, onMessage);
    /* Abort and status are cleared after Open, so each operation starts without them. */
    PimoEngine_ClearAbort();
    PimoEngine_ResetStatus();
    /* "open" does nothing beyond the common open and the final report. */
    if (strcmp(operation, "open") == 0) {
    } else if (strcmp(operation, "version") == 0) {
        char* version = PimoEngine_GetVersion();
        printf("version %s\n", version ? version : "(null)");
        free(version);
    } else if (strcmp(operation, "swversion") == 0) {
        char* version = NULL;
        result = PimoEngine_ReadPhoneSwVersion(&version);
        printf("swversion %d %s\n", result, version ? version : "(null)");
        free(version);
    } else if (strcmp(operation, "restart-aborted") == 0) {
        abortOnText = 1;
        result = PimoEngine_RestartPhone(1);
        printf("restart %d\n", result);
        /* Runs while the abort from the first restart may still be set; the "cleared" call below
           runs only after ClearAbort. */
        printf("again %d\n", PimoEngine_RestartPhone(0));
        PimoEngine_ClearAbort();
        printf("cleared %d\n", PimoEngine_RestartPhone(0));
    } else if (strcmp(operation, "convert") == 0 && argc == 6) {
        result = PimoEngine_ConvertPlainIni(argv[4], argv[5]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "convert-download") == 0 && argc == 6) {
        result = PimoEngine_ConvertPlainIniAndDownload(argv[4], argv[5]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "convert-save") == 0 && argc == 7) {
        result = PimoEngine_ConvertPlainIniAndSave(argv[4], argv[5], argv[6]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "convert-save-download") == 0 && argc == 7) {
        result = PimoEngine_ConvertPlainIniSaveAndDownload(argv[4], argv[5], argv[6]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "download-pm") == 0 && argc == 5) {
        result = PimoEngine_DownloadPimoFile(argv[4]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "pm-roundtrip") == 0 && argc == 6) {
        /* Read one pm file, write it again, then try a download. */
        result = PimoEngine_PimoFileToArray(argv[4]);
        printf("result %d\n", result);
        /* Each step runs whatever the one before returned; only the read's result is kept in
           result. */
        printf("written %d\n", PimoEngine_ArrayToPimoFile(argv[5]));
        printf("download %d\n", PimoEngine_ArrayToMobile());
    } else if (strcmp(operation, "efs") == 0 && argc == 6) {
        result = PimoEngine_DownloadEfs(argv[4], argv[5]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "complete-aborted") == 0 && argc == 8) {
        /* The abort comes from a second thread at the first progress text
         * of the EFS download. */
        abortOnText = 1;
        result = PimoEngine_CompleteDownload(argv[4], argv[5], argv[6], argv[7]);
        printf("result %d\n", result);
        /* Called after the aborted download without ClearAbort. */
        printf("again %d\n", PimoEngine_ArrayToMobile());
    } else if (strcmp(operation, "nvzip-save-download") == 0 && argc == 8) {
        result = PimoEngine_ConvertNvZipSaveAndDownload(argv[4], argv[5], argv[6], argv[7]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "nvzip-upload") == 0 && argc == 8) {
        result = PimoEngine_UploadNvZip(argv[4], argv[5], argv[6], argv[7]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "cefs") == 0 && argc == 8) {
        /* atoi turns a non-numeric argument into 0. */
        result = PimoEngine_DownloadCefs(argv[4], argv[5], atoi(argv[6]), argv[7]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "cefs-emergency") == 0 && argc == 6) {
        result = PimoEngine_DownloadCefsEmergency(argv[4], argv[5]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "free") == 0) {
        /* The free space is printed as unsigned. */
        printf("free %u\n", PimoEngine_GetFreeEfsSpace());
    } else if (strcmp(operation, "array") == 0) {
        result = PimoEngine_ArrayToMobile();
        printf("result %d\n", result);
    } else if (strcmp(operation, "upload") == 0 && argc == 7) {
        result = PimoEngine_UploadContentIni(argv[4], argv[5], argv[6]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "restorebrt") == 0 && argc == 6) {
        result = PimoEngine_RestoreBrt(argv[4], argv[5]);
        printf("result %d\n", result);
    } else if (strcmp(operation, "restorezrn") == 0 && argc == 7) {
        result = PimoEngine_RestoreZrn(argv[4], atoi(argv[5]), argv[6]);
        printf("result %d\n", result);
    } else {
        /* An unknown name or a wrong argument count closes the engine and exits 2 without the
           final status report. */
        fprintf(stderr, "unknown operation %s\n", operation);
        PimoEngine_Close();
        return 2;
    }
    printStatus();
    printf("progress %d %d %s\n", PimoEngine_GetProgressRange(), PimoEngine_GetProgressPos(),
        PimoEngine_GetProgressText());
    PimoEngine_Close();
    fclose(callbackFile);
    /* No EXPECT runs on this path, so broken stays 0 and the exit code is 0 whatever the operation
       returned; the outcome is only in the printed lines. */
    return broken ? 3 : 0;
}
