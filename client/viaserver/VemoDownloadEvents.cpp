/*
 * Turns the download agent's event callbacks into 124-byte records and hands them to listeners
 * through a queue and one worker thread. Each callback builds a SwdRecordWriter in a sink, chosen
 * by the relay's interface number, and the sink's base forwards the record to its relay together
 * with the request number it was attached with. The relay's post queues the record.
 * notifyListeners, started by the first addListener, pops records in arrival order and calls every
 * listener. newSink replaces the current sink, and dropSink or the destructor detach it, so later
 * callbacks still get S_OK but are dropped.
 */
#include "client/viaserver/VemoDownloadEvents.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/viaserver/SoftwareDownload.h"
#include "com/com_error.h"
#include "platform/log.h"
#include "protocol/byte_io.h"

using namespace swd_record;

namespace {
// The NV backup event that ends a backup, also the automatic one of a flash.
constexpr std::uint32_t kNvBackupDone = 155;
} // namespace

// The member initializer has already zeroed the record, so only the type at offset 0 is written
// here, and any field a caller skips reads as zero.
SwdRecordWriter::SwdRecordWriter(SWD_enEventType type)
{
    u32(kType, static_cast<std::uint32_t>(type));
}

// The offset is not range-checked; the swd_record constants keep each field inside the 124 bytes,
// for example the download text at 24 plus 100 ends exactly at 124.
SwdRecordWriter& SwdRecordWriter::u16(std::size_t offset, std::uint16_t value)
{
    vemo::protocol::storeU16(record_.data() + offset, value);
    return *this;
}

SwdRecordWriter& SwdRecordWriter::u32(std::size_t offset, std::uint32_t value)
{
    vemo::protocol::storeU32(record_.data() + offset, value);
    return *this;
}

SwdRecordWriter& SwdRecordWriter::text(std::size_t offset, BSTR value)
{
    const std::string_view view = vemo::com::bstrView(value);
    // Leaves room for the terminator inside the 100-byte field: a 150-character text gives length
    // 99, copied to offset..offset+98 with the zero at offset+99.
    std::size_t length = std::min(view.size(), kTextSize - 1);
    if (length == 0) {
        // A null or empty text: the field stays zero.
        return *this;
    }
    // An embedded zero cuts the text short: for "ab", a zero, then "cd", memchr finds index 2, so
    // only "ab" is copied, as a reader stopping at the first zero would see it.
    if (const void* zero = std::memchr(view.data(), 0, length); zero != nullptr) {
        length = static_cast<std::size_t>(static_cast<const char*>(zero) - view.data());
    }
    std::memcpy(record_.data() + offset, view.data(), length);
    record_[offset + length] = 0;
    return *this;
}

// What the three sinks share: the relay they post to and the request they
// were advised for; the relay is dropped when the request is unadvised or
// the relay ends. Every event method answers S_OK.
class VemoDownloadEventsSinkBase : public vemo::com::ComObjectRoot {
public:
    // dropSink calls this with nullptr and 0. It takes the same lock as post, so it waits for a
    // post already running, and nothing from that post reaches the relay afterwards.
    void attach(VemoDownloadEvents* relay, std::uint64_t request)
    {
        std::lock_guard lock(m_relayLock);
        m_relay = relay;
        m_request = request;
    }

protected:
    // The lock is held across the forward, so a detach cannot happen between the null check and
    // the call. Anything the relay throws, such as an allocation failure while queueing, is
    // swallowed, so the remote caller always gets S_OK.
    HRESULT post(const SwdRecordWriter& writer)
    {
        try {
            std::lock_guard lock(m_relayLock);
            if (m_relay != nullptr) {
                m_relay->post(writer.record(), m_request);
            }
        } catch (...) {
        }
        return S_OK;
    }

private:
    std::mutex m_relayLock;
    // Null once detached; the sink then answers events without forwarding them.
    VemoDownloadEvents* m_relay = nullptr;
    // Stamped on every record this sink forwards.
    std::uint64_t m_request = 0;
};

namespace {

using SinkBase = VemoDownloadEventsSinkBase;

// The loader-status record: the single, boot and multi-image downloads each
// report their loader with it, under their own event type.
SwdRecordWriter loaderStatus(SWD_enEventType type, BSTR name, LONG customLoader, LONG localFile)
{
    // The name takes bytes 8 to 107, so the two flags follow at 108 and 112. A negative LONG keeps
    // its bit pattern in the 32-bit cast.
    SwdRecordWriter writer(type);
    writer.text(kLoaderName, name)
        .u32(kLoaderCustom, static_cast<std::uint32_t>(customLoader))
        .u32(kLoaderLocal, static_cast<std::uint32_t>(localFile));
    return writer;
}

class VemoDownloadEventsSink : public SinkBase, public IOrvelDownloadEvents {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelDownloadEvents>>;

