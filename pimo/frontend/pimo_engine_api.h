// The engine's C interface as the engine-driving module calls it: a table
// of the PimoEngine_ functions, so that tests put a fake engine behind the
// same calls. RealPimoEngine() is libpimoengine's. Plain function pointers;
// any thread, as the interface itself allows.
#pragma once

#include "pimo/engine/interface/pimoengine.h"

namespace vemo::pimo {

struct PimoEngineApi {
    int (*Open)(const char* port, int skipPhoneCheck) = nullptr;
    void (*Close)() = nullptr;
    int (*Connect)(const char* port, int skipPhoneCheck) = nullptr;
    int (*RestartPhone)(int wait) = nullptr;
    void (*Abort)() = nullptr;
    void (*ClearAbort)() = nullptr;
    void (*SetCallbacks)(PimoEngineProgressCallback progress, PimoEngineMessageCallback message) = nullptr;
    int (*GetStatus)(char** text) = nullptr;
    char* (*GetFailureReport)() = nullptr;
    void (*ResetStatus)() = nullptr;
    int (*ConvertPlainIni)(const char* plainIni, const char* script) = nullptr;
    int (*ConvertNvZip)(const char* plainIni, const char* nvZip, const char* unpackFolder) = nullptr;
    int (*ArrayToMobile)() = nullptr;
    int (*ArrayToPimoFile)(const char* pmPath) = nullptr;
    int (*PimoFileToArray)(const char* pmPath) = nullptr;
    int (*UploadContentIni)(const char* plainIni, const char* script, const char* contentIni) = nullptr;
    int (*UploadNvZip)(const char* plainIni, const char* nvZip, const char* unpackFolder,
        const char* contentIni) = nullptr;
    int (*DownloadEfs)(const char* efsZip, const char* unpackFolder) = nullptr;
    int (*DownloadCefs)(const char* image, const char* partition, int useNvList, const char* spc) = nullptr;
    int (*DownloadCefsEmergency)(const char* image, const char* partition) = nullptr;
    unsigned int (*GetFreeEfsSpace)() = nullptr;
    int (*RestoreZrn)(const char* zrnPath, int restore, const char* spc) = nullptr;
    int (*RestoreBrt)(const char* brtPath, const char* spc) = nullptr;
};

// libpimoengine's functions.
PimoEngineApi RealPimoEngine();

} // namespace vemo::pimo
