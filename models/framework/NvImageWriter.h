// The writer of an NV image in the layout NvImageReader reads: the version
// bytes 0.2 (no header block), one 133-byte NV write record per item and
// index, the trailing data of items 216 and 174 right after their records,
// and the CRC-16/X.25 of everything before it, low byte first. A save of
// several NV groups builds one image in the caller's stream, one writer per
// group: the first finds the stream at its start and begins a new image
// that replaces what the stream held; each later one finds it where the
// last left it, at the end of a whole image, and puts its records in place
// of that image's CRC, followed by the new one. Records are gathered in
// memory and written with the CRC in one go by Commit, so a refused item
// leaves the stream as it was. A writer belongs to one thread (the model's
// operation) for one save and takes no lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "com/com_ptr.h"
#include "com/stream.h"
#include "protocol/nv.h"

namespace vemo::models {

class NvImageWriter {
public:
    // Where a save stands in `stream` (the writer keeps a reference of its
    // own): at position 0 a new image begins; at the end of a stream that
    // holds a whole image (its CRC, version and records as the reader checks
    // them) that image goes on. Anything else is E_FAIL, a failed stream
    // call its HRESULT, and nothing is written.
    HRESULT Open(IStream* stream);
    // One record of `item` with its 128 data bytes and, for items 216 (the
    // type byte, a bit count of 4 bytes for type 2 or else 2, the bits) and
    // 174 (a 4-byte length and as many bytes), the data that follows it.
    // E_INVALIDARG, keeping nothing, for what the reader could not take
    // back as written: an item from 3640 on, a NAM index from 4 on (item 57:
    // an entry from 210 on), trailing data that is missing, does not match
    // its own counts or belongs to no such item, and an item-282 record out
    // of its place (the reader takes the carrier records by their order:
    // indexes 0, 1 and 2, from one writer).
    HRESULT WriteItem(std::uint16_t item, std::span<const std::uint8_t, protocol::nv::kDataSize> data,
        std::span<const std::uint8_t> trailing = {});
    // Writes the records and the CRC; the stream then holds a whole image,
    // cut to its end, the position after it. A short or failed write is a
    // failure (the stream's HRESULT, STG_E_MEDIUMFULL for a short one). The
    // writer is closed afterwards, whatever the result.
    HRESULT Commit();

private:
    HRESULT checkTrailing(std::uint16_t item, std::span<const std::uint8_t> trailing) const;

    com::ComPtr<IStream> stream_;
    // Where the new bytes go (0, or the old image's CRC) and how long the
    // stream was.
    std::uint64_t start_ = 0;
    std::uint64_t oldSize_ = 0;
    std::uint16_t crc_ = 0;
    std::vector<std::uint8_t> pending_;
    std::uint8_t carrierRecords_ = 0;
};

} // namespace vemo::models
