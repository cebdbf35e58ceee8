/*
 * Builds diagnostic packets for a phone's service programming and moves them over the module's
 * connection: single NV items, the security code, the preferred roaming list and the dialing plan.
 * Asynchronous requests go out through sendFor and are not awaited here; the rest block in
 * sendSync and judge the reply here. Synchronous NV traffic funnels through nvExchange, which
 * turns away replies of another command before their status is read. Roaming-list and dialing-plan
 * transfers move data between the phone and a caller's IStream, reading it with readFromStart and
 * rewriting it whole with replaceContents, and check the phone's format or the file before
 * anything is sent.
 */
#include "phone/COrvelModServiceProgramming.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "phone/prl/prl_conversion.h"
#include "phone/prl/prl_file.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::phone {

namespace {

// Command bytes, compared against the first byte of each reply to tell which request it answers.
constexpr std::uint8_t kNvRead = protocol::DIAG_NV_READ_F;
constexpr std::uint8_t kNvWrite = protocol::DIAG_NV_WRITE_F;
constexpr std::uint8_t kBadCommand = protocol::kDiagBadCommand;
constexpr std::uint8_t kSpc = protocol::DIAG_SPC_F;
constexpr std::uint8_t kBadSpcMode = protocol::DIAG_BAD_SPC_MODE_F;
constexpr std::uint8_t kPrlWrite = protocol::DIAG_PR_LIST_WR_F;
constexpr std::uint8_t kPrlRead = protocol::DIAG_PR_LIST_RD_F;
constexpr std::uint8_t kFeatureQuery = protocol::DIAG_FEATURE_QUERY_F;
constexpr std::uint8_t kVersionNumber = protocol::DIAG_VERNO_F;

// An NV reply of another command or too short for its status (internal).
constexpr HRESULT ORVEL_E_NV_BAD_REPLY = E_UNEXPECTED;

constexpr std::size_t kNvPacket = protocol::nv::kPacketSize;
constexpr std::size_t kNvData = protocol::nv::kDataSize;
// Offset of the 16-bit status in an NV reply; nvExchange reads it only after checking that the
// reply is a full packet.
constexpr std::size_t kNvStatusOffset = protocol::nv::kStatus;
constexpr std::size_t kPrlRoom = 256;
// A roaming-list read reply carries command, list status, a 16-bit NV status, sequence, more flag
// and a 16-bit bit count ahead of its data, so the data starts at byte 8.
constexpr std::size_t kPrlReadHeader = 8;
// Room for any answer to the code: a refusal echoes the request after 0x13.
constexpr std::size_t kSpcRoom = 256;

// Time-outs handed to sendSync: roaming-list chunks wait longest and dialing-plan reads shortest.
constexpr ULONG kSyncTimeout = 2000;
constexpr ULONG kPrlTimeout = 20000;
constexpr ULONG kPlanReadTimeout = 300;
constexpr ULONG kPlanWriteTimeout = 3000;

constexpr std::uint16_t kPlanHeaderItem = protocol::nv::kDialPlanHeaderItem;
constexpr std::uint16_t kPlanCountItem = protocol::nv::kDialPlanCountItem;
constexpr std::uint16_t kPlanEntryItem = protocol::nv::kDialPlanEntryItem;
constexpr std::size_t kPlanHeader = protocol::nv::kDialPlanHeaderSize;
constexpr std::size_t kPlanEntry = protocol::nv::kDialPlanEntrySize;
constexpr std::size_t kPlanNameRoom = 29;
constexpr const auto& kPlanSignature = protocol::nv::kDialPlanSignature;
// The largest file the checks can accept: signature, version, the longest
// name, the header, the count, 255 entries and the checksum.
constexpr std::size_t kMaxPlanFile = 12 + 1 + kPlanNameRoom + kPlanHeader + 1 + 255 * kPlanEntry + 2;

// One row of kIndexedItems: NV items first through last take an index byte no larger than limit.
struct IndexRange {
    std::uint16_t first;
    std::uint16_t last;
    std::uint8_t limit;
};

// nvIndexLimit searches the rows in order, so the first row holding an item wins; an item in no
// row gets no index byte in its read request.
constexpr IndexRange kIndexedItems[] = {
    {242, 242, 1},
    {282, 282, 2},
    {10, 39, 3},
    {41, 41, 3},
    {43, 43, 3},
    {51, 55, 3},
    {58, 58, 3},
    {61, 61, 3},
    {87, 87, 3},
    {168, 169, 3},
    {176, 178, 3},
    {209, 213, 3},
    {215, 215, 3},
    {217, 217, 3},
    {231, 231, 3},
    {255, 256, 3},
    {258, 266, 3},
    {285, 285, 3},
    {441, 442, 3},
    {451, 451, 3},
    {848, 850, 3},
    {921, 922, 3},
    {945, 946, 3},
    {303, 303, 5},
    {465, 466, 5},
    {494, 494, 5},
    {854, 854, 5},
    {889, 889, 5},
    {847, 847, 19},
    {236, 236, 124},
    {1014, 1014, 199},
    {57, 57, 255},
    {373, 373, 255},
    {1206, 1206, 255},
    {1806, 1806, 255},
    {1958, 1958, 255},
    {2000, 2000, 255},
    {2003, 2003, 255},
    {2507, 2507, 255},
    {2825, 2825, 255},
    {2954, 2954, 255},
    {3432, 3439, 255},
};

// Copies the fixed-size request from protocol::nv::request into a growable buffer, so callers can
// patch the index or data bytes in place.
Bytes nvRequest(std::uint8_t command, USHORT item)
{
    const auto request = protocol::nv::request(command, item);
    return Bytes(request.begin(), request.end());
}

// A field inside a reply whose length the caller has checked.
std::uint16_t le16(const Bytes& bytes, std::size_t offset)
{
    return protocol::ByteReader(bytes).u16(offset);
}

// The caller's stream as IStream: E_POINTER for none, else the query's
// failure, or E_NOINTERFACE when the query gave no stream.
HRESULT streamOf(IUnknown* unknown, com::ComPtr<IStream>& stream)
{
    // A null pointer is never queried, and a query that succeeds yet leaves no stream is reported
    // as E_NOINTERFACE rather than S_OK.
    const HRESULT query = unknown == nullptr
        ? E_POINTER
        : unknown->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf());
    return stream ? S_OK : FAILED(query) ? query : E_NOINTERFACE;
}

