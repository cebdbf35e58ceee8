// The download event relay: one per event interface of the download agent
// (IOrvelDownloadEvents, 2 and 3). Its sink turns each event into a
// 124-byte SWD_EventRecord and queues it; the relay's notify thread hands
// each record, in the order of arrival, to the relay's listeners, the
// owner's built-in listener first.
//
// Each request advises a sink of its own (newSink), which stamps every
// record it queues with that request's number: a record counts only for the
// request whose agent raised it, whatever the notify threads' timing. The
// sink is a counted COM object: the server may hold its proxy after the
// request ended. It lets go of its relay when its request is unadvised or
// the relay ends, and a late event is answered S_OK and dropped.
//
// Threads: sink methods on whatever thread the remote call layer serves
// them on (they only queue); the notify thread calls the listeners with the
// listener lock held; addListener and removeListener from any thread. The
// three relays of one owner have three threads, so listeners of different
// relays may run at the same time.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client/core/sarn.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/object.h"
#include "interfaces/orvel_download.h"

class SoftwareDownload;
class VemoDownloadEventsSinkBase;

// SWD_EventRecord: 124 bytes, little-endian, read by offset. Head: offset 0
// eventType, offset 4 userContext (32-bit). Bytes a type does not write are
// zero. The offsets of the fields by type:
namespace swd_record {
inline constexpr std::size_t kSize = 124;
inline constexpr std::size_t kTextSize = 100; // 99 characters and the zero
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kUserContext = 4;
// 0 SWD_downloadEvent
inline constexpr std::size_t kDlStatus = 8, kDlError = 12, kDlPercent = 14, kDlBlock = 16, kDlAddress = 20,
                             kDlData = 24;
// 1 SWD_nvBackupEvent
inline constexpr std::size_t kNvStatus = 8, kNvError = 12, kNvPercent = 14, kNvItem = 16, kNvData = 18;
// 3, 5, 9 loader status
inline constexpr std::size_t kLoaderName = 8, kLoaderCustom = 108, kLoaderLocal = 112;
// 4 SWD_bootDownloadStart; 10 SWD_MIReportFlashStatus (name only)
inline constexpr std::size_t kFlashName = 8, kLoaderSize = 108;
// 6, 14 status
inline constexpr std::size_t kStatusCode = 8, kDetailCode = 12;
// 7, 12 progress
inline constexpr std::size_t kBytesWritten = 8;
// 11 SWD_MIStartDownload
inline constexpr std::size_t kImageSize = 8, kImageType = 12;
} // namespace swd_record

using SwdRecord = std::array<unsigned char, swd_record::kSize>;

// A record under construction: zeroed, then its fields.
class SwdRecordWriter {
public:
    explicit SwdRecordWriter(SWD_enEventType type);
    SwdRecordWriter& u16(std::size_t offset, std::uint16_t value);
    SwdRecordWriter& u32(std::size_t offset, std::uint32_t value);
    // At most 99 bytes, up to the first zero; a null BSTR is empty.
    SwdRecordWriter& text(std::size_t offset, BSTR value);
    const SwdRecord& record() const { return record_; }

private:
    SwdRecord record_{};
};

class SwdListener {
public:
    virtual void OnEvent(unsigned char* record) = 0;
    // What the relay calls: `request` is the number of the request whose
    // agent raised the record. Listeners that do not care take OnEvent.
    virtual void OnRequestEvent(unsigned char* record, std::uint64_t request)
    {
        (void)request;
        OnEvent(record);
    }
    virtual ~SwdListener() = default;
};
// Stored with its listener and never consulted.
class SwdFilter {
public:
    virtual ~SwdFilter() = default;
};

class VemoDownloadEvents {
public:
    // `which`: 1, 2 or 3, the event interface of the relay.
    VemoDownloadEvents(SoftwareDownload* owner, int which);
    // Stops the notify thread; queued records reach no listener.
    ~VemoDownloadEvents();
    VemoDownloadEvents(const VemoDownloadEvents&) = delete;
    VemoDownloadEvents& operator=(const VemoDownloadEvents&) = delete;

    // The first call starts the notify thread.
    void addListener(SwdListener* listener, SwdFilter* filter);
    // Removes the first pair with `listener`; waits for a delivery to it.
    void removeListener(SwdListener* listener);

    // A new sink for request `request`, to advise, with a reference of the
    // caller's; the sink made before it lets go of the relay.
    IUnknown* newSink(std::uint64_t request);
    // The current sink lets go of the relay (its request was unadvised):
    // what its agent still sends is dropped.
    void dropSink();
    const IID& sinkIid() const;

    // Called by the sink.
    void post(const SwdRecord& record, std::uint64_t request);

private:
    struct Queued {
        SwdRecord record;
        std::uint64_t request;
    };
    void notifyListeners();

    SoftwareDownload* m_owner;
    int m_which;
    std::mutex m_sinkLock;
    vemo::com::ComPtr<IUnknown> m_sink;
    VemoDownloadEventsSinkBase* m_sinkBase = nullptr; // kept by m_sink

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<Queued> m_queue;
    bool m_stop = false;

    std::mutex m_listenerLock;
    std::vector<std::pair<SwdListener*, SwdFilter*>> m_listeners;
    std::thread m_thread;
};
