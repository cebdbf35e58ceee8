// COrvelDownloadAgent, continued: the local download, the EFS data partition
// and the EFS operations, the WinCE, hex and PBN/MBN image downloads
// (operation_local_download.cpp, efs_data_partition.cpp, efs_operations.cpp,
// wince_image_download.cpp, hex_pbn_download.cpp). A part of the class's
// declaration, included inside the class body by COrvelDownloadAgent.h alone;
// it opens with its own access label.

public:
// --- local download, the EFS data partition and the EFS operations
// (operation_local_download.cpp, efs_data_partition.cpp,
// efs_operations.cpp); all on the operation thread.
bool LocalDownloadOperation(const RequestParameters& parameters);
// The file base name + extension in `folder` (the name compared without
// regard to case, as the bundle's makers expect), or empty.
static std::string FindExtractedFile(const std::filesystem::path& folder, const std::string& baseName,
    const std::string& extension);
bool WriteEfsConfiguration(const RequestParameters& parameters);
bool PrepareEfsAccess();
bool WriteEfsFile(const CEfsConfigEntry& entry);
bool CleanDataPartition();
bool KeepOnlyListed(const std::string& folder, int count);
void DeleteByWildcard(const std::string& pattern);
static bool MatchEfsWildcard(const std::string& name, const std::string& pattern);
bool LoadEfsFilesToDataPartition();
// The agent's efs.cfg parser: a parse adds to what earlier ones left.
CEfsConfigFile& efsConfig()
{
    VEMO_CHECK_THREAD(operation_);
    return efsConfig_;
}
// Where the EFS file writes read local names: relative names inside
// `folder`; absolute names only when `absoluteNames`.
void SetEfsLocalFolder(const std::filesystem::path& folder, bool absoluteNames);
// The local file a configuration's local name stands for, or nothing
// when it is refused or is no regular file.
std::optional<std::filesystem::path> EfsLocalFile(const std::string& localName) const;
// The WinCE image download (wince_image_download.cpp): a record image
// over the streaming protocol to a phone in stream-download mode; true
// after a completed download. WriteWinCeImage opens the downloader,
// writes every region and closes it, reporting its own failures.
bool WinCeImageDownload(const std::string& imagePath, bool bundle, const std::string& spc, bool clearErrorLog,
    IStorage* storage, bool overrideModelCheck, bool skipReset);
bool WriteWinCeImage(CDownloadProtocol& protocol, CPhoneImage& image);

// The image downloads that the local download hands over to
// (hex_pbn_download.cpp). `efsConfig` is the bundle's parsed efs.cfg (null
// without one): its remote files go into a hex image and the download
// counter's entry is added to it. Both report on DownloadEvent (the boot
// loader before the image on BootDownloadStatus) and return true after
// a completed download, also when it ends by asking for an automatic
// restore.
bool HexImageDownload(const std::string& fileName, const std::string& hexImagePath, const std::string& bootLoaderPath,
    bool bundle, const std::string& spc, bool clearErrorLog, IStorage* storage, bool overrideModelCheck, bool skipReset,
    LONG useCustomArmprg, LONG dloadArmprg, CEfsConfigFile* efsConfig);
bool PbnMbnImageDownload(const std::string& imagePath, bool bundle, const std::string& spc, bool clearErrorLog,
    IStorage* storage, bool overrideModelCheck, bool skipReset, LONG useCustomArmprg, LONG dloadArmprg,
    const std::string& bootLoaderPath, CEfsConfigFile* efsConfig);

protected:
// Hands the local download's job to the image download that fits it
// (hex, WinCE, PBN, MBN in this order); false when none fits.
virtual bool RunLocalDownloadJob(const LocalDownloadJob& job, const RequestParameters& parameters);
// The EFS module of the phone (null when there is none).
com::ComPtr<IOrvelModEfs> efsModule();
// Polls the phone's mode once a (scaled) second until `done` accepts
// it, 30 s at most (143); an abort ends the operation quietly.
void WaitForWinCePhone(bool (*done)(enPhoneMode));