HRESULT seekTo(IStream* stream, std::uint64_t position)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

// Reads the stream from its start, at most `limit` bytes.
HRESULT readFromStart(IStream* stream, std::size_t limit, Bytes& out)
{
    // The buffer is filled to limit first so that each Read lands in place, then trimmed to the
    // bytes actually read.
    out.assign(limit, 0);
    HRESULT hr = seekTo(stream, 0);
    std::size_t got = 0;
    while (SUCCEEDED(hr) && got < limit) {
        ULONG now = 0;
        hr = stream->Read(out.data() + got, static_cast<ULONG>(limit - got), &now);
        // A zero-byte read ends the loop, so a stream shorter than limit is taken whole: a
        // 300-byte stream with limit 1000 stops once it has yielded 300.
        if (FAILED(hr) || now == 0) {
            break;
        }
        got += now;
    }
    out.resize(got);
    // A Read that returns S_FALSE at the end of the stream is still reported as S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Replaces the stream's contents with `bytes`.
HRESULT replaceContents(IStream* stream, const Bytes& bytes)
{
    HRESULT hr = seekTo(stream, 0);
    if (SUCCEEDED(hr)) {
        ULONG written = 0;
        hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        // A partial write is reported as a full medium.
        if (SUCCEEDED(hr) && written != bytes.size()) {
            hr = STG_E_MEDIUMFULL;
        }
    }
    if (SUCCEEDED(hr)) {
        ULARGE_INTEGER size{};
        size.QuadPart = bytes.size();
        // Truncating to the new length keeps a shorter result from leaving older, longer contents
        // behind.
        hr = stream->SetSize(size);
    }
    if (SUCCEEDED(hr)) {
        hr = stream->Commit(STGC_DEFAULT);
    }
    return hr;
}

HRESULT planStatusResult(std::uint16_t status)
{
    // Called only for a nonzero status: 5, 6 and 8 report the plan as not supported, and any other
    // status is a read failure.
    return status == 5 || status == 6 || status == 8 ? ORVEL_S_DIALPLAN_NOT_SUPPORTED : ORVEL_E_DIALPLAN_READ_FAILED;
}

} // namespace

