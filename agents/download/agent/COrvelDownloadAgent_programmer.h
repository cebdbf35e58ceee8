// COrvelDownloadAgent, continued: the flash programmer: its choice, its file,
// its start (programmer_start.cpp, image_download_steps.cpp). A part of the
// class's declaration, included inside the class body by COrvelDownloadAgent.h
// alone; it opens with its own access label.

public:
// The flash programmer: which file, read as Intel HEX, sent and started
// through the Kelb protocol (programmer_start.cpp). Each routine
// reports on the calling operation's status event: `ProgrammerEvents`.
using ProgrammerEvents = download::ProgrammerEvents;
// The phone's mode, and its model when it is in a diagnostic mode (else
// 0), as the programmer choice takes them.
void ProgrammerPhoneFacts(enPhoneMode& mode, DWORD& model);
// The programmer file for a download; throws CDownloadException 110 (no
// format object) or 712 (no programmer for this phone). `format` is the
// image's header format or its selector.
std::filesystem::path SelectProgrammerFile(LONG useCustomArmprg, DWORD model, enPhoneMode phoneMode, LONG dloadArmprg,
    ULONG bootModeType, const CImageHeaderFormat* format, const std::string& imageFile, bool& nand, bool& multiImage,
    bool& notCustom);
std::filesystem::path SelectProgrammerFile(LONG useCustomArmprg, DWORD model, enPhoneMode phoneMode, LONG dloadArmprg,
    ULONG bootModeType, const CImageHeaderSelector* format, const std::string& imageFile, bool& nand, bool& multiImage,
    bool& notCustom);
// The detail of a programmer file that cannot be opened (below).
static DWORD ProgrammerOpenFailure(bool boot, int formatKind);
// What the client is told of a programmer file that could not be opened
// (`error` the errno of the open): the file and why, and for one of the
// data folder (the table's programmers) that folder and where it comes
// from, VEMO_DOWNLOAD_DATA_DIR in the server's environment or not.
static std::string ProgrammerOpenReason(const std::filesystem::path& path, int error);
// Reads the programmer as Intel HEX into a 64 KiB image. An unreadable
// file is detail 110 for `formatKind` 1 (Intel) and 111 otherwise (the
// boot-loader download always 111); a file that is not valid HEX 230.
// Null after a reported failure.
std::unique_ptr<CPhoneImage> LoadProgrammerImage(const std::filesystem::path& path, ProgrammerEvents events,
    int formatKind);
// Sends the programmer into a phone in download mode and starts it at
// the image's start address (nothing to do in any other mode, or when
// the phone's parameters show a programmer running). True when done.
bool StartProgrammerWithKelb(CPhoneImage& image, ProgrammerEvents events);

protected:
// The programmer choice of the image steps with the agent's boot mode
// type, which serves this one download (the multi-image and CEFS
// downloads). Throws CDownloadException (110, 712).
ProgrammerChoice SelectProgrammerTakingBootMode(LONG useCustomArmprg, ULONG model, enPhoneMode mode, LONG dloadArmprg,
    const CImageHeaderFormat& format, const std::string& imageFile);
// Loads the programmer file and, when the phone waits in download
// mode, sends and starts it, through the image steps. With `boot` it
// reports on BootDownloadStatus and returns false after a failure;
// otherwise it throws CDownloadException.
bool LoadAndStartProgrammer(const ProgrammerChoice& programmer, const CImageHeaderFormat& format, bool boot);
