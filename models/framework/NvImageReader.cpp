/*
 * Reads an NV image from an IStream in two stages. Open runs the CRC over every byte and reads the
 * two version bytes. For any major other than 2 it also reads a length-prefixed header, then notes
 * where the records begin. The first ReadItem or accessor call runs parse, which walks the
 * fixed-size records once. The walk records each record's stream offset in offsets_ or item57_ and
 * copies out what a few items carry: roaming lists, ESN, dial restrictions and entries, carrier
 * records. Later calls either reread one record at its noted offset or answer from the buffers the
 * walk filled; Reset undoes both stages.
 */
#include "models/framework/NvImageReader.h"

#include <algorithm>
#include <cstring>

#include "ahdlc/ahdlc.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::models {
namespace {

// Open feeds the CRC through a block of this many bytes, so checking an image never needs a buffer
// as large as the image.
constexpr std::size_t kCrcBlock = 512;
constexpr std::size_t kDialEntrySize = protocol::nv::kDialPlanEntrySize;
// An entry as its record carries it: after its index byte.
constexpr std::size_t kDialStateSize = 1 + kDialEntrySize;
// Each carrier record gives this many bytes, taken after its index byte; three records fill the
// 300-byte kCarrierSize buffer exactly.
constexpr std::size_t kCarrierEntry = 100;
// The dial-plan table keeps its entry count in one byte, so 255 is the largest count
// buildDialPlanTable can write.
constexpr std::uint16_t kMaxDialEntries = 255;

// The items that keep a record per NAM index, in the order of the list.
// clang-format off
constexpr std::uint16_t kNamIndexedItems[] = {
    43, 11, 12, 13, 15, 17, 18, 19, 20, 21, 24, 231, 176, 177, 178, 32, 33, 34, 35, 36, 37, 38, 39, 168, 169,
    53, 54, 255, 259, 258, 10, 256, 285, 260, 262, 263, 264, 265, 266, 209, 210, 211, 212, 213, 215, 216, 217,
    22, 23, 242};
// clang-format on

using protocol::loadU16;
using protocol::loadU32;

} // namespace

bool isNamIndexedImageItem(std::uint16_t item)
{
    // A linear search; parse calls it once for each NV write record it keeps.
    return std::find(std::begin(kNamIndexedItems), std::end(kNamIndexedItems), item) != std::end(kNamIndexedItems);
}

// Every item and slot starts as kAbsent, so an item the image has no record of reads back as
// E_FAIL from ReadItem rather than as some position.
NvImageReader::NvImageReader()
    : offsets_(std::size_t{kItemCount} * kSlots, kAbsent)
{
    item57_.fill(kAbsent);
}

NvImageReader::~NvImageReader()
{
    FreeBuffers();
}

// position_ follows the stream only when the Seek succeeds; every bound in the walk is computed
// from position_, so it has to match the stream's real position.
HRESULT NvImageReader::seek(std::uint64_t position)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    const HRESULT hr = stream_->Seek(to, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) {
        position_ = position;
    }
    return hr;
}

// Loops because IStream::Read may return fewer bytes than asked; a read of zero bytes means the
// stream ended and stops the loop. On a short read position_ still advances by what arrived, so
// S_FALSE leaves it accurate.
HRESULT NvImageReader::readExactly(void* buffer, std::size_t count)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        ULONG now = 0;
        const HRESULT hr = stream_->Read(bytes + got, static_cast<ULONG>(count - got), &now);
        if (FAILED(hr)) {
            return hr;
        }
        if (now == 0) {
            break;
        }
        got += now;
    }
    position_ += got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT NvImageReader::skip(std::uint64_t count)
{
    // Moves by seeking, not reading, and does not compare with size_; callers bound count before
    // calling it.
    return seek(position_ + count);
}

