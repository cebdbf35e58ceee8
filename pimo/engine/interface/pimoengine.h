/*
 * The engine of the main program as a flat C interface (libpimoengine).
 * Usable from C and C++.
 *
 * One engine per process: PimoEngine_Open (or PimoEngine_OpenWithHandle)
 * builds it, every other function works on it, PimoEngine_Close tears it
 * down. Operations run synchronously on the caller's thread, one at a time,
 * and return 0 for success and 1 for failure; the reason of a failure is
 * read afterwards with PimoEngine_GetStatus. Called while no engine exists,
 * operations return 1 and change nothing, the other functions return 0 or
 * an empty value.
 *
 * Texts are UTF-8. Texts the engine hands out as "newly allocated" belong
 * to the caller, who releases them with free().
 *
 * Threads: PimoEngine_Abort and PimoEngine_ClearAbort may be called from
 * any thread while an operation runs (the flag is atomic; the operation
 * sees it at its next test, a product script it runs at its next line; a
 * script waiting inside the interpreter on the thread that opened the
 * engine is woken, by each call again). The callbacks run on the thread of
 * the operation and, during downloads and NV backups, on the phone
 * library's notify threads; they are never called two at a time.
 */
#ifndef PIMOENGINE_H
#define PIMOENGINE_H

#include "sarn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PIMOENGINE_BUILDING_LIBRARY)
#define PIMOENGINE_API __attribute__((visibility("default")))
#else
#define PIMOENGINE_API
#endif

/* Progress: the range and the position within it. */
typedef void (*PimoEngineProgressCallback)(int range, int position);
/* A progress text (valid during the call only). */
typedef void (*PimoEngineMessageCallback)(const char* text);

/* Builds the engine and connects to the phone on the port given as decimal
 * text; 1 when the engine cannot be built or the connect fails (a failed
 * connect leaves a complete engine: connect again or close). */
PIMOENGINE_API int PimoEngine_Open(const char* port, int skipPhoneCheck);
/* The same on an already opened phone handle, which stays the caller's. */
PIMOENGINE_API int PimoEngine_OpenWithHandle(SarnContextHandle handle, int skipPhoneCheck);
/* Disconnects and tears the engine down. */
PIMOENGINE_API void PimoEngine_Close(void);

PIMOENGINE_API int PimoEngine_Connect(const char* port, int skipPhoneCheck);
/* Always 0. */
PIMOENGINE_API int PimoEngine_Disconnect(void);
/* 1 connected, 0 not connected, -1 failed. */
PIMOENGINE_API int PimoEngine_GetConnectState(void);
/* Sets the connect state to 0. */
PIMOENGINE_API void PimoEngine_SetConnectState(void);
/* Restarts the phone; with wait set, also waits for it to answer again. */
PIMOENGINE_API int PimoEngine_RestartPhone(int wait);

PIMOENGINE_API void PimoEngine_Abort(void);
PIMOENGINE_API void PimoEngine_ClearAbort(void);
/* Either may be null. */
PIMOENGINE_API void PimoEngine_SetCallbacks(PimoEngineProgressCallback progress, PimoEngineMessageCallback message);

/* The status code; with text non-null, *text receives a newly allocated
 * copy of its text (null while no engine exists). */
PIMOENGINE_API int PimoEngine_GetStatus(char** text);
/* Status 0, "No Error". */
PIMOENGINE_API void PimoEngine_ResetStatus(void);
/* The last progress text, "#" before the first; owned by the engine and
 * valid until this thread's next call of this function or PimoEngine_Close. */
PIMOENGINE_API const char* PimoEngine_GetProgressText(void);
PIMOENGINE_API int PimoEngine_GetProgressRange(void);
PIMOENGINE_API int PimoEngine_GetProgressPos(void);
/* What the phone server's download agent said of the failure of the last
 * CEFS download or ZRN restore, where it says more than the status: the
 * file it lacked and where it looked for it, and its debug log ("the flash
 * programmer /x/modelprg_e.hex was not found (...): ...; the download
 * agent's log: /y/Dload_COM1.dbg"). Newly allocated; null when there is
 * none. Handed out once: the engine forgets it as it is taken. */
PIMOENGINE_API char* PimoEngine_GetFailureReport(void);
/* The program version "a.b.c.d", newly allocated (null without an engine). */
PIMOENGINE_API char* PimoEngine_GetVersion(void);
/* 1 on success (and *version receives a newly allocated text), else 0. */
PIMOENGINE_API int PimoEngine_ReadPhoneSwVersion(char** version);

/* NV conversion: the plain ini fed line by line to the product script
 * (Python 3), whose commands fill the engine's NV array; then, in the
 * composite forms, the NV array written into the phone. A chain stops at
 * its first failing step. */
