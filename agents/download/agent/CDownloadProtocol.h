// The protocol object of a running flash operation: the Kelb
// flash-programmer protocol or the streaming download protocol behind one
// set of virtual operations, so that an operation drives either without
// knowing which runs. The operation that creates a protocol object hands it
// to the agent (COrvelDownloadAgent::SetActiveProtocol), which routes every
// phone reply meant for the agent to PhoneResponse under its reply lock and
// deletes the object when the operation ends.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "agents/download/agent/CDebugLog.h"
#include "agents/download/image/CFlashDevice.h"
#include "com/com_ptr.h"
#include "interfaces/orvel_phone.h"
#include "platform/event.h"
#include "platform/win32_types.h"
#include "protocol/diag_commands.h"

class CPhoneImage;

namespace vemo::download {

class COrvelDownloadAgent;

// Progress of one transfer, copied when read.
struct CProgressCounter {
    // What a counter counts.
    enum Kind : BYTE {
        kindWrite = 1,
        kindErase = 4,
        kindNvRead = protocol::DIAG_NV_READ_F,
        kindNvWrite = protocol::DIAG_NV_WRITE_F,
    };

    std::uint32_t done = 0;
    std::uint32_t expected = 0;
    std::uint32_t address = 0; // address, or NV item number, of the last piece
    std::uint32_t lastSize = 0;
    std::uint16_t percent = 0;
    std::uint16_t previousPercent = 0;
    bool changed = false; // the last piece changed the percentage
    bool enabled = false; // a disabled counter makes no progress event
    BYTE kind = 0;

    void Reset(std::uint32_t expectedBytes);
    void Add(BYTE pieceKind, std::uint32_t pieceAddress, std::uint32_t size);
};

// Open's mode for the write of an image.
inline constexpr BYTE kOpenForImage = 2;

class CDownloadProtocol {
public:
    CDownloadProtocol() = default;
    virtual ~CDownloadProtocol();
    CDownloadProtocol(const CDownloadProtocol&) = delete;
    CDownloadProtocol& operator=(const CDownloadProtocol&) = delete;

    // Puts the phone in the protocol's mode and takes its module; keeps a
    // reference to the phone.
    virtual bool Attach(IOrvelPhone* phone, IUnknown* msp) = 0;
    virtual bool Ping() = 0;
    virtual bool Handshake(DWORD featureMask, BYTE minimumVersion, BYTE maximumVersion) = 0;
    virtual bool GetFamilyModel(WORD& model) = 0;
    virtual bool GetInfoVersionLimit(WORD& limit) = 0;
    virtual bool GetInfoVersion(WORD& version) = 0;
    virtual bool GetDownloadCounter(DWORD& counter) = 0;
    virtual bool DownloadImage(DWORD address, DWORD size, CPhoneImage& image) = 0;
    virtual bool WriteImage(CPhoneImage& image) = 0;
    virtual bool Go(DWORD address) = 0;
    virtual bool Reset() = 0;
    // One phone reply routed by the agent, under its reply lock; the data
    // are valid only during the call.
    virtual void PhoneResponse(LONG PacketSize, const BYTE* Data, enEventCat Cat, LONG EventType,
        SHORT RequesterInstanceId, ULONG RequesterCallbackCode) = 0;
    virtual bool Open(BYTE mode) = 0;
    virtual bool Close() = 0;
    // 0 done; the streaming protocol's failure codes otherwise.
    virtual int SetSecurityMode(BYTE mode) = 0;
    virtual int SendPartitionTable(bool overrideTable, CPhoneImage& table) = 0;
    // `header` may be null; status 256 when nothing was sent or no reply came.
    virtual bool OpenMultiImage(BYTE mode, CPhoneImage* header, int& status) = 0;
    virtual bool EraseFlash() = 0;
    // The phone's SHA-1 of a partition with its image number, page and
    // attributes.
    virtual bool GetHashCode(BYTE partition, BYTE& imageNumber, WORD& page, std::array<BYTE, 20>& hash,
        DWORD& attributes) = 0;

    // Set by the creating operation right after construction.
    void Bind(COrvelDownloadAgent* agent, CDebugLog* log, SHORT instanceId);

    CFlashDevice& flashDevice() { return flashDevice_; }
    // A copy of the progress counter, taken under the lock that guards it.
    virtual CProgressCounter progress() const;
    BYTE protocolVersion() const { return protocolVersion_; }

protected:
    // A line of the agent's debug log; nothing before Bind gave the log.
    template <class... Args> void Log(const char* format, Args... args)
    {
        if (log_ != nullptr) {
            if constexpr (sizeof...(Args) == 0) {
                log_->Write("%s", format);
            } else {
                log_->Write(format, args...);
            }
        }
    }

    // The counter's start and end of a transfer, under the reply lock.
    void ResetProgress(std::uint32_t expected);
    void DisableProgress();
    // Set while the operation is asked to stop (the agent's abort event):
    // every wait for the phone waits on it too, so that an abort ends it at
    // once instead of at its time-out or after its last try. Without an
    // agent (a protocol tested alone), an event that is never set.
    platform::Waitable& abortSignal();

    CDebugLog* log_ = nullptr;
    COrvelDownloadAgent* agent_ = nullptr;
    CFlashDevice flashDevice_;
    // Guards progress_ and the deriving protocol's reply buffers: the
    // replies count into the counter on the phone's delivery thread while
    // the operation thread starts, ends and reads it.
    mutable std::mutex replyLock_;
    // Written by the operation thread and by the replies: only under
    // replyLock_.
    CProgressCounter progress_;
    SHORT instanceId_ = 0;
    std::string work_;
    BYTE protocolVersion_ = 0; // 0 until a parameter or hello reply gave it
    com::ComPtr<IOrvelPhone> phone_;

private:
    platform::Event neverAborted_{platform::Event::Reset::Manual};
};

} // namespace vemo::download