std::optional<unsigned> nvIndexLimit(USHORT item)
{
    // Example: item 20 falls in the 10–39 row and yields 3, while item 40 is in no row and yields
    // nothing.
    for (const auto& range : kIndexedItems) {
        if (item >= range.first && item <= range.last) {
            return range.limit;
        }
    }
    return std::nullopt;
}

std::optional<Bytes> nvReadRequest(USHORT item, std::uint8_t index)
{
    Bytes request = nvRequest(kNvRead, item);
    // An item without a limit keeps byte 3 as nvRequest left it, and index is ignored.
    if (const auto limit = nvIndexLimit(item)) {
        // Item 242 accepts index 0 or 1; index 2 yields nothing, and each caller then fails with
        // E_FAIL.
        if (index > *limit) {
            return std::nullopt;
        }
        request[3] = index;
    }
    return request;
}

HRESULT prlWriteOutcome(std::uint16_t nvStatus)
{
    return nvStatus == 0 || nvStatus == 6 || nvStatus == 8 ? S_OK : E_FAIL;
}

HRESULT COrvelModServiceProgramming::sendFor(const Bytes& request, SHORT instance, ULONG callback)
{
    auto link = connection();
    if (!link) {
        return E_FAIL;
    }
    // The request goes out as a raw phone event tagged with the requester's instance and callback
    // code, and no reply is awaited here. Send takes a non-const pointer, hence the cast.
    return link->Send(static_cast<LONG>(request.size()), const_cast<BYTE*>(request.data()), eventPhoneRaw, 0, instance,
        callback);
}

HRESULT COrvelModServiceProgramming::nvExchange(const Bytes& request, ULONG timeout, Bytes& reply,
    std::uint16_t& status)
{
    // sendSync is given room for one full NV packet.
    const HRESULT hr = sendSync(request, timeout, kNvPacket, reply);
    if (FAILED(hr)) {
        return hr;
    }
    // A reply of another command, or one too short to carry its status,
    // says nothing about the item.
    if (reply.size() < kNvPacket || reply[0] != request[0]) {
        return ORVEL_E_NV_BAD_REPLY;
    }
    status = le16(reply, kNvStatusOffset);
    return hr;
}

// ------------------------------------------------------------ NV items

HRESULT COrvelModServiceProgramming::connectedStream(IUnknown* unknown, com::ComPtr<IStream>& stream)
{
    // The link is checked before the stream, so a missing connection takes precedence over a bad
    // stream argument.
    if (!connection()) {
        return E_FAIL;
    }
    return streamOf(unknown, stream);
}

HRESULT COrvelModServiceProgramming::RequestNVItem(IUnknown*, USHORT NVItem, BYTE newVal, SHORT RequesterInstanceId,
    ULONG RequesterCallbackCode)
{
    if (!connection()) {
        return E_FAIL;
    }
    // newVal serves as the index byte, and nvReadRequest refuses an index above the item's limit.
    const auto request = nvReadRequest(NVItem, newVal);
    if (!request) {
        return E_FAIL;
    }
    return sendFor(*request, RequesterInstanceId, RequesterCallbackCode);
}

HRESULT COrvelModServiceProgramming::SendNVItem(IUnknown*, USHORT NVItem, BYTE* Data, SHORT RequesterInstanceId,
    ULONG RequesterCallbackCode)
{
    if (!connection()) {
        return E_FAIL;
    }
    if (Data == nullptr) {
        return E_POINTER;
    }
    Bytes request = nvRequest(kNvWrite, NVItem);
    // Data must hold kNvData bytes; they are copied from offset 3, the same byte where a read
    // request puts its index.
    std::memcpy(request.data() + 3, Data, kNvData);
    return sendFor(request, RequesterInstanceId, RequesterCallbackCode);
}