PIMOENGINE_API int PimoEngine_ConvertPlainIni(const char* plainIniPath, const char* scriptPath);
PIMOENGINE_API int PimoEngine_ConvertPlainIniAndDownload(const char* plainIniPath, const char* scriptPath);
/* The same with the NV array saved in a pm file ("pimo.pm" for an empty
 * path; written whole beside the old file and renamed over it, mode 0600)
 * before the download. */
PIMOENGINE_API int PimoEngine_ConvertPlainIniAndSave(const char* plainIniPath, const char* scriptPath,
    const char* pmPath);
PIMOENGINE_API int PimoEngine_ConvertPlainIniSaveAndDownload(const char* plainIniPath, const char* scriptPath,
    const char* pmPath);
/* The NV array from a pm file, then into the phone. */
PIMOENGINE_API int PimoEngine_DownloadPimoFile(const char* pmPath);
PIMOENGINE_API int PimoEngine_ArrayToPimoFile(const char* pmPath);
/* A short, oversized or unreadable file fails (status -232) and leaves the
 * NV array empty; the download then refuses to run. */
PIMOENGINE_API int PimoEngine_PimoFileToArray(const char* pmPath);
/* NV zip forms: the product script (named like the archive, with the
 * modules it imports) is unpacked below the unpack folder (default:
 * "tempNVRoot" + the port number in the current folder), the conversion
 * runs, and the unpacked files go again (a failed run leaves them). */
PIMOENGINE_API int PimoEngine_ConvertNvZip(const char* plainIniPath, const char* nvZipPath, const char* unpackFolder);
PIMOENGINE_API int PimoEngine_ConvertNvZipAndSave(const char* plainIniPath, const char* nvZipPath,
    const char* unpackFolder, const char* pmPath);
PIMOENGINE_API int PimoEngine_ConvertNvZipAndDownload(const char* plainIniPath, const char* nvZipPath,
    const char* unpackFolder);
PIMOENGINE_API int PimoEngine_ConvertNvZipSaveAndDownload(const char* plainIniPath, const char* nvZipPath,
    const char* unpackFolder, const char* pmPath);
/* Clears the abort flag, then the upload with the script of an NV zip. */
PIMOENGINE_API int PimoEngine_UploadNvZip(const char* plainIniPath, const char* nvZipPath, const char* unpackFolder,
    const char* contentIniPath);
/* Writes the NV array into the phone. */
PIMOENGINE_API int PimoEngine_ArrayToMobile(void);
/* Writes a content ini: every line of the plain ini, each key with the
 * value the product script reads from the phone ("NVContentIni.ini" in the
 * current folder for an empty path). */
PIMOENGINE_API int PimoEngine_UploadContentIni(const char* plainIniPath, const char* scriptPath,
    const char* contentIniPath);

/* EFS zip download: the archive is unpacked below the unpack folder
 * (default: "tempEFSRoot" + the port number in the working folder), its
 * folders made and its files written on the phone under the names their
 * safe names decode to; the unpacked files are removed afterwards. */
PIMOENGINE_API int PimoEngine_DownloadEfs(const char* efsZipPath, const char* unpackFolder);
/* Conversion, then NV array download, then EFS zip download. */
PIMOENGINE_API int PimoEngine_CompleteDownload(const char* plainIniPath, const char* scriptPath, const char* efsZipPath,
    const char* unpackFolder);
/* pm file read, then NV array download, then EFS zip download. */
PIMOENGINE_API int PimoEngine_CompletePimoFileDownload(const char* pmPath, const char* efsZipPath,
    const char* unpackFolder);

/* CEFS download: the phone's NV items backed up into <IMEI>.brt in the
 * current folder (all items, or with useNvList those of the first
 * backup*.csv of the working folder), the file "Ravo.ini" names kept as
 * <IMEI>.ini, the image written, then both brought back. The emergency
 * form writes the image and restores from the files a broken run left. */
PIMOENGINE_API int PimoEngine_DownloadCefs(const char* imagePath, const char* partitionPath, int useNvList,
    const char* spc);
PIMOENGINE_API int PimoEngine_DownloadCefsEmergency(const char* imagePath, const char* partitionPath);

/* Free EFS space of the phone in KB, measured with a probe file written
 * into its root and removed again; 0 on any failure. */
PIMOENGINE_API unsigned int PimoEngine_GetFreeEfsSpace(void);

/* NV restore from a ZRN file (restore: any non-zero value is true) and
 * from a BRT file. The SPC is never logged. */
PIMOENGINE_API int PimoEngine_RestoreZrn(const char* zrnPath, int restore, const char* spc);
PIMOENGINE_API int PimoEngine_RestoreBrt(const char* brtPath, const char* spc);

#ifdef __cplusplus
}
#endif

#endif
