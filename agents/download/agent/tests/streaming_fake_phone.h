// A flash programmer for the streaming protocol's tests, behind the phone's
// streaming-download module: it keeps what it is written in a flash array,
// answers each request through the protocol's PhoneResponse on the caller's
// thread, and can hold back stream-write acknowledgements until a number of
// writes are outstanding, hand them back in another order, drop some, refuse
// sends and answer with error replies.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agents/download/agent/CStreamingProtocol.h"
#include "interfaces/orvel_streaming.h"

namespace vemo::download::test {

using Bytes = std::vector<BYTE>;

// Little-endian: for example, 0x20000 gives the bytes 00 00 02 00.
inline void putU32(Bytes& out, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

inline void putU16(Bytes& out, WORD value)
{
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}

// The default reply reports version 3, compatible version 2, 1024-byte blocks, flash base 0, the
// name "FAKE", a window of 50, eight sectors of 0x20000 bytes each and feature byte 0.
struct HelloFields {
    BYTE version = 3;
    BYTE compatible = 2;
    DWORD blockSize = 1024;
    DWORD flashBase = 0;
    std::string name = "FAKE";
    WORD window = 50;
    std::vector<DWORD> sectors = std::vector<DWORD>(8, 0x20000);
    int featureByte = 0; // -1 for none
};

// Layout: 0x02, the protocol's target text, version, compatible version, block size, flash base, a
// length byte then the name, window, sector count, each sector size, and the feature byte only
// when featureByte is not negative.
inline Bytes helloReply(const HelloFields& f)
{
    Bytes reply{0x02};
    const std::string text(protocol::streaming::kTargetText);
    reply.insert(reply.end(), text.begin(), text.end());
    reply.push_back(f.version);
    reply.push_back(f.compatible);
    putU32(reply, f.blockSize);
    putU32(reply, f.flashBase);
    reply.push_back(static_cast<BYTE>(f.name.size()));
    reply.insert(reply.end(), f.name.begin(), f.name.end());
    putU16(reply, f.window);
    putU16(reply, static_cast<WORD>(f.sectors.size()));
    for (DWORD size : f.sectors) {
        putU32(reply, size);
    }
    if (f.featureByte >= 0) {
        reply.push_back(static_cast<BYTE>(f.featureByte));
    }
    return reply;
}

// Each request is answered by calling the protocol's PhoneResponse before the call returns, so
// replies arrive on the caller's thread and in the order the fake sends them.
class FakeStreamingPhone : public IOrvelModStreamingDownload {
public:
    struct Write {
        DWORD address;
        DWORD length;
    };

    // Flash starts erased to 0xFF, 1 MiB by default. The constructor registers this object as the
    // protocol's streaming module.
    explicit FakeStreamingPhone(CStreamingProtocol& protocol, std::size_t flashSize = 1 << 20)
        : protocol_(protocol)
    {
        flash.assign(flashSize, 0xFF);
        protocol.UseModule(this);
    }
    // The protocol outlives the fake in the tests: it lets go first.
    ~FakeStreamingPhone() { protocol_.UseModule(nullptr); }
    // The protocol keeps a pointer to this exact object, so copies are not allowed.
    FakeStreamingPhone(const FakeStreamingPhone&) = delete;
    FakeStreamingPhone& operator=(const FakeStreamingPhone&) = delete;

    // IUnknown: lives on the test's stack.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: reference counting never frees the object.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Every prepared reply is sent in order; with an empty list, Hello gets no answer. The
    // arguments are ignored.
    HRESULT Hello(BYTE, BYTE, BYTE) override
    {
        record(0x01);
        for (const auto& reply : helloReplies) {
            answer(reply);
        }
        return S_OK;
    }
    // The reply is 0x04, the address, then up to `length` flash bytes, stopping at the end of
    // flash. For example, 4 bytes read at 0xFFFFE in the default 1 MiB flash return only 2.
    HRESULT Read(ULONG address, USHORT length) override
    {
        record(0x03);
        Bytes reply{0x04};
        putU32(reply, address);
        for (USHORT i = 0; i < length && address + i < flash.size(); ++i) {
            reply.push_back(flash[address + i]);
        }
        return answerOrError(0x03, reply);
    }
    HRESULT SimpleWrite(ULONG address, USHORT length, BYTE* data) override
    {
        record(0x05);
        std::copy_n(data, length, flash.begin() + address);
        Bytes reply{0x06};
        putU32(reply, address);
        return answerOrError(0x05, reply);
    }
    // A write is logged and copied into flash, then its address is held. Acknowledgements go out
    // as a batch once releaseAt addresses are held or an address comes again. With releaseAt 3 and
    // reorder set, writes A, B and C are acknowledged B, A, C after C.
    HRESULT StreamWrite(ULONG address, USHORT length, BYTE* data) override
    {
        record(0x07);
        if (failStreamWrites) {
            return E_FAIL;
        }
        if (length > maxWrite) {
            maxWrite = length;
        }
        writes.push_back({address, length});
        std::copy_n(data, length, flash.begin() + address);
        // Checked before the address is added, so a resent write releases the batch with both
        // copies of its address in it.
        const bool again = std::find(held_.begin(), held_.end(), address) != held_.end();
        held_.push_back(address);
        maxOutstanding = std::max(maxOutstanding, held_.size());
        // While `silent` is set, the held addresses keep growing, so maxOutstanding counts every
        // unacknowledged write.
        if (!silent && (held_.size() >= releaseAt || again)) {
            std::vector<DWORD> batch;
            batch.swap(held_);
            if (reorder) {
                for (std::size_t i = 0; i + 1 < batch.size(); i += 2) {
                    std::swap(batch[i], batch[i + 1]);
                }
            }
            for (DWORD acked : batch) {
                // Erasing the address means only its first acknowledgement is lost; a later resend
                // of the same address is acknowledged.
                if (dropOnce.erase(acked) != 0) {
                    continue;
                }
                Bytes reply{0x08};
                putU32(reply, acked);
                answer(reply);
            }
        }
        return S_OK;
    }
    HRESULT Nop() override { return answerOrError(0x09, {0x0A}); }
    // The reply byte can be changed through resetReply, so tests can answer a reset with an
    // unexpected code.
    HRESULT Reset() override { return answerOrError(0x0B, {resetReply}); }
    HRESULT UnlockSecurity(BYTE*) override { return answerOrError(0x0F, {0x10}); }
    HRESULT PowerOff() override { return answerOrError(0x11, {0x12}); }
    HRESULT DownloaderOpen(BYTE) override { return answerOrError(0x13, {0x14}); }
    HRESULT DownloaderClose() override { return answerOrError(0x15, {0x16}); }
    HRESULT MISecurityMode(BYTE) override { return answerOrError(0x17, {0x18}); }
    HRESULT MIPartition(BYTE, USHORT, BYTE*) override { return answerOrError(0x19, {0x1A, partitionStatus}); }
    HRESULT MIOpen(BYTE mode, USHORT length, BYTE*) override
    {
        // The open mode and length are recorded even when the request is answered with an error.
        openModes.push_back({mode, length});
        return answerOrError(0x1B, {0x1C, 0x00});
    }
    HRESULT EraseFlash() override { return answerOrError(0x1D, {0x1E}); }
    HRESULT GetSHA1HashCode(BYTE partition) override
    {
        // The reply is 0x24, the partition, three fixed bytes, the bytes 0 to 19, then 0xA1B2C3D4
        // low byte first.
        Bytes reply{0x24, partition, 0x01, 0x00, 0x08};
        for (BYTE i = 0; i < 20; ++i) {
            reply.push_back(i);
        }
        putU32(reply, 0xA1B2C3D4);
        return answerOrError(0x23, reply);
    }

    // Sends a reply as the port hands it to the agent.
    void answer(const Bytes& reply)
    {
        // The reply goes out as a streaming-download event with requester -1.
        protocol_.PhoneResponse(static_cast<LONG>(reply.size()), reply.data(), eventStreamDownload, 0, -1, 0);
    }
    // Returns a copy made under the lock, so callers may read it while requests are still being
    // recorded.
    std::vector<BYTE> requests()
    {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::size_t count(BYTE code)
    {
        const auto all = requests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), code));
    }