HRESULT COrvelModServiceProgramming::SendNVPacket(BYTE* pPkt, SHORT RequesterInstanceId, ULONG RequesterCallbackCode)
{
    if (!connection()) {
        return E_FAIL;
    }
    if (pPkt == nullptr) {
        return E_POINTER;
    }
    // pPkt must point at a whole kNvPacket-byte packet, which is sent as it is.
    return sendFor(Bytes(pPkt, pPkt + kNvPacket), RequesterInstanceId, RequesterCallbackCode);
}

HRESULT COrvelModServiceProgramming::GetNVItem(USHORT NVItem, BYTE parameter, BYTE* nvItemData, SHORT* nvStatus)
{
    if (!connection()) {
        return E_FAIL;
    }
    const auto request = nvReadRequest(NVItem, parameter);
    if (!request) {
        return E_FAIL;
    }
    Bytes reply;
    std::uint16_t status = 0;
    const HRESULT hr = nvExchange(*request, kSyncTimeout, reply, status);
    if (FAILED(hr)) {
        // The internal bad-reply code never leaves the module; callers get E_FAIL instead.
        return hr == ORVEL_E_NV_BAD_REPLY ? E_FAIL : hr;
    }
    // The status is stored before it is judged, so the caller sees it even when the call fails.
    if (nvStatus != nullptr) {
        *nvStatus = static_cast<SHORT>(status);
    }
    if (status == 0) {
        if (nvItemData == nullptr) {
            return E_POINTER;
        }
        // The reply holds at least kNvPacket bytes here, because nvExchange checked it.
        std::memcpy(nvItemData, reply.data() + 3, kNvData);
        return S_OK;
    }
    if (status == 5 || status == 6 || status == 8) {
        // These statuses give S_FALSE only to a caller that asked for the status; without one they
        // fail like any other status.
        return nvStatus != nullptr ? S_FALSE : E_FAIL;
    }
    return E_FAIL;
}

// ------------------------------------------------------------ SPC

HRESULT COrvelModServiceProgramming::SendSPC(IUnknown*, BSTR SecurityCode, LONG useTunnelingDiag)
{
    if (!connection()) {
        return E_FAIL;
    }
    const bool tunnel = useTunnelingDiag != 0;
    const std::string_view code = com::bstrView(SecurityCode);
    // A command byte plus six code bytes. A shorter code leaves trailing zeros and a longer one is
    // cut at six: a four-character code fills bytes 1 to 4 and leaves 5 and 6 zero.
    Bytes request(7, 0);
    request[0] = kSpc;
    std::copy_n(code.begin(), std::min<std::size_t>(code.size(), 6), request.begin() + 1);
    request = tunnelled(std::move(request), tunnel);
    Bytes reply;
    const HRESULT hr = sendSync(request, kSyncTimeout, kSpcRoom, reply);
    // The code is wiped from the request buffer as soon as the exchange ends, whatever its
    // outcome.
    std::fill(request.begin(), request.end(), 0);
    if (FAILED(hr)) {
        return hr;
    }
    std::span<const std::uint8_t> answer(reply);
    if (tunnel) {
        // A tunnelled reply must start with the first byte of the tunnel prefix and be at least as
        // long as the prefix, which is stripped before the answer is judged.
        if (answer.size() < sizeof kTunnelPrefix || answer[0] != kTunnelPrefix[0]) {
            return E_FAIL;
        }
        answer = answer.subspan(sizeof kTunnelPrefix);
    }
    if (answer.empty()) {
        return E_FAIL;
    }
    switch (answer[0]) {
    // Only an echo of the command with flag 1 accepts the code; any other flag, or an echo too
    // short to carry one, is a rejection.
    case kSpc: return answer.size() >= 2 && answer[1] == 1 ? S_OK : ORVEL_E_SPC_REJECTED;
    case kBadSpcMode: return ORVEL_E_SPC_BAD_MODE;
    default: return E_FAIL;
    }
}

// ------------------------------------------------------------ PRL

