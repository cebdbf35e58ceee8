/*
 * Builds the table of entry points that the engine-driving module calls, filling each field of
 * PimoEngineApi with the matching PimoEngine_ function of the engine's C interface. Tests can hand
 * the module a table of their own instead.
 */
#include "pimo/frontend/pimo_engine_api.h"

namespace vemo::pimo {

PimoEngineApi RealPimoEngine()
{
    // The fields start as null; every one of the 23 fields is assigned below, so no pointer in the
    // returned table is null.
    PimoEngineApi api;
    api.Open = PimoEngine_Open;
    api.Close = PimoEngine_Close;
    api.Connect = PimoEngine_Connect;
    api.RestartPhone = PimoEngine_RestartPhone;
    api.Abort = PimoEngine_Abort;
    api.ClearAbort = PimoEngine_ClearAbort;
    api.SetCallbacks = PimoEngine_SetCallbacks;
    api.GetStatus = PimoEngine_GetStatus;
    api.GetFailureReport = PimoEngine_GetFailureReport;
    api.ResetStatus = PimoEngine_ResetStatus;
    api.ConvertPlainIni = PimoEngine_ConvertPlainIni;
    api.ConvertNvZip = PimoEngine_ConvertNvZip;
    api.ArrayToMobile = PimoEngine_ArrayToMobile;
    api.ArrayToPimoFile = PimoEngine_ArrayToPimoFile;
    api.PimoFileToArray = PimoEngine_PimoFileToArray;
    api.UploadContentIni = PimoEngine_UploadContentIni;
    api.UploadNvZip = PimoEngine_UploadNvZip;
    api.DownloadEfs = PimoEngine_DownloadEfs;
    api.DownloadCefs = PimoEngine_DownloadCefs;
    api.DownloadCefsEmergency = PimoEngine_DownloadCefsEmergency;
    api.GetFreeEfsSpace = PimoEngine_GetFreeEfsSpace;
    api.RestoreZrn = PimoEngine_RestoreZrn;
    api.RestoreBrt = PimoEngine_RestoreBrt;
    return api;
}

} // namespace vemo::pimo
