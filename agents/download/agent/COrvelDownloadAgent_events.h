// COrvelDownloadAgent, continued: the event raising
// (download_agent_events.cpp). A part of the class's declaration, included
// inside the class body by COrvelDownloadAgent.h alone; it opens with its own
// access label.

public:
// Event raising: every sink advised when the firing starts is called,
// with a reference held; a sink's failure does not stop the others.
void FireDownloadEvent(ULONG status, USHORT error, USHORT percent = 0, USHORT block = 0, ULONG address = 0,
    const std::string& text = {});
void FireNvBackupEvent(ULONG status, USHORT error, USHORT percent = 0, USHORT nvItem = 0, const std::string& text = {});
void FireDoAutoRestore();
void FireReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile);
void FireBootDownloadStart(const std::string& flashName, ULONG loaderSize);
void FireBootDownloadStatus(ULONG statusCode, ULONG detailCode);
void FireBootReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile);
void FireBootDownloadProgress(ULONG bytesWritten);
void FireBootDownloadComplete();
void FireMIReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile);
void FireMIReportFlashStatus(const std::string& flashName);
void FireMIStartDownload(ULONG imageSize, ULONG imageType);
void FireMIDownloadProgress(ULONG bytesWritten);
void FireMIDownloadComplete();
void FireMIDownloadStatus(ULONG statusCode, ULONG detailCode);
