// The streaming download protocol, spoken with a flash programmer that
// supports it: a hello exchange that gives the protocol version, the block
// and window sizes and the flash layout; requests that open and close the
// flash writer, set the security mode, send a partition table, open a
// multi-image mode, erase the flash and return a partition's hash; and
// windowed stream writes that the phone acknowledges by address.
//
// The operation thread sends through the phone's streaming-download module
// and waits on one event per reply kind; PhoneResponse (on the phone's
// delivery thread, under the agent's reply lock and this object's) only
// copies, counts and signals. Two write engines: the window writer
// (WriteWindowed with its pending and resend lists, each under its own lock;
// in streaming_window_writer.cpp) and the segment writer (CSegmentWriter),
// which the writer variants at the end run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/download/agent/CDebugLog.h"
#include "agents/download/agent/CDownloadProtocol.h"
#include "agents/download/agent/CSegmentWriter.h"
#include "interfaces/orvel_streaming.h"
#include "platform/event.h"
#include "protocol/streaming.h"

namespace vemo::download {

class CStreamingProtocol : public CDownloadProtocol {
public:
    // Largest write payload a stream write carries.
    static constexpr DWORD kMaxBlockSize = protocol::streaming::kMaxWriteData;
    // Largest partition table or multi-image header a request carries.
    static constexpr DWORD kMaxTable = protocol::streaming::kMaxTableData;
    // Writes that may be outstanding at most, and the window taken for 0.
    static constexpr WORD kMaxWindow = 50;
    static constexpr WORD kDefaultWindow = 4;
    // Bytes of the informational boot block, and where it lies in flash.
    static constexpr std::size_t kInfoBlockSize = protocol::streaming::kInfoBlockSize;
    static constexpr DWORD kInfoBlockAddress = protocol::streaming::kInfoBlockAddress;
    // Stream writes that may fail to be sent in a row before the window
    // writer gives up.
    static constexpr int kMaxFailedSends = 16;
    // Tries of a zero-out before it gives up.
    static constexpr int kMaxZeroOutTries = 10;

    CStreamingProtocol();
    ~CStreamingProtocol() override;