HRESULT COrvelModServiceProgramming::ProbePrlFormat(PhonePrlFormat& format)
{
    Bytes reply;
    HRESULT hr = sendSync({kFeatureQuery}, kSyncTimeout, 941, reply);
    if (FAILED(hr)) {
        return hr;
    }
    if (!reply.empty() && reply[0] == kFeatureQuery) {
        // Bit 3 of feature-mask byte 21; a mask too short to hold it lacks it.
        format = reply.size() > 24 && (reply[24] & 0x08) != 0 ? PhonePrlFormat::Is683A : PhonePrlFormat::Compact;
        return S_OK;
    }
    // A phone that does not answer the feature query with its own command is asked for its version
    // instead.
    hr = sendSync({kVersionNumber}, kSyncTimeout, 55, reply);
    if (FAILED(hr)) {
        return hr;
    }
    // The model byte sits at offset 49, so a shorter reply fails.
    if (reply.size() < 50 || reply[0] != kVersionNumber) {
        return E_FAIL;
    }
    static constexpr std::uint8_t kCompactModels[] = {12, 13, 14, 16, 18, 19, 22, 27, 31, 32};
    // Listed models keep the compact format; any other model transfers no roaming list.
    format = std::find(std::begin(kCompactModels), std::end(kCompactModels), reply[49]) != std::end(kCompactModels)
        ? PhonePrlFormat::Compact
        : PhonePrlFormat::None;
    return S_OK;
}

HRESULT COrvelModServiceProgramming::prlTransferFormat(PhonePrlFormat& format)
{
    // Every probe failure becomes E_FAIL.
    if (FAILED(ProbePrlFormat(format))) {
        return E_FAIL;
    }
    return format == PhonePrlFormat::None ? ORVEL_S_PRL_NOT_SUPPORTED : S_OK;
}

HRESULT COrvelModServiceProgramming::RequestPRL(SHORT Index, IUnknown* PrlStream)
{
    com::ComPtr<IStream> stream;
    // Unlike connectedStream, this checks the stream before the connection.
    if (const HRESULT opened = streamOf(PrlStream, stream); FAILED(opened)) {
        return opened;
    }
    if (!connection()) {
        return E_FAIL;
    }
    PhonePrlFormat format{};
    // Anything but S_OK, including the success code for an unsupported phone, ends the read before
    // any chunk is asked for.
    if (const HRESULT hr = prlTransferFormat(format); hr != S_OK) {
        return hr;
    }
    Bytes list;
    // expected is the sequence number of the next chunk; it goes into each request and must come
    // back in byte 4 of the reply.
    std::uint8_t expected = 0;
    int outOfStep = 0;
    for (;;) {
        Bytes reply;
        // The request holds the command, the wanted sequence and the list index, with Index
        // truncated to a byte.
        const HRESULT hr = sendSync({kPrlRead, expected, static_cast<std::uint8_t>(Index)}, kPrlTimeout, kPrlRoom,
            reply);
        if (FAILED(hr)) {
            return ORVEL_E_PRL_NO_REPLY;
        }
        if (reply.empty() || reply[0] != kPrlRead) {
            // A bad-command reply means the phone has no roaming-list reads and yields a success
            // code; any other foreign or empty reply is a failure.
            return !reply.empty() && reply[0] == kBadCommand ? ORVEL_S_PRL_NOT_SUPPORTED : ORVEL_E_PRL_READ_FAILED;
        }
        if (reply.size() < kPrlReadHeader) {
            return ORVEL_E_PRL_READ_FAILED;
        }
        const std::uint8_t listStatus = reply[1];
        // List statuses 1 and 3 carry an NV status at bytes 2 and 3. Values 5, 6 and 8 there
        // report no support, and any other value is a failure.
        if (listStatus == 1 || listStatus == 3) {
            const std::uint16_t nvStatus = le16(reply, 2);
            return nvStatus == 5 || nvStatus == 6 || nvStatus == 8 ? ORVEL_S_PRL_NOT_SUPPORTED
                                                                   : ORVEL_E_PRL_READ_FAILED;
        }
        if (listStatus > 3) {
            return ORVEL_E_PRL_READ_FAILED;
        }
        const bool more = reply[5] != 0;
        // A reply for another sequence is ignored and the same request is repeated; outOfStep
        // counts such replies in a row.
        if (reply[4] == expected) {
            outOfStep = 0;
            // A middle chunk is always kChunk bytes. The last one's length is its bit count
            // rounded up to whole bytes: 13 bits gives 2 bytes and 960 bits gives 120, while 964
            // bits gives 121 and is refused.
            const std::size_t count = more ? kChunk : (le16(reply, 6) + 7u) / 8u;
            // The data a reply claims must lie inside it, and the list
            // inside the longest roaming list (a phone that never says
            // the list ended is not read for ever).
            if (count > kChunk || kPrlReadHeader + count > reply.size() || list.size() + count > prl::kMaxIs683AList) {
                return ORVEL_E_PRL_READ_FAILED;
            }
            list.insert(list.end(), reply.begin() + kPrlReadHeader, reply.begin() + kPrlReadHeader + count);
            if (!more) {
                // The stream is rewritten only here, after the last chunk, so a failed read leaves
                // it untouched.
                const HRESULT written = replaceContents(stream.Get(), list);
                return FAILED(written) ? written : hr;
            }
            ++expected;
        } else if (++outOfStep > kMaxTries) {
            return ORVEL_E_PRL_READ_FAILED;
        }
    }
}