HRESULT NvImageReader::Open(IStream* stream)
{
    // Adopting first means the caller's reference is released on every return, including the early
    // S_OK of an opened reader and the null check.
    com::ComPtr<IStream> given = com::ComPtr<IStream>::adopt(stream);
    if (opened_) {
        return S_OK;
    }
    if (!given) {
        return E_FAIL;
    }
    stream_ = std::move(given);
    // A failed Open leaves no stream attached: nothing may be parsed from
    // an image whose check failed.
    auto fail = [this](HRESULT hr) {
        stream_.Reset();
        header_.clear();
        return hr;
    };
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    // The end offset gives the stream's size; the seek(0) below rewinds before the CRC pass.
    HRESULT hr = stream_->Seek(zero, STREAM_SEEK_END, &end);
    if (FAILED(hr)) {
        return fail(hr);
    }
    size_ = end.QuadPart;
    // The version bytes and the CRC at least.
    if (size_ < 4) {
        return fail(E_FAIL);
    }
    if (FAILED(hr = seek(0))) {
        return fail(hr);
    }
    // Every byte, the stored CRC included, goes through the register; for an intact image the
    // register's complement then equals ahdlc::kCrcResidue, so the stored CRC needs no separate
    // read.
    std::uint16_t crc = ahdlc::kCrcInitial;
    std::array<std::uint8_t, kCrcBlock> block{};
    while (position_ < size_) {
        // Example: a 1300-byte image is fed as 512, 512 and 276 bytes.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCrcBlock, size_ - position_));
        hr = readExactly(block.data(), want);
        // A short read before size_ means the stream ended early and counts as E_FAIL.
        if (hr != S_OK) {
            return fail(FAILED(hr) ? hr : E_FAIL);
        }
        crc = ahdlc::crc16Update(crc, std::span(block.data(), want));
    }
    if (static_cast<std::uint16_t>(~crc) != ahdlc::kCrcResidue) {
        return fail(E_FAIL);
    }
    std::uint8_t version[2];
    // Rewinds to read the version bytes now that the whole image checked out.
    if (FAILED(hr = seek(0)) || (hr = readExactly(version, 2)) != S_OK) {
        return fail(FAILED(hr) ? hr : E_FAIL);
    }
    version_ = loadU16(version);
    const std::uint8_t major = version[1];
    if (major > 4) {
        return fail(E_FAIL);
    }
    header_.clear();
    // Major 2 has no header block, so its records follow the version bytes; the other accepted
    // majors (0, 1, 3, 4) carry a two-byte length and that many header bytes.
    if (major != 2) {
        std::uint8_t length[2];
        if ((hr = readExactly(length, 2)) != S_OK) {
            return fail(FAILED(hr) ? hr : E_FAIL);
        }
        const std::uint16_t h = loadU16(length);
        // The header must end before the two CRC bytes. Example: in a 100-byte image, with
        // position_ at 4, a header of up to 94 bytes is taken and 95 is refused. size_ is at least
        // 4 here, so size_ - 2 cannot wrap.
        if (position_ + h > size_ - 2) {
            return fail(E_FAIL);
        }
        header_.resize(h);
        if (h != 0 && (hr = readExactly(header_.data(), h)) != S_OK) {
            return fail(FAILED(hr) ? hr : E_FAIL);
        }
    }
    // parse seeks here before its walk.
    dataStart_ = position_;
    opened_ = true;
    return S_OK;
}

// parse passes false so a new walk reuses the capacity; FreeBuffers passes true.
void NvImageReader::emptyBuffers(bool release)
{
    const auto empty = [release](std::vector<std::uint8_t>& buffer) {
        buffer.clear();
        if (release) {
            buffer.shrink_to_fit();
        }
    };
    for (auto& list : roamingLists_) {
        empty(list);
    }
    empty(dialStates_);
    // Both counts go to zero with the buffer, so no later entry or table build reads past an
    // emptied dialStates_.
    dialStateCount_ = 0;
    dialStateLimit_ = 0;
    empty(dialPlan_);
    empty(carrier_);
    carrierCount_ = 0;
}

void NvImageReader::clearTables()
{
    std::fill(offsets_.begin(), offsets_.end(), kAbsent);
    item57_.fill(kAbsent);
    esn_ = 0;
    dialRestrictions_.fill(0);
    smsPosition_ = kAbsent;
    smsLength_ = 0;
}