    HRESULT DownloadEvent(ULONG status, USHORT error, USHORT percentCompleted, USHORT block, ULONG address,
        BSTR dataString) override
    {
        // Each setter returns the writer, so the chain finishes on the temporary before post
        // copies its record.
        return post(SwdRecordWriter(SWD_downloadEvent)
                        .u32(kDlStatus, status)
                        .u16(kDlError, error)
                        .u16(kDlPercent, percentCompleted)
                        .u16(kDlBlock, block)
                        .u32(kDlAddress, address)
                        .text(kDlData, dataString));
    }
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT percentCompleted, USHORT nvItem, BSTR dataString) override
    {
        return post(SwdRecordWriter(SWD_nvBackupEvent)
                        .u32(kNvStatus, status)
                        .u16(kNvError, error)
                        .u16(kNvPercent, percentCompleted)
                        .u16(kNvItem, nvItem)
                        .text(kNvData, dataString));
    }
    // Carries only the type; every other byte of the record is zero.
    HRESULT DoAutoRestore() override { return post(SwdRecordWriter(SWD_doAutoRestore)); }
    HRESULT ReportLoaderStatus(BSTR name, LONG customLoader, LONG localFile) override
    {
        return post(loaderStatus(SWD_reportLoaderStatus, name, customLoader, localFile));
    }
};

class VemoDownloadEvents2Sink : public SinkBase, public IOrvelDownloadEvents2 {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelDownloadEvents2>>;

    HRESULT BootDownloadStart(BSTR flashName, ULONG loaderSize) override
    {
        return post(SwdRecordWriter(SWD_bootDownloadStart).text(kFlashName, flashName).u32(kLoaderSize, loaderSize));
    }
    HRESULT BootDownloadStatus(ULONG statusCode, ULONG detailCode) override
    {
        return post(SwdRecordWriter(SWD_bootDownloadStatus).u32(kStatusCode, statusCode).u32(kDetailCode, detailCode));
    }
    HRESULT BootReportLoaderStatus(BSTR name, LONG customLoader, LONG localFile) override
    {
        return post(loaderStatus(SWD_bootReportLoaderStatus, name, customLoader, localFile));
    }
    HRESULT BootDownloadProgress(ULONG bytesWritten) override
    {
        return post(SwdRecordWriter(SWD_bootDownloadProgress).u32(kBytesWritten, bytesWritten));
    }
    HRESULT BootDownloadComplete() override { return post(SwdRecordWriter(SWD_bootDownloadComplete)); }
};

class VemoDownloadEvents3Sink : public SinkBase, public IOrvelDownloadEvents3 {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelDownloadEvents3>>;

    HRESULT MIReportLoaderStatus(BSTR name, LONG customLoader, LONG localFile) override
    {
        return post(loaderStatus(SWD_MIReportLoaderStatus, name, customLoader, localFile));
    }
    HRESULT MIReportFlashStatus(BSTR flashName) override
    {
        return post(SwdRecordWriter(SWD_MIReportFlashStatus).text(kFlashName, flashName));
    }
    HRESULT MIStartDownload(ULONG imageSize, ULONG imageType) override
    {
        return post(SwdRecordWriter(SWD_MIStartDownload).u32(kImageSize, imageSize).u32(kImageType, imageType));
    }
    HRESULT MIDownloadProgress(ULONG bytesWritten) override
    {
        return post(SwdRecordWriter(SWD_MIDownloadProgress).u32(kBytesWritten, bytesWritten));
    }
    HRESULT MIDownloadComplete() override { return post(SwdRecordWriter(SWD_MIDownloadComplete)); }
    HRESULT MIDownloadStatus(ULONG statusCode, ULONG detailCode) override
    {
        return post(SwdRecordWriter(SWD_MIDownloadStatus).u32(kStatusCode, statusCode).u32(kDetailCode, detailCode));
    }
};

template <class Sink>
vemo::com::ComPtr<IUnknown> makeSink(VemoDownloadEvents* relay, std::uint64_t request,
    VemoDownloadEventsSinkBase*& base)
{
    vemo::com::ComPtr<vemo::com::ComObject<Sink>> sink;
    // Creation failure becomes std::bad_alloc, which newSink does not catch, so the caller sees
    // the exception and the current sink is left in place.
    if (FAILED(vemo::com::makeObject(&sink))) {
        throw std::bad_alloc();
    }
    sink->attach(relay, request);
    // A raw pointer to the object; it stays valid only while a reference such as the relay's
    // m_sink keeps the object alive.
    base = sink.Get();
    vemo::com::ComPtr<IUnknown> unknown(sink->unknown());
    return unknown;
}

} // namespace

// No thread starts here; addListener starts it.
VemoDownloadEvents::VemoDownloadEvents(SoftwareDownload* owner, int which)
    : m_owner(owner)
    , m_which(which)
{
}