HRESULT COrvelModServiceProgramming::SendPRL(SHORT Index, IUnknown* PrlStream)
{
    com::ComPtr<IStream> stream;
    if (const HRESULT opened = connectedStream(PrlStream, stream); FAILED(opened)) {
        return opened;
    }
    PhonePrlFormat phoneFormat{};
    if (const HRESULT hr = prlTransferFormat(phoneFormat); hr != S_OK) {
        return hr;
    }
    // The caller's stream is read into a private buffer, one byte past the
    // longest file so that a longer one shows.
    Bytes file;
    // Any read failure is reported as an invalid file.
    if (FAILED(readFromStart(stream.Get(), prl::kMaxPrlFile + 1, file))) {
        return ORVEL_E_PRL_INVALID_FILE;
    }
    const prl::PrlFileInfo info = prl::analysePrlFile(file);
    if (info.format == prl::PrlFormat::Invalid) {
        return ORVEL_E_PRL_INVALID_FILE;
    }
    // list is a view into file, or into converted below, so both buffers must outlive it.
    std::span<const std::uint8_t> list = std::span<const std::uint8_t>(file).subspan(info.offset, info.length);
    Bytes converted;
    // The two enums are compared by their numbers; when the file's number differs from the
    // phone's, the list is converted and converted then backs list.
    if (static_cast<int>(info.format) != static_cast<int>(phoneFormat)) {
        if (prl::convertList(list, info.bitLength, info.format, converted) != prl::PrlStatus::Ok) {
            return E_FAIL;
        }
        list = converted;
    }
    // Checked after conversion, so neither an empty list from the file nor an empty conversion is
    // sent.
    if (list.empty()) {
        return ORVEL_E_PRL_INVALID_FILE;
    }

    HRESULT last = S_OK;
    std::uint8_t sequence = 0;
    int tries = 0;
    std::size_t offset = 0;
    // offset moves only when a chunk is accepted; a retry resends the same bytes with the same
    // sequence.
    while (offset < list.size()) {
        // A 250-byte list goes out as chunks of 120, 120 and 10 bytes at sequences 0, 1 and 2;
        // only the last has its more flag clear, with a bit count of 80.
        const std::size_t length = std::min(kChunk, list.size() - offset);
        const bool more = offset + length < list.size();
        Bytes request;
        // Every request has the same length: six header bytes, then the chunk padded with zeros to
        // kChunk.
        protocol::ByteWriter(request)
            .u8(kPrlWrite)
            .u8(sequence)
            .u8(more ? 1 : 0)
            .u8(static_cast<std::uint8_t>(Index))
            .u16(static_cast<std::uint32_t>(length * 8))
            .bytes(std::span(list).subspan(offset, length))
            .fill(0, kChunk - length);
        Bytes reply;
        last = sendSync(request, kPrlTimeout, kPrlRoom, reply);
        if (FAILED(last)) {
            return ORVEL_E_PRL_NO_REPLY;
        }
        if (!reply.empty() && reply[0] == kBadCommand) {
            return ORVEL_S_PRL_NOT_SUPPORTED;
        }
        // Four bytes are needed to hold the list status and the NV status at bytes 2 and 3.
        if (reply.size() < 4 || reply[0] != kPrlWrite) {
            // Not an answer to the chunk: the same chunk again, as a try.
            if (++tries > kMaxTries) {
                return ORVEL_E_PRL_TOO_MANY_TRIES;
            }
            continue;
        }
        switch (reply[1]) {
        // Status 0 accepts a middle chunk; after the last chunk it means the phone still expects
        // more.
        case 0:
            if (!more) {
                return ORVEL_E_PRL_INCOMPLETE;
            }
            ++sequence;
            tries = 0;
            offset += length;
            break;
        // Status 1 ends the list. Before the last chunk it comes too early; after it,
        // prlWriteOutcome decides by the NV status.
        case 1:
            if (more) {
                return ORVEL_E_PRL_DONE_EARLY;
            }
            return prlWriteOutcome(le16(reply, 2));
        // Status 2 asks for the same chunk again. tries counts these together with foreign replies
        // and resets only when a chunk is accepted.
        case 2:
            if (++tries > kMaxTries) {
                return ORVEL_E_PRL_TOO_MANY_TRIES;
            }
            break;
        case 3: return ORVEL_E_PRL_REJECTED;
        default: return E_FAIL;
        }
    }
    return last;
}

