// The streaming-download module: builds each request of the streaming
// download protocol (protocol/streaming.h) on its caller's stack and hands
// it to the port as an
// eventStreamDownload packet without waiting. The port sends such a packet
// once and every frame the phone sends back reaches the phone's clients,
// where the download agent reads it; the module keeps no state of the
// protocol. One caller at a time (the agent's operation thread).
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "com/guid.h"
#include "com/registration.h"
#include "interfaces/orvel_streaming.h"
#include "phone/COrvelPhone.h"
#include "phone/PhoneModule.h"
#include "protocol/streaming.h"

namespace vemo::phone {

namespace streaming = protocol::streaming;

class COrvelModStreamingDownload : public CPhoneModule<IOrvelModStreamingDownload, pmStreamingDownload> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModStreamingDownload,
        "Tessovar.OrvelPhoneModStreamingDownload.1", "Tessovar.OrvelPhoneModStreamingDownload",
        "OrvelModStreamingDownload Class", "Free"};

    // Largest payload of a simple or stream write: the 2048-byte packet
    // less the code and the address.
    static constexpr USHORT kMaxWriteData = protocol::streaming::kMaxWriteData;
    // Largest partition table or multi-image header.
    static constexpr USHORT kMaxTableData = protocol::streaming::kMaxTableData;

    // IOrvelPhoneModule: keeps the port and its connection, queried once.
    HRESULT put_Port(IOrvelPort* newVal) override;

    // IOrvelModStreamingDownload
    HRESULT Hello(BYTE FeatureMask, BYTE minVersion, BYTE maxVersion) override;
    HRESULT Read(ULONG address, USHORT length) override;
    HRESULT SimpleWrite(ULONG address, USHORT length, BYTE* Data) override;
    HRESULT StreamWrite(ULONG address, USHORT length, BYTE* Data) override;
    HRESULT Nop() override { return sendCode(streaming::kNop); }
    HRESULT Reset() override { return sendCode(streaming::kReset); }
    HRESULT UnlockSecurity(BYTE* password) override;
    HRESULT PowerOff() override { return sendCode(streaming::kPowerOff); }
    HRESULT DownloaderOpen(BYTE mode) override { return sendCodeAndByte(streaming::kOpen, mode); }
    HRESULT DownloaderClose() override { return sendCode(streaming::kClose); }
    HRESULT MISecurityMode(BYTE mode) override { return sendCodeAndByte(streaming::kSecurityMode, mode); }
    HRESULT MIPartition(BYTE override, USHORT length, BYTE* Data) override;
    HRESULT MIOpen(BYTE mode, USHORT length, BYTE* Data) override;
    HRESULT EraseFlash() override { return sendCode(streaming::kErase); }
    HRESULT GetSHA1HashCode(BYTE prtn) override { return sendCodeAndByte(streaming::kHash, prtn); }

private:
    HRESULT sendPacket(std::span<const BYTE> packet);
    // Sends the packet `build` writes (into a ByteWriter over the largest
    // packet there is).
    template <class Build> HRESULT sendBuilt(Build build);
    HRESULT sendCode(streaming::Code code);
    HRESULT sendCodeAndByte(streaming::Code code, BYTE value);
    HRESULT sendWrite(streaming::Code code, ULONG address, USHORT length, const BYTE* data);
    HRESULT sendTable(streaming::Code code, BYTE first, USHORT length, const BYTE* data);

    std::mutex linkLock_;
    com::ComPtr<IOrvelPort> linkPort_;
    com::ComPtr<IOrvelConnection> link_;
};

} // namespace vemo::phone
