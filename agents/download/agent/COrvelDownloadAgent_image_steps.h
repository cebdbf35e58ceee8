// COrvelDownloadAgent, continued: the steps every image download shares, the
// boot loader's own steps and the multi-image download's images
// (image_download_steps.cpp, operation_boot_loader.cpp,
// operation_multi_image.cpp). A part of the class's declaration, included
// inside the class body by COrvelDownloadAgent.h alone; it opens with its own
// access label.

public:
// The flash steps of all image downloads; the agent's own by default.
void SetImageDownloadSteps(std::unique_ptr<ImageDownloadSteps> steps);
ImageDownloadSteps& imageSteps();
// The phone of the running operation (null when the agent has none).
com::ComPtr<IOrvelPhone> operationPhone();

// Which event a running operation reports its steps and failures on:
// DownloadEvent (local download and its image roads), BootDownloadStatus
// (boot loader) or MIDownloadStatus (multi-image, CEFS). ThreadProcedure
// sets it by the operation's index; the shared steps below report
// through it. An operation that has been aborted reports no failure
// status (nor does a step run outside an operation).
enum class StatusEvent { download, boot, multiImage };
void SetStatusEvent(StatusEvent route)
{
    statusEvent_ = route;
}
StatusEvent statusEvent() const
{
    return statusEvent_;
}
// (code, 0) for a step, (103, detail) for a failure, on the operation's
// event (DownloadEvent with percentCompleted 0xFFFF).
void ReportStatus(DWORD status, DWORD detail = 0);
// Bytes written so far, on the operation's progress event
// (BootDownloadProgress, MIDownloadProgress; DownloadEvent has none).
void ReportProgress(DWORD bytesWritten);

// The steps of the image downloads (image_download_steps.cpp), shared
// by the boot-loader, multi-image, CEFS and local downloads. Unless
// said otherwise each reports its step codes through ReportStatus and
// throws CDownloadException (103, detail) on failure; a failing COM
// call that has no detail of its own throws ComFailure.
//
// The phone's mode; with `model`, its model number in a diagnostic
// mode (else 0). A failing read throws ComFailure.
enPhoneMode ReadPhoneMode(ULONG* model = nullptr);
// Locks the phone unless this operation holds the lock (218).
void LockPhoneOnce();
// 142, one ping (143).
void SendDiagPing();
// With a storage the NV backup into it (a failed backup has reported
// itself and ends the operation quietly); else 154 and the SPC (186).
void SendSpcOrBackup(IStorage* storage, const std::string& spc);
// 114, download mode (115); the boot loader's download logs its own
// lines.
void EnterDownloadMode(bool bootLoader = false);
// Creates the streaming protocol object (multi-image writer or the
// standard one), makes it the active protocol and attaches it (138);
// 182 and Handshake (139). Returns the active protocol.
CDownloadProtocol& OpenStreamingProtocol(StreamingWriter writer, const StreamingHandshake& handshake);
// 182, the family model (241), the flash device (179) and
// MIReportFlashStatus.
void ReportFlashDevice(CDownloadProtocol& protocol);
// 617 and the security mode (618, 619, 178).
void SelectSecurityMode(CDownloadProtocol& protocol, bool trusted);
// 620 and 622: the partition table (621, 623, 624, 625).
void DownloadPartitionTable(CDownloadProtocol& protocol, const std::string& file, bool overrideTable);
// 137, Reset, the active protocol deleted.
void ResetPhone(CDownloadProtocol& protocol);
// 142; once a (scaled) second until the phone is out of the download
// modes; more than `limitSeconds` (scaled) throws 143; an abort ends
// quietly.
void WaitForPhoneAfterReset(unsigned limitSeconds = 240);
// The error log cleared through the diag module (221).
void ClearPhoneErrorLog();
// The phone's NV version against the backup's: false when it asked the
// client for an automatic restore (DoAutoRestore fired). Unreadable
// backup properties throw 168.
bool CheckNvVersionAfterDownload(IStorage* storage, bool overrideTable);

// The boot loader's own steps (operation_boot_loader.cpp). These report
// on BootDownloadStatus whatever the operation and return false after
// reporting a failure.
bool PreparePhoneForBoot(const std::string& spc);
// Writes the boot loader (region 0 of `image`) through the streaming
// protocol; with reset also resets the phone and waits for it (30 s
// scaled). Fires BootDownloadComplete in every case once reached.
bool WriteBootLoader(CPhoneImage& image, bool reset, bool erase);
// The boot loader of a HEX file before an image, without reset.
bool WriteBootLoaderFile(const std::string& fileName, bool erase);

// A failing COM call of a step, with its HRESULT.
struct ComFailure {
    HRESULT hr;
};

protected:
// A file a run will open, checked before the phone is touched: the
// step's own log line and its failure detail; whether it is the flash
// programmer, whose absence is also told to the client in words.
struct PlannedFile {
    std::string path;
    DWORD failure;
    const char* line;
    bool programmer;
};
// The files a multi-image request with `bits` opens, in the order its
// steps open them (the programmer not included).
static std::vector<PlannedFile> MultiImageFiles(const std::array<std::string, kMultiImageNames>& names, LONG bits);
// The partition table and image of a CEFS request.
static std::vector<PlannedFile> CefsFiles(const std::string& cefs, const std::string& partition);
// The programmer file of the choice, as LoadAndStartProgrammer opens it.
static PlannedFile ProgrammerFile(const ProgrammerChoice& programmer, const CImageHeaderFormat& format, bool boot);
// Opens each file as its step would; the first that cannot be opened
// is logged with the step's line and its name and reason, and throws
// its failure detail.
void CheckPlannedFiles(const std::vector<PlannedFile>& files);
// The start of a multi-image or CEFS download from the phone's `mode`
// (operation_multi_image.cpp): `files` checked before the phone is touched,
// with the programmer's first unless the phone already streams; the lock;
// from a diagnostic mode the ping, with `spcOrBackup` the request's SPC or
// NV backup (SendSpcOrBackup), and download mode; then the programmer
// started in a phone that waits in download mode.
void StartMultiImageProgrammer(enPhoneMode mode, const ProgrammerChoice& programmer, const CImageHeaderFormat& format,
    std::vector<PlannedFile> files, const RequestParameters* spcOrBackup);

// The images of a multi-image download (image_download_steps.cpp).
bool DownloadOtpBootLoader(CDownloadProtocol& protocol, const std::string& file);
void DownloadPbl(CDownloadProtocol& protocol, const std::string& file);
void DownloadZrsbl(CDownloadProtocol& protocol, const std::string& image, const std::string& header, LONG bits);
void DownloadOemsbl(CDownloadProtocol& protocol, const std::string& image, const std::string& header, LONG bits);
void DownloadModem(CDownloadProtocol& protocol, const std::string& image, const std::string& header, LONG bits);
void DownloadAppsBootLoader(CDownloadProtocol& protocol, const std::string& image, const std::string& header,
    LONG bits);
void DownloadApps(CDownloadProtocol& protocol, const std::string& image, const std::string& header, LONG bits);
void DownloadCefs(CDownloadProtocol& protocol, const std::string& file);
