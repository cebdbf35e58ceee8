// The reader of an NV image: a stream of 133-byte NV write records behind a
// version and header block, closed by a CRC-16/X.25. Open checks the CRC
// over the whole stream and reads the header; the first item or accessor
// call walks the records once and keeps only their positions (3640 x 4
// plus the item-57 table) and what a few special items carry (roaming
// lists, SMS, carrier information, ESN, the dialing-plan table). ReadItem
// re-reads one record from the stream. The image is outside input: every
// length is checked against the stream's size before a buffer is made.
// A reader belongs to one thread (the model's operation) and takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "com/com_ptr.h"
#include "com/stream.h"
#include "protocol/nv.h"

namespace vemo::models {

// The items an image treats apart: item 57 keeps a record per entry, items
// 174 (SMS) and 216 (a roaming list) carry data after their records, and
// the records of item 282 are the carrier information, taken in order.
inline constexpr std::uint16_t kImageEntryItem = 57;
inline constexpr std::uint16_t kImageSmsItem = 174;
inline constexpr std::uint16_t kImageRoamingListItem = 216;
inline constexpr std::uint16_t kImageCarrierItem = 282;

class NvImageReader {
public:
    static constexpr std::uint16_t kItemCount = 3640;
    static constexpr std::size_t kRecordSize = protocol::nv::kPacketSize;
    static constexpr std::size_t kDataSize = protocol::nv::kDataSize;
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kItem57Entries = 210;
    static constexpr std::size_t kCarrierSize = 300;
    static constexpr std::uint16_t kCarrierRecords = 3;
    static constexpr std::size_t kSmsEntrySize = 410;
    static constexpr std::size_t kSmsHeaderSize = 22;
    static constexpr std::size_t kSmsBodyLimit = kSmsEntrySize - kSmsHeaderSize;

    NvImageReader();
    ~NvImageReader();
    NvImageReader(const NvImageReader&) = delete;
    NvImageReader& operator=(const NvImageReader&) = delete;

    // Takes over the caller's reference to `stream` (released on every
    // path). A second Open of an opened reader changes nothing.
    HRESULT Open(IStream* stream);
    HRESULT ReadItem(std::uint16_t item, std::uint8_t* buffer, std::uint16_t index);
    void FreeBuffers();
    void Reset();

    HRESULT GetRoamingListSize(std::uint16_t index, std::uint16_t* size);
    HRESULT GetRoamingList(std::uint16_t index, std::uint8_t* buffer);
    HRESULT GetDialPlanTableSize(std::uint16_t* size);
    HRESULT GetDialPlanTable(std::uint8_t* buffer);
    HRESULT GetCarrierInfoSize(std::uint16_t* size);
    HRESULT GetCarrierInfo(std::uint8_t* buffer);
    HRESULT GetEsn(std::uint32_t* esn);
    // L and the number of whole entries in it; never counts past L.
    HRESULT GetSmsInfo(std::uint16_t* totalLength, std::uint16_t* count);
    // `count` entries into consecutive 410-byte elements (zero-padded); an
    // entry whose body is longer than 388 bytes or runs past L is E_FAIL.
    HRESULT ReadSmsEntries(std::uint16_t count, std::uint8_t* entries);

    bool IsOpened() const { return opened_; }

private:
    static constexpr std::uint64_t kAbsent = ~std::uint64_t{0};

    HRESULT parse();
    // The parse, for an accessor: E_FAIL without a stream.
    HRESULT ready();
    // How every accessor answers: a null `out` is E_POINTER, an image that
    // does not parse is the parse's failure, otherwise what `fill` returns.
    template <typename Out, typename Fill> HRESULT answer(Out* out, Fill fill);
    HRESULT answerSize(const std::vector<std::uint8_t>& table, std::uint16_t* size);
    HRESULT answerCopy(const std::vector<std::uint8_t>& table, std::uint8_t* buffer);
    HRESULT seek(std::uint64_t position);
    // Reads exactly `count` bytes; S_FALSE when fewer arrived.
    HRESULT readExactly(void* buffer, std::size_t count);
    HRESULT skip(std::uint64_t count);
    // Reads the payload of item 216 into the list of `index`.
    HRESULT readRoamingList(std::uint8_t index);
    HRESULT skipSms();
    void buildDialPlanTable();
    // Empties what the walk fills (roaming lists, dial states, dial plan,
    // carrier records) and their counts; `release` gives the memory back.
    void emptyBuffers(bool release);
    // What the walk finds outside those buffers (the item positions, the
    // ESN, the dial restrictions, the SMS area) back to "not found".
    void clearTables();

    com::ComPtr<IStream> stream_;
    std::uint16_t version_ = 0;
    std::vector<std::uint8_t> header_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t dataStart_ = 0;
    std::uint64_t smsPosition_ = kAbsent;
    std::uint32_t smsLength_ = 0;
    bool parsed_ = false;
    bool opened_ = false;
    std::vector<std::uint64_t> offsets_; // kItemCount x kSlots
    std::array<std::uint64_t, kItem57Entries> item57_{};
    std::array<std::vector<std::uint8_t>, kSlots> roamingLists_;
    std::vector<std::uint8_t> dialStates_;
    std::uint16_t dialStateCount_ = 0;
    std::uint16_t dialStateLimit_ = 0;
    std::vector<std::uint8_t> dialPlan_;
    std::vector<std::uint8_t> carrier_;
    std::uint16_t carrierCount_ = 0;
    std::uint32_t esn_ = 0;
    std::array<std::uint8_t, protocol::nv::kDialPlanHeaderSize> dialRestrictions_{};
};

// Whether `item` keeps one record per NAM index 0 to 3 in an NV image.
bool isNamIndexedImageItem(std::uint16_t item);

} // namespace vemo::models