// ------------------------------------------------------------ dialing plan

HRESULT COrvelModServiceProgramming::RequestDialingPlan(IUnknown* prlUnkStream)
{
    com::ComPtr<IStream> stream;
    if (const HRESULT opened = connectedStream(prlUnkStream, stream); FAILED(opened)) {
        return opened;
    }
    // The file is built in memory: signature, version byte 1 and the zero terminator of an empty
    // name, then header, count, entries and checksum.
    Bytes file(kPlanSignature.begin(), kPlanSignature.end());
    file.push_back(0x01); // version
    file.push_back(0x00); // an empty name

    Bytes reply;
    std::uint16_t status = 0;
    // read shares reply and status with the steps below, and each call overwrites them. A foreign
    // reply becomes a read failure, and any other exchange failure becomes no reply.
    auto read = [&](USHORT item, std::uint8_t index) -> HRESULT {
        const auto request = nvReadRequest(item, index);
        if (!request) {
            return E_FAIL;
        }
        const HRESULT hr = nvExchange(*request, kPlanReadTimeout, reply, status);
        if (hr == ORVEL_E_NV_BAD_REPLY) {
            return ORVEL_E_DIALPLAN_READ_FAILED;
        }
        return FAILED(hr) ? ORVEL_E_DIALPLAN_NO_REPLY : S_OK;
    };

    HRESULT hr = read(kPlanHeaderItem, 0);
    if (FAILED(hr)) {
        return hr;
    }
    if (status != 0) {
        return planStatusResult(status);
    }
    // The header data is taken from reply byte 3 onward.
    file.insert(file.end(), reply.begin() + 3, reply.begin() + 3 + kPlanHeader);

    if (FAILED(hr = read(kPlanCountItem, 0))) {
        return hr;
    }
    if (status != 0) {
        return planStatusResult(status);
    }
    // The count is the first data byte; zero entries means there is no plan, which is reported as
    // not supported.
    const std::uint8_t count = reply[3];
    if (count == 0) {
        return ORVEL_S_DIALPLAN_NOT_SUPPORTED;
    }
    file.push_back(count);

    for (unsigned i = 0; i < count; ++i) {
        if (FAILED(hr = read(kPlanEntryItem, static_cast<std::uint8_t>(i)))) {
            return hr;
        }
        if (status != 0) {
            // A failing first entry is a read failure whatever its status; later entries are
            // judged like the header and count.
            return i == 0 ? ORVEL_E_DIALPLAN_READ_FAILED : planStatusResult(status);
        }
        // Entry data starts at byte 4, just past the index byte at 3.
        file.insert(file.end(), reply.begin() + 4, reply.begin() + 4 + kPlanEntry);
    }
    // The checksum covers every byte before it and is appended high byte first, which matches the
    // loadU16Be check in SendDialingPlan.
    const std::uint16_t checksum = protocol::nv::dialPlanSum(file);
    file.push_back(static_cast<std::uint8_t>(checksum >> 8));
    file.push_back(static_cast<std::uint8_t>(checksum));
    return replaceContents(stream.Get(), file);
}