// Called with position_ just after an item-216 record. It reads the type byte, a bit count (4
// bytes for type 2, else 2) and the bits rounded up to bytes, and stores all three in the list so
// GetRoamingList returns them as laid out in the image. index is below kSlots because 216 is a
// NAM-indexed item and parse checks the index first.
HRESULT NvImageReader::readRoamingList(std::uint8_t index)
{
    // The CRC is not payload.
    const std::uint64_t end = size_ - 2;
    std::uint8_t type = 0;
    HRESULT hr = readExactly(&type, 1);
    if (hr != S_OK) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const std::size_t width = type == 2 ? 4 : 2;
    std::uint8_t count[4] = {};
    if ((hr = readExactly(count, width)) != S_OK) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const std::uint64_t bits = width == 4 ? loadU32(count) : loadU16(count);
    auto& list = roamingLists_[index];
    list.clear();
    // A zero bit count leaves the list empty, and GetRoamingListSize then reports 0.
    if (bits == 0) {
        return S_OK;
    }
    // Example: type 1 with a count of 13 bits gives 2 bytes of bits and a stored length of 1 + 2 +
    // 2 = 5.
    const std::uint64_t bytes = (bits + 7) / 8;
    const std::uint64_t length = 1 + width + bytes;
    // The bits must end before the CRC, and the whole list must fit the 16-bit size the accessors
    // report; std::min keeps the subtraction from wrapping if position_ has passed end.
    if (bytes > end - std::min(end, position_) || length > 0xFFFF) {
        return E_FAIL;
    }
    list.resize(static_cast<std::size_t>(length));
    list[0] = type;
    std::memcpy(list.data() + 1, count, width);
    if ((hr = readExactly(list.data() + 1 + width, static_cast<std::size_t>(bytes))) != S_OK) {
        // A short read leaves no partial list behind.
        list.clear();
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

// Steps over the payload after an item-174 record: a 4-byte length L and L bytes. Only the
// record's offset is kept; GetSmsInfo rereads L later and walks the entries.
HRESULT NvImageReader::skipSms()
{
    const std::uint64_t end = size_ - 2;
    std::uint8_t length[4];
    HRESULT hr = readExactly(length, 4);
    if (hr != S_OK) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const std::uint32_t l = loadU32(length);
    if (l > end - std::min(end, position_)) {
        return E_FAIL;
    }
    return skip(l);
}

// Lays out the table: the signature from offset 0, a version byte at 12, the dial restrictions
// from 14, the count at 24, dialStateLimit_ entries from 25, then a two-byte sum of all before it,
// high byte first. With 3 entries of E bytes the table is 27 + 3E bytes and the sum sits at 25 +
// 3E.
void NvImageReader::buildDialPlanTable()
{
    const std::size_t n = dialStateLimit_;
    dialPlan_.assign(27 + kDialEntrySize * n, 0);
    const auto& signature = protocol::nv::kDialPlanSignature;
    std::copy(signature.begin(), signature.end(), dialPlan_.begin());
    dialPlan_[12] = 0x01; // version; an empty name follows
    std::memcpy(dialPlan_.data() + 14, dialRestrictions_.data(), dialRestrictions_.size());
    dialPlan_[24] = static_cast<std::uint8_t>(n);
    // Only entries that arrived are copied; slots up to the declared count stay zero. Each stored
    // state is read from after its leading index byte.
    for (std::size_t i = 0; i < dialStateCount_; ++i) {
        std::memcpy(dialPlan_.data() + 25 + kDialEntrySize * i, dialStates_.data() + kDialStateSize * i + 1,
            kDialEntrySize);
    }
    const std::size_t sumAt = 25 + kDialEntrySize * n;
    const std::uint16_t sum = protocol::nv::dialPlanSum(std::span<const std::uint8_t>(dialPlan_).first(sumAt));
    dialPlan_[sumAt] = static_cast<std::uint8_t>(sum >> 8);
    dialPlan_[sumAt + 1] = static_cast<std::uint8_t>(sum);
}

// Walks the records from dataStart_ once; parsed_ makes every later call return at once until
// Reset.
HRESULT NvImageReader::parse()
{
    if (parsed_) {
        return S_OK;
    }
    // Start from "not found" and empty buffers, so the walk's results come only from this image.
    clearTables();
    emptyBuffers(false);
    const std::uint64_t end = size_ - 2;
    HRESULT hr = seek(dataStart_);
    // A stream failure, or a fourth carrier record, ends the walk; what was
    // found stays and no later call walks again.
    auto stop = [this](HRESULT result) {
        parsed_ = true;
        return result;
    };
    if (FAILED(hr)) {
        return stop(hr);
    }
    protocol::nv::Packet record{};
    // A record is read only while it ends before the CRC; fewer leftover bytes than a record end
    // the walk quietly.
    while (position_ + kRecordSize <= end) {
        const std::uint64_t start = position_;
        if ((hr = readExactly(record.data(), kRecordSize)) != S_OK) {
            if (FAILED(hr)) {
                return stop(hr);
            }
            break;
        }
        const protocol::nv::RecordView view(record);
        const std::uint16_t item = view.item();
        const std::uint8_t* data = view.data().data();
        // Records other than NV writes, and items outside the offset table, are passed over with
        // no trailing data read.
        if (view.command() != protocol::DIAG_NV_WRITE_F || item >= kItemCount) {
            continue;
        }
        // Item 57 is keyed by its entry byte in a table of its own.
        if (item == kImageEntryItem) {
            // Entries beyond the table have no place: skipped.
            if (data[0] < kItem57Entries) {
                item57_[data[0]] = start;
            }
            continue;
        }
        if (isNamIndexedImageItem(item)) {
            // A NAM index from kSlots on makes the walk return E_FAIL.
            if (data[0] >= kSlots) {
                return E_FAIL;
            }
            // A later record with the same item and index replaces the earlier offset, so the last
            // one in the image is the one ReadItem returns.
            offsets_[std::size_t{item} * kSlots + data[0]] = start;
        } else {
            // Items with a single record always use slot 0.
            offsets_[std::size_t{item} * kSlots] = start;
        }
        switch (item) {
        // The list data follows its record and has to be consumed here so the walk lands on the
        // next record boundary.
        case kImageRoamingListItem:
            if (FAILED(hr = readRoamingList(data[0]))) {
                return stop(hr);
            }
            break;
        // The SMS payload is skipped for the same reason; its offset alone is kept.
        case kImageSmsItem:
            if (FAILED(hr = skipSms())) {
                return stop(hr);
            }
            break;
        case protocol::nv::kEsnItem: esn_ = loadU32(data); break;
        case protocol::nv::kDialPlanHeaderItem:
            std::memcpy(dialRestrictions_.data(), data, dialRestrictions_.size());
            break;
        // A count record starts a fresh set of entries. A count above 255 sets the limit to 0, so
        // the entries after it are dropped and no table is built.
        case protocol::nv::kDialPlanCountItem: {
            const std::uint16_t n = loadU16(data);
            // Its count is one byte in the table: a larger one builds none.
            dialStateLimit_ = n <= kMaxDialEntries ? n : 0;
            dialStateCount_ = 0;
            dialStates_.assign(std::size_t{dialStateLimit_} * kDialStateSize, 0);
            break;
        }
        case protocol::nv::kDialPlanEntryItem:
            // Entries beyond the declared count are ignored.
            if (dialStateCount_ < dialStateLimit_) {
                std::memcpy(dialStates_.data() + kDialStateSize * dialStateCount_, data, kDialStateSize);
                ++dialStateCount_;
            }
            break;
        case kImageCarrierItem:
            // Up to three records fill 100-byte slots in the order they arrive, each without its
            // first byte; a fourth ends the walk with E_FAIL.
            if (carrierCount_ == kCarrierRecords) {
                return stop(E_FAIL);
            }
            if (carrier_.empty()) {
                carrier_.assign(kCarrierSize, 0);
            }
            std::memcpy(carrier_.data() + kCarrierEntry * carrierCount_, data + 1, kCarrierEntry);
            ++carrierCount_;
            break;
        default: break;
        }
    }
    // Only a count of 1 to 255 builds a table; otherwise dialPlan_ stays empty and its size reads
    // 0.
    if (dialStateLimit_ != 0) {
        buildDialPlanTable();
    }
    parsed_ = true;
    return S_OK;
}

HRESULT NvImageReader::ready()
{
    if (!stream_ || !opened_) {
        return E_FAIL;
    }
    return parse();
}

// Checks its arguments before parsing, then seeks to the offset the walk noted and rereads the
// whole record. It returns the record's data bytes, so buffer must hold that many. A record whose
// item does not match is E_FAIL.
HRESULT NvImageReader::ReadItem(std::uint16_t item, std::uint8_t* buffer, std::uint16_t index)
{
    if (item >= kItemCount || !stream_ || !opened_) {
        return E_FAIL;
    }
    // Item 57 takes an entry below 210 and every other item an index below 4. An item with one
    // record answers only index 0; slots 1 to 3 stay kAbsent.
    if (item == kImageEntryItem ? index >= kItem57Entries : index >= kSlots) {
        return E_FAIL;
    }
    if (buffer == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = parse();
    if (FAILED(hr)) {
        return hr;
    }
    const std::uint64_t at = item == kImageEntryItem ? item57_[index] : offsets_[std::size_t{item} * kSlots + index];
    if (at == kAbsent) {
        return E_FAIL;
    }
    protocol::nv::Packet record{};
    if (FAILED(hr = seek(at)) || (hr = readExactly(record.data(), kRecordSize)) != S_OK) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const protocol::nv::RecordView view(record);
    if (view.item() != item) {
        return E_FAIL;
    }
    std::ranges::copy(view.data(), buffer);
    return S_OK;
}

// Leaves parsed_ and the offset tables as they are, so ReadItem can still reread records from the
// stream afterwards.
void NvImageReader::FreeBuffers()
{
    header_.clear();
    header_.shrink_to_fit();
    emptyBuffers(true);
}

// opened_ has to go back to false because Open returns early on an opened reader; clearing it lets
// a new stream be attached.
void NvImageReader::Reset()
{
    parsed_ = false;
    opened_ = false;
    stream_.Reset();
    FreeBuffers();
    clearTables();
}

template <typename Out, typename Fill> HRESULT NvImageReader::answer(Out* out, Fill fill)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    const HRESULT hr = ready();
    return FAILED(hr) ? hr : fill(out);
}

HRESULT NvImageReader::answerSize(const std::vector<std::uint8_t>& table, std::uint16_t* size)
{
    return answer(size, [&table](std::uint16_t* out) {
        *out = static_cast<std::uint16_t>(table.size());
        return S_OK;
    });
}

HRESULT NvImageReader::answerCopy(const std::vector<std::uint8_t>& table, std::uint8_t* buffer)
{
    return answer(buffer, [&table](std::uint8_t* out) {
        std::ranges::copy(table, out);
        return S_OK;
    });
}

HRESULT NvImageReader::GetRoamingListSize(std::uint16_t index, std::uint16_t* size)
{
    // An index out of range still goes through answer. A null pointer is therefore E_POINTER, and
    // an image that fails to parse returns its parse failure, before the index itself is refused
    // with E_FAIL.
    return index < kSlots ? answerSize(roamingLists_[index], size)
                          : answer(size, [](std::uint16_t*) { return E_FAIL; });
}

HRESULT NvImageReader::GetRoamingList(std::uint16_t index, std::uint8_t* buffer)
{
    return index < kSlots ? answerCopy(roamingLists_[index], buffer)
                          : answer(buffer, [](std::uint8_t*) { return E_FAIL; });
}

HRESULT NvImageReader::GetDialPlanTableSize(std::uint16_t* size)
{
    return answerSize(dialPlan_, size);
}

HRESULT NvImageReader::GetDialPlanTable(std::uint8_t* buffer)
{
    return answerCopy(dialPlan_, buffer);
}

// 300 after at least one carrier record, otherwise 0.
HRESULT NvImageReader::GetCarrierInfoSize(std::uint16_t* size)
{
    return answerSize(carrier_, size);
}

HRESULT NvImageReader::GetCarrierInfo(std::uint8_t* buffer)
{
    return answerCopy(carrier_, buffer);
}

// 0 when the image has no ESN record.
HRESULT NvImageReader::GetEsn(std::uint32_t* esn)
{
    return answer(esn, [this](std::uint32_t* out) {
        *out = esn_;
        return S_OK;
    });
}

// Rereads the item-174 record and its 4-byte length L, then walks entries of a 22-byte header plus
// a body whose length is at header bytes 20 and 21. It counts only entries that fit wholly in L
// and notes where the area starts for ReadSmsEntries.
HRESULT NvImageReader::GetSmsInfo(std::uint16_t* totalLength, std::uint16_t* count)
{
    if (totalLength == nullptr || count == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = ready();
    if (FAILED(hr)) {
        return hr;
    }
    const std::uint64_t at = offsets_[std::size_t{kImageSmsItem} * kSlots];
    if (at == kAbsent) {
        return E_FAIL;
    }
    protocol::nv::Packet record{};
    std::uint8_t length[4];
    if (FAILED(hr = seek(at)) || (hr = readExactly(record.data(), kRecordSize)) != S_OK
        || (hr = readExactly(length, 4)) != S_OK) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (protocol::nv::RecordView(record).item() != kImageSmsItem) {
        return E_FAIL;
    }
    const std::uint32_t l = loadU32(length);
    // The walk checked L against the stream; a length the caller's 16 bits
    // cannot carry is refused.
    if (l > 0xFFFF) {
        return E_FAIL;
    }
    // The entries start right after the length field.
    smsPosition_ = position_;
    smsLength_ = l;
    std::uint32_t used = 0;
    std::uint16_t entries = 0;
    std::array<std::uint8_t, kSmsHeaderSize> header{};
    // Example: L = 100 with bodies of 30 and 40: the first entry uses 52 bytes, the second would
    // need 52 + 22 + 40 = 114 > 100, so the count is 1.
    while (used + kSmsHeaderSize <= l) {
        if ((hr = readExactly(header.data(), kSmsHeaderSize)) != S_OK) {
            return FAILED(hr) ? hr : E_FAIL;
        }
        const std::uint16_t body = loadU16(header.data() + 20);
        if (used + kSmsHeaderSize + body > l) {
            break;
        }
        used += static_cast<std::uint32_t>(kSmsHeaderSize + body);
        ++entries;
        if (FAILED(hr = skip(body))) {
            return hr;
        }
    }
    *totalLength = static_cast<std::uint16_t>(l);
    *count = entries;
    return S_OK;
}

// Reads count entries into 410-byte slots, each zeroed first so a short body leaves zero padding;
// entries must hold count times 410 bytes. The SMS area is found through GetSmsInfo on first use,
// and every call reads from its start.
HRESULT NvImageReader::ReadSmsEntries(std::uint16_t count, std::uint8_t* entries)
{
    if (entries == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = ready();
    if (FAILED(hr)) {
        return hr;
    }
    if (smsPosition_ == kAbsent) {
        std::uint16_t total = 0;
        std::uint16_t found = 0;
        if (FAILED(hr = GetSmsInfo(&total, &found))) {
            return hr;
        }
    }
    if (FAILED(hr = seek(smsPosition_))) {
        return hr;
    }
    std::uint32_t used = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t* entry = entries + kSmsEntrySize * i;
        std::memset(entry, 0, kSmsEntrySize);
        // Running out of L before count entries is E_FAIL; the slots already filled keep their
        // data.
        if (used + kSmsHeaderSize > smsLength_) {
            return E_FAIL;
        }
        if ((hr = readExactly(entry, kSmsHeaderSize)) != S_OK) {
            return FAILED(hr) ? hr : E_FAIL;
        }
        const std::uint16_t body = loadU16(entry + 20);
        // A body above kSmsBodyLimit would not fit the 410-byte slot after its 22-byte header.
        if (body > kSmsBodyLimit || used + kSmsHeaderSize + body > smsLength_) {
            return E_FAIL;
        }
        if ((hr = readExactly(entry + kSmsHeaderSize, body)) != S_OK) {
            return FAILED(hr) ? hr : E_FAIL;
        }
        used += static_cast<std::uint32_t>(kSmsHeaderSize + body);
    }
    return S_OK;
}

} // namespace vemo::models
