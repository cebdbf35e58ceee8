/*
 * Writes and reads the BRT backup layout declared in the header. encode works out the final size
 * first, then writes the count and each item's id, length and data through a ByteWriter. decode
 * reads and bounds the count, then walks the records twice with walkRecords, so both passes apply
 * the same per-record rules. The first pass runs on a copy of the reader and only checks the
 * records and sums their kept lengths. The second places each record into `items` after one
 * Reserve call. `items` is emptied at the start, so any failure leaves it empty.
 */
#include "nvfile/BrtFile.h"

#include <algorithm>

#include "protocol/byte_io.h"

namespace vemo::pimo::brt {
namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kRecordHeaderSize = 8;

} // namespace

std::vector<std::uint8_t> encode(const CNvItemList& items)
{
    // Reserves the exact size: for example items of 3 and 0 bytes take 4 + (8 + 3) + (8 + 0) = 23
    // bytes.
    std::size_t size = kCountSize;
    for (int i = 0; i < items.GetCount(); ++i) {
        // A negative length is written and counted as 0, so the header always agrees with the
        // bytes that follow it.
        size += kRecordHeaderSize + static_cast<std::size_t>(std::max(items.ItemAt(i)->GetLength(), 0));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    protocol::ByteWriter writer(bytes);
    writer.u32(static_cast<std::uint32_t>(items.GetCount()));
    for (int i = 0; i < items.GetCount(); ++i) {
        const CNvArrayItem& item = *items.ItemAt(i);
        const int length = std::max(item.GetLength(), 0);
        // Id and length go out as 32-bit values, with the length already clamped to be
        // non-negative.
        writer.u32(static_cast<std::uint32_t>(item.GetId())).u32(static_cast<std::uint32_t>(length));
        writer.bytes(item.GetData(), static_cast<std::size_t>(length));
    }
    return bytes;
}

namespace {

// Walks the records after the count, checking each as `checks` demands,
// and hands each to `visit` (id, the bytes as written, the length kept).
// False with the reason in `error` at the first bad record.
template <class Visit>
bool walkRecords(protocol::ByteReader& reader, std::uint32_t count, bool strict, std::string& error, Visit visit)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = reader.readU32();
        const std::uint32_t length = reader.readU32();
        // Checked after both reads, so a header cut anywhere within its 8 bytes gives the same
        // error.
        if (!reader.ok()) {
            error = "NV file format error: record " + std::to_string(i + 1) + " is cut short";
            return false;
        }
        // Bit 31 set reads as negative and is refused in both modes. Strict mode also refuses 0
        // and anything above kMaxItemLength (32768).
        if (static_cast<std::int32_t>(length) < 0 || (strict && (length == 0 || length > kMaxItemLength))) {
            error = "NV file format error: record " + std::to_string(i + 1) + " has the length "
                + (strict ? std::to_string(length) : std::to_string(static_cast<std::int32_t>(length)));
            return false;
        }
        // Checked before reading, so a record never takes bytes it does not have.
        if (length > reader.remaining()) {
            error = "NV file format error: record " + std::to_string(i + 1) + " runs past the end of the file";
            return false;
        }
        const auto data = reader.read(length);
        // A strict reader pads a last element that is cut short.
        const std::uint32_t kept = strict && length > kElementSize && length % kElementSize != 0
            ? (length / kElementSize + 1) * kElementSize
            : length;
        // Strict mode rounds an over-long, ragged length up to whole elements: 300 is kept as 384,
        // 256 stays 256, and 100 stays 100 because it does not exceed one element. The data passed
        // along is still the 300 bytes actually written.
        visit(id, data, kept);
    }
    // Strict mode refuses any bytes after the last record.
    if (strict && reader.remaining() != 0) {
        error = "NV file format error: " + std::to_string(reader.remaining()) + " bytes follow the last record";
        return false;
    }
    return true;
}

} // namespace

bool decode(std::span<const std::uint8_t> bytes, CNvItemList& items, std::string& error, Checks checks)
{
    const bool strict = checks == Checks::Strict;
    // Emptied before any check, so each failure path returns with no items.
    items.RemoveAll();
    protocol::ByteReader reader(bytes);
    const std::uint32_t count = reader.readU32();
    if (!reader.ok()) {
        error = "NV file format error: the file is too short to hold an item count";
        return false;
    }
    // Only Bounds mode tests the sign here. In strict mode such a count is far larger than any
    // remaining/9 and fails the next check.
    if (!strict && static_cast<std::int32_t>(count) < 0) {
        error = "NV file format error: the item count " + std::to_string(static_cast<std::int32_t>(count))
            + " is negative";
        return false;
    }
    // Every record takes at least its header (and one data byte when strict).
    if (count > reader.remaining() / (kRecordHeaderSize + (strict ? 1 : 0))) {
        // For example, 100 bytes after the count can hold at most 11 strict records (100 / 9) or
        // 12 under Bounds (100 / 8).
        error = "NV file format error: the item count " + std::to_string(count) + " exceeds what the file holds";
        return false;
    }
    if (count > kMaxRecords) {
        error = "NV file format error: the item count " + std::to_string(count) + " is more than the "
            + std::to_string(kMaxRecords) + " records a backup holds";
        return false;
    }
    // The whole file is checked before anything is kept; then every record
    // goes into one block sized for them all.
    protocol::ByteReader checking = reader;
    std::size_t total = 0;
    // Only sums the kept lengths, so Reserve can size one block for every record.
    if (!walkRecords(checking, count, strict, error,
            [&](std::uint32_t, std::span<const std::uint8_t>, std::uint32_t kept) { total += kept; })) {
        return false;
    }
    items.Reserve(count, total);
    std::vector<std::uint8_t> padded;
    // Its result is not checked: the first pass already accepted these same bytes under the same
    // rules.
    walkRecords(reader, count, strict, error,
        [&](std::uint32_t id, std::span<const std::uint8_t> data, std::uint32_t kept) {
            // Copies a short record into a reused buffer, zero-filled up to the kept length,
            // before placing it.
            if (kept != data.size()) {
                padded.assign(data.begin(), data.end());
                padded.resize(kept, 0);
                data = padded;
            }
            items.Place(static_cast<int>(id), {}, data);
        });
    return true;
}

} // namespace vemo::pimo::brt