// The sink is detached first, so no new post arrives through it. Then stop is set and the queue is
// cleared under the queue lock, and the thread is woken and joined. notifyListeners returns on
// m_stop without draining.
VemoDownloadEvents::~VemoDownloadEvents()
{
    dropSink();
    {
        std::lock_guard lock(m_queueLock);
        m_stop = true;
        m_queue.clear();
    }
    m_queueChanged.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

const IID& VemoDownloadEvents::sinkIid() const
{
    // Any value other than 1 or 2 selects interface 3, the same default that newSink uses.
    switch (m_which) {
    case 1: return vemo::com::uuidOf<IOrvelDownloadEvents>();
    case 2: return vemo::com::uuidOf<IOrvelDownloadEvents2>();
    default: return vemo::com::uuidOf<IOrvelDownloadEvents3>();
    }
}

// The new sink is attached before the old one is dropped, so for a moment both forward to this
// relay. m_sink keeps one reference, and Detach hands the caller the other.
IUnknown* VemoDownloadEvents::newSink(std::uint64_t request)
{
    VemoDownloadEventsSinkBase* base = nullptr;
    vemo::com::ComPtr<IUnknown> sink;
    switch (m_which) {
    case 1: sink = makeSink<VemoDownloadEventsSink>(this, request, base); break;
    case 2: sink = makeSink<VemoDownloadEvents2Sink>(this, request, base); break;
    default: sink = makeSink<VemoDownloadEvents3Sink>(this, request, base); break;
    }
    dropSink();
    std::lock_guard lock(m_sinkLock);
    m_sink = sink;
    m_sinkBase = base;
    return sink.Detach();
}

void VemoDownloadEvents::dropSink()
{
    std::lock_guard lock(m_sinkLock);
    if (m_sinkBase != nullptr) {
        // Waits for a post that runs: nothing of it arrives afterwards.
        m_sinkBase->attach(nullptr, 0);
        m_sinkBase = nullptr;
    }
    // Releases only the relay's reference; the server's proxy may still keep the object alive.
    m_sink.Reset();
}

void VemoDownloadEvents::addListener(SwdListener* listener, SwdFilter* filter)
{
    std::lock_guard lock(m_listenerLock);
    // Starting the thread under the listener lock means two first calls cannot both start one.
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { notifyListeners(); });
    }
    // Duplicates are not checked; a listener added twice is called twice for each record.
    m_listeners.emplace_back(listener, filter);
}

void VemoDownloadEvents::removeListener(SwdListener* listener)
{
    // The notify thread holds this lock for a whole delivery round, so removal waits until the
    // listener is no longer being called.
    std::lock_guard lock(m_listenerLock);
    const auto found = std::find_if(m_listeners.begin(), m_listeners.end(),
        [listener](const auto& pair) { return pair.first == listener; });
    if (found != m_listeners.end()) {
        m_listeners.erase(found);
    }
}

void VemoDownloadEvents::post(const SwdRecord& record, std::uint64_t request)
{
    const vemo::protocol::ByteReader fields(record);
    // Runs on the sink's thread before the stop check. For example, type SWD_nvBackupEvent with
    // status 155 and error 0 reaches backupStepEnded even while the relay is stopping.
    if (fields.u32(kType) == SWD_nvBackupEvent && fields.u32(kNvStatus) == kNvBackupDone && fields.u16(kNvError) == 0) {
        // Noted as it arrives, before any listener sees it: the request's
        // backup file is complete even when the flash after it fails.
        m_owner->backupStepEnded(request);
    }
    {
        std::lock_guard lock(m_queueLock);
        // After the destructor has set m_stop, records are dropped instead of queued.
        if (m_stop) {
            return;
        }
        m_queue.push_back(Queued{record, request});
    }
    m_queueChanged.notify_one();
}

void VemoDownloadEvents::notifyListeners()
{
    for (;;) {
        Queued queued;
        {
            std::unique_lock lock(m_queueLock);
            // The predicate guards against spurious wake-ups and against a notify that came before
            // the wait began.
            m_queueChanged.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                return;
            }
            // The record is copied out, and the queue lock is released at the end of the block, so
            // sinks can keep queueing while the listeners run.
            queued = m_queue.front();
            m_queue.pop_front();
        }
        // Held for the whole round, so add and remove wait, and a listener must not call them from
        // OnRequestEvent.
        std::lock_guard lock(m_listenerLock);
        for (const auto& [listener, filter] : m_listeners) {
            // A listener that throws is the request's failure: its wait ends
            // with the text, and the relay goes on with the next record (an
            // ended relay would lose every later record and leave the later
            // requests to their time-out).
            std::string failure;
            try {
                listener->OnRequestEvent(queued.record.data(), queued.request);
            } catch (const _com_error& error) {
                failure = std::string("VemoDownloadEvents::notifyListeners - COM exception thrown. ")
                    + error.ErrorMessage();
            } catch (const std::exception& error) {
                VEMO_LOG_ERROR("download event relay: a listener failed: %s", error.what());
                failure = "VemoDownloadEvents::notifyListeners - Unknown exception thrown.";
            } catch (...) {
                failure = "VemoDownloadEvents::notifyListeners - Unknown exception thrown.";
            }
            // Reported once for each failing listener, so two throwing listeners give the same
            // request two failure reports for one record.
            if (!failure.empty()) {
                m_owner->listenerFailed(queued.request, failure);
            }
        }
    }
}
