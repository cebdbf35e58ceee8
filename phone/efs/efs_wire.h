// The two generations of file-system requests the EFS module sends: the
// older operation request (kDiagFileOperation) and EFS2 (protocol/efs2.h),
// their builders, and the exchanges with their tries; replies are read with
// protocol::ByteReader. Stateless functions; the caller's thread blocks in
// SendSync, any thread may call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "interfaces/orvel_shared.h"
#include "protocol/byte_io.h"
#include "protocol/efs2.h"

namespace vemo::phone::efs {

namespace efs2 = protocol::efs2;

inline constexpr BYTE kOldCommand = protocol::kDiagFileOperation;
inline constexpr SHORT kOldReplyCapacity = 267;
inline constexpr ULONG kRequestTimeout = efs2::kRequestTimeoutMs;
inline constexpr ULONG kOldWriteTimeout = 4000;
inline constexpr int kTries = efs2::kTries;
// No request may be longer than this.
inline constexpr std::size_t kMaxRequest = efs2::kMaxRequest;

enum class OldOp : BYTE {
    MakeDir = 0,
    RemoveDir = 1,
    ListDirs = 2,
    ListFiles = 3,
    ReadFile = 4,
    WriteFile = 5,
    RemoveFile = 6,
    GetAttributes = 7,
    SetAttributes = 8,
    SetRemoteLink = 9,
    IterateDirs = 10,
    IterateFiles = 11,
    FreeSpace = 12,
};

// Request bytes, appended little-endian.
class Packet {
public:
    Packet& u8(std::uint32_t value);
    Packet& u16(std::uint32_t value);
    Packet& u32(std::uint32_t value);
    Packet& bytes(std::span<const BYTE> data);
    // The text and its NUL.
    Packet& text(std::string_view value);
    // The older request's name field: length byte (text + NUL), text, NUL.
    Packet& name(std::string_view value);
    // Fails with ORVEL_E_EFS_PATH_TOO_LONG when longer than kMaxRequest or
    // when a name did not fit its length byte.
    HRESULT checkLength() const;

    bool nameFits() const { return !nameTooLong_; }
    const std::vector<BYTE>& data() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<BYTE> bytes_;
    bool nameTooLong_ = false;
};

Packet oldRequest(OldOp op);
Packet efs2Request(efs2::Command command);

// The port's IOrvelConnection, or null.
com::ComPtr<IOrvelConnection> connectionOf(IUnknown* port);

// One SendSync; `reply` holds what came back (its length on success).
HRESULT sendSync(IOrvelConnection* connection, const Packet& request, SHORT capacity, ULONG timeout,
    std::vector<BYTE>& reply);

// One older request: a failed SendSync is returned as it came; a reply that
// is not 0x59 or too short for its status is E_FAIL; a non-zero status is
// mapped unless `keepStatus` (the iteration reads its statuses itself).
HRESULT oldExchange(IOrvelConnection* connection, const Packet& request, ULONG timeout, std::vector<BYTE>& reply,
    bool keepStatus = false);

// What makes one EFS2 try good besides errno 0.
struct Efs2Rule {
    // The command's own code after five failed tries without an errno.
    HRESULT failure = E_FAIL;
    // Reply capacity.
    SHORT capacity = 8;
    // Offset of the errno field.
    std::size_t errnoAt = 4;
    // Bytes the caller reads from the reply (at least errnoAt + 4).
    std::size_t need = 8;
    // Further checks (non-zero handle, bytes written not -1); may be null.
    bool (*accept)(const protocol::ByteReader&) = nullptr;
};

// The EFS2 direct exchange: up to five tries, each good when SendSync
// succeeds and the reply echoes the request's header, is long enough for
// the fields, carries errno 0 and passes the rule's check. After five bad
// tries: the last errno received, mapped, else the rule's own code.
HRESULT efs2Exchange(IOrvelConnection* connection, const Packet& request, const Efs2Rule& rule,
    std::vector<BYTE>& reply);

// Whether the reply begins with the request's four header bytes.
bool echoesHeader(const Packet& request, std::span<const BYTE> reply);

} // namespace vemo::phone::efs