    std::vector<Bytes> helloReplies{helloReply(HelloFields{})};
    // Acknowledgements are held until this many writes are outstanding (or
    // a write comes again), then handed back as a batch.
    std::size_t releaseAt = 1;
    bool reorder = false; // swap each pair of a batch
    std::set<DWORD> dropOnce; // addresses whose first acknowledgement is lost
    bool failStreamWrites = false;
    bool silent = false; // no stream write is ever acknowledged
    BYTE resetReply = 0x0C;
    BYTE partitionStatus = 0;
    // For any code in this map, the request is answered with an error reply and the normal reply
    // is not sent.
    std::map<BYTE, DWORD> errors; // request code → error code answered instead
    Bytes flash;
    std::vector<Write> writes;
    std::size_t maxOutstanding = 0;
    USHORT maxWrite = 0;
    std::vector<std::pair<BYTE, USHORT>> openModes;

private:
    void record(BYTE code)
    {
        std::lock_guard guard(lock_);
        requests_.push_back(code);
    }
    HRESULT answerOrError(BYTE code, const Bytes& reply)
    {
        // Read, SimpleWrite and StreamWrite record their own codes before reaching here; skipping
        // 0x03, 0x05 and 0x07 keeps those from being counted twice.
        if (code != 0x03 && code != 0x05 && code != 0x07) {
            record(code);
        }
        const auto error = errors.find(code);
        if (error != errors.end()) {
            // The error reply is 0x0D, the error code low byte first, then the text "refused". The
            // call itself still returns S_OK.
            Bytes refusal{0x0D};
            putU32(refusal, error->second);
            const std::string text = "refused";
            refusal.insert(refusal.end(), text.begin(), text.end());
            answer(refusal);
            return S_OK;
        }
        answer(reply);
        return S_OK;
    }

    CStreamingProtocol& protocol_;
    std::mutex lock_;
    std::vector<BYTE> requests_;
    std::vector<DWORD> held_;
};

} // namespace vemo::download::test
