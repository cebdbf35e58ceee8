// The streaming-download module: builds each request of the streaming
// download protocol (little-endian fields) and hands it to the port as an
// eventStreamDownload packet without waiting. The port sends such a packet
// once and every frame the phone sends back reaches the phone's clients,
// where the download agent reads it; the module keeps no state of the
// protocol. One caller at a time (the agent's operation thread).
#pragma once

#include <cstdint>
#include <mutex>

#include "com/guid.h"
#include "com/registration.h"
#include "interfaces/orvel_streaming.h"
#include "phone/COrvelPhone.h"
#include "phone/PhoneModule.h"

namespace vemo::phone {

class COrvelModStreamingDownload : public CPhoneModule<IOrvelModStreamingDownload, pmStreamingDownload> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelModStreamingDownload,
        "Tessovar.OrvelPhoneModStreamingDownload.1", "Tessovar.OrvelPhoneModStreamingDownload",
        "OrvelModStreamingDownload Class", "Free"};

    // The text a hello carries (32 characters, no terminator).
    static constexpr char kHostText[] = "DREL fast download protocol host";
    static constexpr std::size_t kHostTextLength = 32;
    // Largest payload of a simple or stream write: the 2048-byte packet
    // less the code and the address.
    static constexpr USHORT kMaxWriteData = 2043;
    // Largest partition table or multi-image header.
    static constexpr USHORT kMaxTableData = 512;

    // IOrvelPhoneModule: keeps the port and its connection, queried once.
    HRESULT put_Port(IOrvelPort* newVal) override;

    // IOrvelModStreamingDownload
    HRESULT Hello(BYTE FeatureMask, BYTE minVersion, BYTE maxVersion) override;
    HRESULT Read(ULONG address, USHORT length) override;
    HRESULT SimpleWrite(ULONG address, USHORT length, BYTE* Data) override;
    HRESULT StreamWrite(ULONG address, USHORT length, BYTE* Data) override;
    HRESULT Nop() override { return sendCode(0x09); }
    HRESULT Reset() override { return sendCode(0x0B); }
    HRESULT UnlockSecurity(BYTE* password) override;
    HRESULT PowerOff() override { return sendCode(0x11); }
    HRESULT DownloaderOpen(BYTE mode) override { return sendCodeAndByte(0x13, mode); }
    HRESULT DownloaderClose() override { return sendCode(0x15); }
    HRESULT MISecurityMode(BYTE mode) override { return sendCodeAndByte(0x17, mode); }
    HRESULT MIPartition(BYTE override, USHORT length, BYTE* Data) override;
    HRESULT MIOpen(BYTE mode, USHORT length, BYTE* Data) override;
    HRESULT EraseFlash() override { return sendCode(0x1D); }
    HRESULT GetSHA1HashCode(BYTE prtn) override { return sendCodeAndByte(0x23, prtn); }

private:
    HRESULT sendPacket(const BYTE* packet, std::size_t length);
    HRESULT sendCode(BYTE code) { return sendPacket(&code, 1); }
    HRESULT sendCodeAndByte(BYTE code, BYTE value);
    HRESULT sendWrite(BYTE code, ULONG address, USHORT length, const BYTE* data);
    HRESULT sendTable(BYTE code, BYTE first, USHORT length, const BYTE* data);

    std::mutex linkLock_;
    com::ComPtr<IOrvelPort> linkPort_;
    com::ComPtr<IOrvelConnection> link_;
    // The hello, read and write packets are built here.
    BYTE packet_[2048] = {};
};

} // namespace vemo::phone
