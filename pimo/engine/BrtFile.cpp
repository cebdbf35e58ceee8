/*
 * Converts an item list to and from the backup file's byte layout: a 32-bit count, then for each
 * item its id, its length and its data. encode sizes the buffer first and writes the records in
 * list order. decode checks each count and length against the bytes left before keeping anything,
 * and empties the list on any failure. Lenient checks accept zero lengths, any length that fits
 * and trailing bytes.
 */
#include "pimo/engine/BrtFile.h"

#include <algorithm>

#include "protocol/byte_io.h"

namespace vemo::pimo::brt {
namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kRecordHeaderSize = 8;

} // namespace

std::vector<std::uint8_t> encode(const CNvItemList& items)
{
    // Precomputes the exact output size so the reserve below allocates once; for example, items of
    // 3 and 0 bytes give 4 + (8 + 3) + (8 + 0) = 23.
    std::size_t size = kCountSize;
    for (int i = 0; i < items.GetCount(); ++i) {
        size += kRecordHeaderSize + static_cast<std::size_t>(std::max(items.ItemAt(i)->GetLength(), 0));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    protocol::ByteWriter writer(bytes);
    writer.u32(static_cast<std::uint32_t>(items.GetCount()));
    for (int i = 0; i < items.GetCount(); ++i) {
        const CNvArrayItem& item = *items.ItemAt(i);
        // A negative length is written as 0 with no data, the same clamp the size pass used, so
        // the written bytes match the reservation.
        const int length = std::max(item.GetLength(), 0);
        writer.u32(static_cast<std::uint32_t>(item.GetId())).u32(static_cast<std::uint32_t>(length));
        writer.bytes(item.GetData(), static_cast<std::size_t>(length));
    }
    return bytes;
}

bool decode(std::span<const std::uint8_t> bytes, CNvItemList& items, std::string& error, Checks checks)
{
    const bool strict = checks == Checks::Strict;
    items.RemoveAll();
    protocol::ByteReader reader(bytes);
    const std::uint32_t count = reader.readU32();
    if (!reader.ok()) {
        error = "NV file format error: the file is too short to hold an item count";
        return false;
    }
    // Lenient mode refuses a count with the top bit set here; in strict mode the capacity test
    // below is left to refuse it.
    if (!strict && static_cast<std::int32_t>(count) < 0) {
        error = "NV file format error: the item count " + std::to_string(static_cast<std::int32_t>(count))
            + " is negative";
        return false;
    }
    // Every record takes at least its header (and one data byte when strict).
    if (count > reader.remaining() / (kRecordHeaderSize + (strict ? 1 : 0))) {
        error = "NV file format error: the item count " + std::to_string(count) + " exceeds what the file holds";
        return false;
    }
    std::vector<std::uint8_t> padded;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = reader.readU32();
        const std::uint32_t length = reader.readU32();
        if (!reader.ok()) {
            error = "NV file format error: record " + std::to_string(i + 1) + " is cut short";
            items.RemoveAll();
            return false;
        }
        // Lenient mode refuses only lengths with the top bit set; strict mode also refuses 0 and
        // anything above kMaxItemLength (256 * 128 = 32768 bytes).
        if (static_cast<std::int32_t>(length) < 0 || (strict && (length == 0 || length > kMaxItemLength))) {
            error = "NV file format error: record " + std::to_string(i + 1) + " has the length "
                + (strict ? std::to_string(length) : std::to_string(static_cast<std::int32_t>(length)));
            items.RemoveAll();
            return false;
        }
        // Checked before reading, so a length beyond the data fails here instead of yielding a
        // short item.
        if (length > reader.remaining()) {
            error = "NV file format error: record " + std::to_string(i + 1) + " runs past the end of the file";
            items.RemoveAll();
            return false;
        }
        const auto data = reader.read(length);
        // Strict mode rounds a multi-element length up to whole elements: 200 bytes become (200 /
        // 128 + 1) * 128 = 256, with the last 56 zero. Lengths up to 128 and exact multiples such
        // as 256 are kept as read.
        if (strict && length > kElementSize && length % kElementSize != 0) {
            padded.assign(data.begin(), data.end());
            padded.resize((length / kElementSize + 1) * kElementSize, 0);
            items.Add(CNvArrayItem(padded.data(), static_cast<int>(padded.size()), static_cast<int>(id)));
        } else {
            items.Add(CNvArrayItem(data.data(), static_cast<int>(length), static_cast<int>(id)));
        }
    }
    // Only strict mode requires the last record to end exactly at the end of the file.
    if (strict && reader.remaining() != 0) {
        error = "NV file format error: " + std::to_string(reader.remaining()) + " bytes follow the last record";
        items.RemoveAll();
        return false;
    }
    return true;
}

} // namespace vemo::pimo::brt
