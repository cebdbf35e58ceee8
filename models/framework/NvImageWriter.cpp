/*
 * Builds one group's part of an NV image in memory and writes it at Commit. Open chooses where the
 * bytes go: a stream at position 0 begins a new image with the version bytes. A stream at the end
 * of an image is first checked whole with NvImageReader; the CRC register then restarts from the
 * stored CRC, whose two bytes will be overwritten. WriteItem checks each record against the
 * reader's limits, appends it with any trailing data to pending_ and folds the new bytes into
 * crc_. Commit appends the complemented CRC, writes pending_ from start_ and cuts off any longer
 * old content.
 */
#include "models/framework/NvImageWriter.h"

#include <utility>

#include "ahdlc/ahdlc.h"
#include "models/framework/NvImageReader.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"

namespace vemo::models {
namespace {

// Minor 0, major 2: the records follow the version bytes.
constexpr std::uint8_t kVersion[] = {0x00, 0x02};
constexpr std::size_t kCrcSize = 2;
// Roaming-list data as the reader keeps it: at most a 16-bit length.
constexpr std::uint64_t kMaxRoamingList = 0xFFFF;

HRESULT seekTo(IStream* stream, std::uint64_t position)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

} // namespace

HRESULT NvImageWriter::Open(IStream* stream)
{
    // Earlier state is cleared first, so after a failed Open both WriteItem and Commit return
    // E_FAIL.
    stream_.Reset();
    pending_.clear();
    carrierRecords_ = 0;
    if (stream == nullptr) {
        return E_POINTER;
    }
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    ULARGE_INTEGER end{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
    if (FAILED(hr) || FAILED(hr = stream->Seek(zero, STREAM_SEEK_END, &end))) {
        return hr;
    }
    oldSize_ = end.QuadPart;
    // crc_ covers the version bytes from the start, since the reader's check runs over every byte
    // of the image.
    if (position.QuadPart == 0) {
        start_ = 0;
        crc_ = ahdlc::kCrcInitial;
        pending_.assign(std::begin(kVersion), std::end(kVersion));
        crc_ = ahdlc::crc16Update(crc_, pending_);
        stream_ = stream;
        return S_OK;
    }
    // A position that is neither 0 nor the end is refused.
    if (position.QuadPart != end.QuadPart) {
        return E_FAIL;
    }
    // The image an earlier writer of this save left: the reader checks it
    // whole (CRC, version, the walk) before anything is added to it.
    NvImageReader image;
    // NvImageReader::Open adopts the reference it is given, so an extra one is taken to keep
    // stream usable here.
    stream->AddRef();
    std::uint16_t carrier = 0;
    // GetCarrierInfoSize forces the full walk, so an image that fails to parse is refused before
    // anything is added to it.
    if (FAILED(hr = image.Open(stream)) || FAILED(hr = image.GetCarrierInfoSize(&carrier))) {
        return hr;
    }
    std::uint8_t stored[kCrcSize];
    ULONG got = 0;
    if (FAILED(hr = seekTo(stream, oldSize_ - kCrcSize)) || FAILED(hr = stream->Read(stored, kCrcSize, &got))) {
        return hr;
    }
    if (got != kCrcSize) {
        return E_FAIL;
    }
    // The stored CRC is the register's complement after every byte before it.
    crc_ = static_cast<std::uint16_t>(~protocol::loadU16(stored));
    // The new records start where the old CRC was and overwrite it.
    start_ = oldSize_ - kCrcSize;
    // How many carrier records it holds is not known: it takes no more.
    carrierRecords_ = carrier != 0 ? NvImageReader::kCarrierRecords : 0;
    stream_ = stream;
    return S_OK;
}

// Recomputes the length the trailing data's own fields imply, as readRoamingList and skipSms will
// read them, and requires the span to have exactly that many bytes.
HRESULT NvImageWriter::checkTrailing(std::uint16_t item, std::span<const std::uint8_t> trailing) const
{
    const protocol::ByteReader reader(trailing);
    switch (item) {
    case kImageRoamingListItem: {
        const std::size_t width = reader.u8(0) == 2 ? 4 : 2;
        const std::uint64_t bits = width == 4 ? reader.u32(1) : reader.u16(1);
        // Example: type 2 with 20 bits is 1 + 4 + 3 = 8 bytes.
        const std::uint64_t length = 1 + width + (bits + 7) / 8;
        return reader.ok() && trailing.size() == length && length <= kMaxRoamingList ? S_OK : E_INVALIDARG;
    }
    // The sum is taken in 64 bits, so a length near 0xFFFFFFFF cannot wrap.
    case kImageSmsItem: return reader.ok() && trailing.size() == 4 + std::uint64_t{reader.u32(0)} ? S_OK : E_INVALIDARG;
    default: return trailing.empty() ? S_OK : E_INVALIDARG;
    }
}

HRESULT NvImageWriter::WriteItem(std::uint16_t item, std::span<const std::uint8_t, protocol::nv::kDataSize> data,
    std::span<const std::uint8_t> trailing)
{
    if (!stream_) {
        return E_FAIL;
    }
    const std::uint8_t index = data[0];
    if (item >= NvImageReader::kItemCount || (isNamIndexedImageItem(item) && index >= NvImageReader::kSlots)
        || (item == kImageEntryItem && index >= NvImageReader::kItem57Entries)) {
        return E_INVALIDARG;
    }
    if (item == kImageCarrierItem && (index != carrierRecords_ || index >= NvImageReader::kCarrierRecords)) {
        return E_INVALIDARG;
    }
    if (const HRESULT hr = checkTrailing(item, trailing); FAILED(hr)) {
        return hr;
    }
    const auto record = protocol::nv::request(protocol::DIAG_NV_WRITE_F, item, data);
    const std::size_t from = pending_.size();
    protocol::ByteWriter(pending_).bytes(record).bytes(trailing);
    // Only the newly appended bytes are fed, so crc_ stays the CRC of everything before start_
    // plus pending_.
    crc_ = ahdlc::crc16Update(crc_, std::span<const std::uint8_t>(pending_).subspan(from));
    if (item == kImageCarrierItem) {
        ++carrierRecords_;
    }
    return S_OK;
}

HRESULT NvImageWriter::Commit()
{
    // Taking the stream out first closes the writer on every return path.
    const com::ComPtr<IStream> stream = std::exchange(stream_, {});
    if (!stream) {
        return E_FAIL;
    }
    protocol::ByteWriter(pending_).u16(static_cast<std::uint16_t>(~crc_));
    HRESULT hr = seekTo(stream.Get(), start_);
    if (FAILED(hr)) {
        return hr;
    }
    std::size_t done = 0;
    // Loops over partial writes; a write of zero bytes would never finish and becomes
    // STG_E_MEDIUMFULL.
    while (done < pending_.size()) {
        ULONG written = 0;
        hr = stream->Write(pending_.data() + done, static_cast<ULONG>(pending_.size() - done), &written);
        if (FAILED(hr)) {
            return hr;
        }
        if (written == 0) {
            return STG_E_MEDIUMFULL;
        }
        done += written;
    }
    const std::uint64_t end = start_ + pending_.size();
    // Without the cut, the bytes of a longer earlier stream would follow the new CRC.
    if (oldSize_ > end) {
        // What a stream held before a new image is not part of it.
        ULARGE_INTEGER size{};
        size.QuadPart = end;
        if (FAILED(hr = stream->SetSize(size))) {
            return hr;
        }
    }
    return S_OK;
}

} // namespace vemo::models