    bool Attach(IOrvelPhone* phone, IUnknown* msp) override;
    bool Ping() override;
    bool Handshake(DWORD featureMask, BYTE minimumVersion, BYTE maximumVersion) override;
    bool GetFamilyModel(WORD& model) override;
    bool GetInfoVersionLimit(WORD& limit) override;
    bool GetInfoVersion(WORD& version) override;
    bool GetDownloadCounter(DWORD& counter) override;
    bool DownloadImage(DWORD address, DWORD size, CPhoneImage& image) override;
    bool WriteImage(CPhoneImage& image) override;
    bool Go(DWORD address) override;
    bool Reset() override;
    void PhoneResponse(LONG PacketSize, const BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;
    bool Open(BYTE mode) override;
    bool Close() override;
    int SetSecurityMode(BYTE mode) override;
    int SendPartitionTable(bool overrideTable, CPhoneImage& table) override;
    bool OpenMultiImage(BYTE mode, CPhoneImage* header, int& status) override;
    bool EraseFlash() override;
    bool GetHashCode(BYTE partition, BYTE& imageNumber, WORD& page, std::array<BYTE, 20>& hash,
        DWORD& attributes) override;

    // Takes a streaming module without switching a phone (Attach does both).
    void UseModule(IOrvelModStreamingDownload* module);
    bool ReadInfoBlock();
    // Writes two zero bytes at `address` with a simple write and waits for
    // its answer.
    bool ZeroOut(DWORD address);
    // The window writer over [start, start + size) of region 0.
    bool WriteWindowed(DWORD start, DWORD size, CPhoneImage& image, bool noZeroOut);

    DWORD blockSize() const { return blockSize_.load(); }
    WORD windowSize() const { return windowSize_.load(); }
    bool noZeroOutFeature() const { return noZeroOut_.load(); }
    DWORD lastErrorCode() const { return lastError_.load(); }
    BYTE compatibleVersion() const { return compatibleVersion_.load(); }
    DWORD flashBase() const { return flashBase_.load(); }
    std::array<BYTE, kInfoBlockSize> infoBlock() const;

protected:
    // Runs the segment writer over what is queued, with the given progress
    // form; logs the totals and waits for the done event.
    bool RunSegments(CPhoneImage& image, CWriteProgress& progress, DWORD total);
    // Region 0 through the segment writer, with the given progress form.
    bool WriteRegionZero(CPhoneImage& image, CWriteProgress& progress);
    // The information-block offset of the image's header format (0 when the
    // image has none).
    static DWORD InfoBlockOffset(CPhoneImage& image);
    bool Aborted() const;

    com::ComPtr<IOrvelModStreamingDownload> module_;
    CSegmentWriter segments_;
    platform::Event done_{platform::Event::Reset::Manual};

private:
    // A write's wait for a window slot or an acknowledgement, and the
    // write-failure event of a refused send.
    static constexpr DWORD kWriteWait = 7000;

    struct Block {
        DWORD address;
        DWORD length;
    };

    // One request with its reply event, the error event beside it when
    // `withError`: tries up to `tries` times, waiting `waitMs` each.
    enum class Outcome { answered, error, timedOut, sendFailed };
    template <class Send>
    Outcome Request(const char* line, platform::Event& answer, bool withError, DWORD waitMs, int tries, Send send);
    bool WaitForStreamingPacket(platform::Event& event);
    // A 16-bit field of the information block at `offset`.
    bool InfoWord(std::size_t offset, WORD& value);

    void OnHello(const BYTE* data, std::size_t size);
    void OnRead(const BYTE* data, std::size_t size);
    // The address a write reply acknowledges; a short reply is logged and
    // acknowledges nothing.
    std::optional<DWORD> WriteAcknowledged(const BYTE* data, std::size_t size);
    void OnSimpleWrite(const BYTE* data, std::size_t size);
    void OnStreamWrite(const BYTE* data, std::size_t size);
    void OnError(const BYTE* data, std::size_t size);
    void OnLog(const BYTE* data, std::size_t size);
    void OnHash(const BYTE* data, std::size_t size);
    void WindowAcknowledge(DWORD address);
    void CountAcknowledged(DWORD address, DWORD size, CWriteProgress* reporter);

    // One run of WriteWindowed (streaming_window_writer.cpp).
    class WindowWrite;
    void TrackSent(const Block& block);
    enum class SendResult { sent, failed, givenUp };
    SendResult SendBlock(const Block& block, CPhoneImage& image, std::vector<BYTE>& buffer, int& failedInRow);

    platform::Event hello_{platform::Event::Reset::Auto};
    platform::Event nop_{platform::Event::Reset::Auto};
    platform::Event read_{platform::Event::Reset::Auto};
    platform::Event reset_{platform::Event::Reset::Auto};
    platform::Event simpleWrite_{platform::Event::Reset::Auto};
    platform::Event windowOpen_{platform::Event::Reset::Manual, true};
    platform::Event writeAck_{platform::Event::Reset::Auto};
    platform::Event open_{platform::Event::Reset::Auto};
    platform::Event close_{platform::Event::Reset::Auto};
    platform::Event error_{platform::Event::Reset::Auto};
    platform::Event security_{platform::Event::Reset::Auto};
    platform::Event partition_{platform::Event::Reset::Auto};
    platform::Event multiImageOpen_{platform::Event::Reset::Auto};
    platform::Event erase_{platform::Event::Reset::Auto};
    platform::Event hash_{platform::Event::Reset::Auto};
    // Set for good when the port gives a request up: every wait ends.
    platform::Event givenUp_{platform::Event::Reset::Manual};

    std::atomic<DWORD> lastError_{0};
    std::atomic<DWORD> partitionStatus_{256};
    std::atomic<DWORD> multiImageOpenStatus_{256};
    std::mutex pendingLock_;
    std::mutex resendLock_;
    std::atomic<DWORD> flashBase_{0};
    std::list<Block> pending_;
    std::vector<Block> resend_;
    std::atomic<bool> helloExpected_{false};
    std::atomic<bool> helloUsable_{false};
    std::atomic<BYTE> compatibleVersion_{0};
    std::atomic<DWORD> blockSize_{0};
    std::atomic<WORD> windowSize_{kDefaultWindow};
    // written by the read reply, read by the operation thread after the
    // read event
    std::array<BYTE, kInfoBlockSize> infoBlock_{};
    std::atomic<bool> readUsable_{false};
    std::atomic<bool> noZeroOut_{false};
    std::array<BYTE, protocol::streaming::kHashReplySize> hashReply_{};
    // simple writes waiting for their answer (the zero-out)
    std::list<Block> simplePending_;
};

// The writer variants: the segment writer over an image with their own
// progress events.
class CStreamingSegmentsWriter : public CStreamingProtocol {
public:
    // Every region of the image, in order, each its own device; progress as
    // DownloadEvent 117.
    bool WriteSegments(CPhoneImage& image);
};

class CStreamingImageWriter : public CStreamingProtocol {
public:
    // Region 0; progress as DownloadEvent 117.
    bool WriteWholeImage(CPhoneImage& image);
};

class CStreamingMultiImageWriter : public CStreamingProtocol {
public:
    // Region 0; progress as MIDownloadProgress.
    bool WriteWholeImage(CPhoneImage& image);
};

} // namespace vemo::download