HRESULT COrvelModServiceProgramming::SendDialingPlan(IUnknown* prlUnkStream)
{
    com::ComPtr<IStream> stream;
    if (const HRESULT opened = connectedStream(prlUnkStream, stream); FAILED(opened)) {
        return opened;
    }
    Bytes file;
    // At most kMaxPlanFile bytes are read, and any read failure counts as an invalid file.
    if (FAILED(readFromStart(stream.Get(), kMaxPlanFile, file))) {
        return ORVEL_E_DIALPLAN_INVALID_FILE;
    }
    // Check all of it before anything is written.
    if (file.size() < kPlanSignature.size() + 1
        || !std::equal(kPlanSignature.begin(), kPlanSignature.end(), file.begin()) || file[12] > 1) {
        return ORVEL_E_DIALPLAN_INVALID_FILE;
    }
    const auto nameStart = file.begin() + 13;
    // The name's zero terminator is searched for within at most kPlanNameRoom bytes, or within the
    // rest of the file if that is shorter.
    const auto nameEnd = std::find(nameStart,
        nameStart + std::min<std::ptrdiff_t>(kPlanNameRoom, file.end() - nameStart), 0);
    // A missing terminator, or one past the room, fails the file: a name of 28 nonzero bytes
    // passes and one of 29 fails.
    if (nameEnd == file.end() || nameEnd - nameStart >= static_cast<std::ptrdiff_t>(kPlanNameRoom)) {
        return ORVEL_E_DIALPLAN_INVALID_FILE;
    }
    // header is the offset just past the terminator; a four-character name puts it at 13 + 4 + 1 =
    // 18.
    const std::size_t header = static_cast<std::size_t>(nameEnd - file.begin()) + 1;
    if (file.size() < header + kPlanHeader + 1) {
        return ORVEL_E_DIALPLAN_INVALID_FILE;
    }
    const std::size_t count = file[header + kPlanHeader];
    const std::size_t entries = header + kPlanHeader + 1;
    // end is where the two checksum bytes start.
    const std::size_t end = entries + count * kPlanEntry;
    // Entries past the item's largest index could never be stored.
    if (file.size() < end + 2 || count > *nvIndexLimit(kPlanEntryItem) + 1u
        || protocol::nv::dialPlanSum(std::span<const std::uint8_t>(file).first(end))
            != protocol::loadU16Be(file.data() + end)) {
        return ORVEL_E_DIALPLAN_INVALID_FILE;
    }
    seekTo(stream.Get(), header);

    // write puts the optional index at byte 3 and the data after it. A foreign reply, a failed
    // exchange and a nonzero status all count as failure.
    auto write = [&](USHORT item, std::span<const std::uint8_t> data, std::optional<std::uint8_t> index) {
        Bytes request = nvRequest(kNvWrite, item);
        std::size_t at = 3;
        if (index) {
            request[at++] = *index;
        }
        std::copy(data.begin(), data.end(), request.begin() + static_cast<std::ptrdiff_t>(at));
        Bytes reply;
        std::uint16_t status = 0;
        const HRESULT hr = nvExchange(request, kPlanWriteTimeout, reply, status);
        return SUCCEEDED(hr) && status == 0;
    };
    const std::span<const std::uint8_t> bytes(file);
    // The header goes first, then the count, then the entries in index order; a failure stops the
    // sequence and leaves the items already written on the phone.
    if (!write(kPlanHeaderItem, bytes.subspan(header, kPlanHeader), std::nullopt)
        || !write(kPlanCountItem, bytes.subspan(header + kPlanHeader, 1), std::nullopt)) {
        return ORVEL_E_DIALPLAN_WRITE_FAILED;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!write(kPlanEntryItem, bytes.subspan(entries + i * kPlanEntry, kPlanEntry), static_cast<std::uint8_t>(i))) {
            return ORVEL_E_DIALPLAN_WRITE_FAILED;
        }
    }
    return S_OK;
}

} // namespace vemo::phone
