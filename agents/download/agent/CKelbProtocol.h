// The Kelb flash-programmer protocol: the request-and-acknowledge protocol
// that a phone's boot loader speaks in download mode (and a flash
// programmer loaded into it). One request is outstanding at a time: the
// operation thread sends it through the phone's software-download module
// and waits for the agent's response or time-out event; the agent's reply
// routing hands every reply to PhoneResponse on the phone's delivery
// thread, which copies it, wakes the operation and fires the progress and
// refusal events.
//
// Writes, erases and zero-outs are repeated when a send fails, the phone
// refuses them or no answer comes, at most kMaxTries times; then the
// protocol fires DownloadEvent (117 write / 118 erase, 219) and fails, and
// the calling operation reports the failure. The agent's abort ends a
// repetition at once (quietly).
#pragma once

#include <array>
#include <cstdint>

#include "agents/download/agent/CDownloadProtocol.h"
#include "interfaces/orvel_modules.h"

class CImageHeaderFormat;

namespace vemo::download {

// True when the phone's answer shows a flash programmer that already runs,
// so that none needs to be written and started: protocol version 4 or more
// and a flash that the phone described sector by sector (a layout with a
// total size). A known part named by its id does not count: a boot loader
// names one too, and must still receive its programmer.
bool KelbProgrammerRunning(BYTE protocolVersion, const CFlashDevice& device);

class CKelbProtocol : public CDownloadProtocol {
public:
    // Refusal reasons 1 to 12 go out as error 122 + reason.
    static constexpr USHORT kNakErrorBase = 122;
    static constexpr BYTE kLastNakReason = 12;
    // The waits (ms, on the time scale) and the pause after a failed send.
    static constexpr DWORD kAckWait = 15000;
    static constexpr DWORD kParameterWait = 5000;
    static constexpr DWORD kSendFailedPause = 2000;
    // Sends of one write, erase or zero-out request before the protocol
    // gives up on it.
    static constexpr int kMaxTries = 10;
    static constexpr DWORD kBlockSize = 512;
    static constexpr std::size_t kReplyRoom = 1024;
    // The information block the second write order writes last.
    static constexpr DWORD kInfoBlockSize = 32;

    // The parameter reply without its command byte.
    struct Parameters {
        BYTE version = 0;
        BYTE second = 0;
        WORD maxWrite = 0;
        BYTE familyModel = 0;
        BYTE flashSizeCode = 0;
        BYTE flashDeviceCode = 0;
    };

    CKelbProtocol() = default;
    ~CKelbProtocol() override;

    bool Attach(IOrvelPhone* phone, IUnknown* msp) override;
    bool Ping() override;
    // The flash-programmer parameter request; the arguments are not used.
    bool Handshake(DWORD featureMask, BYTE minimumVersion, BYTE maximumVersion) override;
    bool GetFamilyModel(WORD& model) override;
    bool GetInfoVersionLimit(WORD&) override { return false; }
    bool GetInfoVersion(WORD&) override { return false; }
    bool GetDownloadCounter(DWORD&) override { return false; }
    // Writes `size` bytes of image region 0 from `address`. Into a known
    // flash (a sector table) an image with a header format is written as
    // a flash image: its information-block word zeroed out, the sectors
    // erased, then its ranges in the format's order. Anything else (a
    // programmer or boot loader for RAM, or a phone whose flash is not
    // known) is written as it stands. Image read errors pass on as
    // PhoneImageException.
    bool DownloadImage(DWORD address, DWORD size, CPhoneImage& image) override;
    bool WriteImage(CPhoneImage&) override { return false; }
    bool Go(DWORD address) override;
    bool Reset() override;
    void PhoneResponse(LONG PacketSize, const BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;
    bool Open(BYTE) override { return true; }
    bool Close() override { return true; }
    int SetSecurityMode(BYTE) override { return 0; }
    int SendPartitionTable(bool, CPhoneImage&) override { return 0; }
    bool OpenMultiImage(BYTE, CPhoneImage*, int&) override { return true; }
    bool EraseFlash() override { return true; }
    bool GetHashCode(BYTE, BYTE&, WORD&, std::array<BYTE, 20>&, DWORD&) override { return false; }

    // The steps of DownloadImage, for the operations that write ranges of
    // their own.
    bool WriteRange(DWORD address, DWORD size, CPhoneImage& image);
    bool EraseAscending(DWORD address, DWORD size);
    bool EraseDescending(DWORD address, DWORD size);
    bool ZeroOut(DWORD address);

    Parameters parameters() const;
    // The block size WriteRange uses with the current parameters, and
    // whether it sends 32-bit writes.
    DWORD BlockSize(bool& wide) const;

private:
    enum class Wait { Ack, Refused, Other, Timeout };
    // Sends one request and waits for its acknowledgement, repeating as
    // the protocol does; `send` performs the module call.
    template <class Send>
    bool Repeat(Send&& send, ULONG failureStatus, USHORT failurePercent, USHORT failureSector, ULONG failureAddress,
        const char* what);
    // Sends one request once and waits for its acknowledgement; logs
    // `line` first and `sendFailed` (when given) if it cannot be sent.
    template <class Send> bool Once(const char* line, Send&& send, const char* sendFailed = nullptr);
    bool WaitForDownloadResponse(int& code);
    bool WaitForParameterResponse();
    bool Erase(DWORD address, DWORD size, bool descending);
    bool WriteOrder(const CImageHeaderFormat& format, CPhoneImage& image);
    bool WriteClipped(DWORD from, DWORD to, CPhoneImage& image);
    void AddProgress(BYTE kind, DWORD address, DWORD size);

    // The reply buffer, its length and the parameters: under replyLock_.
    DWORD replyLength_ = 0;
    std::array<BYTE, kReplyRoom> reply_{};
    com::ComPtr<IOrvelModSoftwareDownload> module_;
    Parameters parameters_;
};

} // namespace vemo::download
