// The download agent's events: each Fire member writes out the debug log's
// waiting lines, then calls every sink of its connection point advised when
// the firing starts, with a reference held; a sink's failure does not stop
// the others. Called on the operation's thread.
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "com/bstr.h"

namespace vemo::download {

namespace {

// Calls `call(sink)` on every sink of `point`, each with a reference held,
// once the debug log holds every line written before: a client that looks
// there on an event finds what led to it.
template <class Sink, class Call> void fire(CDebugLog& log, const com::ConnectionPoint<Sink>& point, Call&& call)
{
    log.Flush();
    point.forEachSink([&](Sink* sink) {
        if (sink != nullptr) {
            call(sink);
        }
    });
}

} // namespace

void COrvelDownloadAgent::FireDownloadEvent(ULONG status, USHORT error, USHORT percent, USHORT block, ULONG address,
    const std::string& value)
{
    const com::Bstr data(value);
    fire(debugLog_, downloadEvents,
        [&](IOrvelDownloadEvents* sink) { sink->DownloadEvent(status, error, percent, block, address, data.get()); });
}

void COrvelDownloadAgent::FireNvBackupEvent(ULONG status, USHORT error, USHORT percent, USHORT nvItem,
    const std::string& value)
{
    const com::Bstr data(value);
    fire(debugLog_, downloadEvents,
        [&](IOrvelDownloadEvents* sink) { sink->NvBackupEvent(status, error, percent, nvItem, data.get()); });
}

void COrvelDownloadAgent::FireDoAutoRestore()
{
    fire(debugLog_, downloadEvents, [](IOrvelDownloadEvents* sink) { sink->DoAutoRestore(); });
}

void COrvelDownloadAgent::FireReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile)
{
    const com::Bstr value(name);
    fire(debugLog_, downloadEvents,
        [&](IOrvelDownloadEvents* sink) { sink->ReportLoaderStatus(value.get(), customLoader, localFile); });
}

void COrvelDownloadAgent::FireBootDownloadStart(const std::string& flashName, ULONG loaderSize)
{
    const com::Bstr value(flashName);
    fire(debugLog_, downloadEvents2,
        [&](IOrvelDownloadEvents2* sink) { sink->BootDownloadStart(value.get(), loaderSize); });
}

void COrvelDownloadAgent::FireBootDownloadStatus(ULONG statusCode, ULONG detailCode)
{
    fire(debugLog_, downloadEvents2,
        [&](IOrvelDownloadEvents2* sink) { sink->BootDownloadStatus(statusCode, detailCode); });
}

void COrvelDownloadAgent::FireBootReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile)
{
    const com::Bstr value(name);
    fire(debugLog_, downloadEvents2,
        [&](IOrvelDownloadEvents2* sink) { sink->BootReportLoaderStatus(value.get(), customLoader, localFile); });
}

void COrvelDownloadAgent::FireBootDownloadProgress(ULONG bytesWritten)
{
    fire(debugLog_, downloadEvents2, [&](IOrvelDownloadEvents2* sink) { sink->BootDownloadProgress(bytesWritten); });
}

void COrvelDownloadAgent::FireBootDownloadComplete()
{
    fire(debugLog_, downloadEvents2, [](IOrvelDownloadEvents2* sink) { sink->BootDownloadComplete(); });
}

void COrvelDownloadAgent::FireMIReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile)
{
    const com::Bstr value(name);
    fire(debugLog_, downloadEvents3,
        [&](IOrvelDownloadEvents3* sink) { sink->MIReportLoaderStatus(value.get(), customLoader, localFile); });
}

void COrvelDownloadAgent::FireMIReportFlashStatus(const std::string& flashName)
{
    const com::Bstr value(flashName);
    fire(debugLog_, downloadEvents3, [&](IOrvelDownloadEvents3* sink) { sink->MIReportFlashStatus(value.get()); });
}

void COrvelDownloadAgent::FireMIStartDownload(ULONG imageSize, ULONG imageType)
{
    fire(debugLog_, downloadEvents3, [&](IOrvelDownloadEvents3* sink) { sink->MIStartDownload(imageSize, imageType); });
}

void COrvelDownloadAgent::FireMIDownloadProgress(ULONG bytesWritten)
{
    fire(debugLog_, downloadEvents3, [&](IOrvelDownloadEvents3* sink) { sink->MIDownloadProgress(bytesWritten); });
}

void COrvelDownloadAgent::FireMIDownloadComplete()
{
    fire(debugLog_, downloadEvents3, [](IOrvelDownloadEvents3* sink) { sink->MIDownloadComplete(); });
}

void COrvelDownloadAgent::FireMIDownloadStatus(ULONG statusCode, ULONG detailCode)
{
    fire(debugLog_, downloadEvents3,
        [&](IOrvelDownloadEvents3* sink) { sink->MIDownloadStatus(statusCode, detailCode); });
}

} // namespace vemo::download
