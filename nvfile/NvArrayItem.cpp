/*
 * Holds NV records whose name and data share one byte block, and reads and writes typed fields
 * inside that data as decimal or text strings. A record's bytes live either in a block of its own,
 * made by rebuild, or in a slice of the list's shared block handed out by Place after Reserve;
 * copying, renaming and resizing all go through rebuild, so only Place puts records into a shared
 * block. A record of length -1 has no data: GetData reports it as null and the field accessors
 * treat it as out of range. The list keeps records by value in a vector and finds them by linear
 * search.
 */
#include "nvfile/NvArrayItem.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "nvfile/utf16_text.h"
#include "protocol/byte_io.h"

namespace vemo::pimo {

// Example: "  -12abc" skips the blanks, reads the sign and the digits 1 and 2, and gives -12;
// "4294967297" gives 1 once only its low 32 bits are kept.
std::int32_t decimalValue(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // As the C library reads it: a long that saturates, its low 32 bits kept.
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // The test keeps value * 10 + 9 within a long long; past it every further digit leaves the
        // value pinned at LLONG_MAX, whose low 32 bits read as -1.
        if (value <= (LLONG_MAX - 9) / 10) {
            value = value * 10 + (text[at] - '0');
        } else {
            value = LLONG_MAX;
        }
    }
    if (negative) {
        // A saturated negative value becomes LLONG_MIN, whose low 32 bits are zero, so a huge
        // negative text gives 0.
        value = value == LLONG_MAX ? LLONG_MIN : -value;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(value)));
}

CNvArrayItem::CNvArrayItem(const std::uint8_t* data, int length, int id)
    : id_(id)
{
    // The name stays empty; SetData builds the record's own block of `length` bytes.
    SetData(data, length);
}

CNvArrayItem::CNvArrayItem(const std::uint8_t* data, int length, const std::string& name)
{
    // The id stays at its default of -1.
    rebuild(name, data, data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0, length);
}

CNvArrayItem::CNvArrayItem(const CNvArrayItem& other)
    : id_(other.id_)
{
    // A copy never shares its bytes (a record the list placed in a shared
    // block gets a block of its own).
    rebuild(other.NameView(), other.GetData(), other.hasData() ? static_cast<std::size_t>(other.length_) : 0,
        other.length_);
}

CNvArrayItem& CNvArrayItem::operator=(const CNvArrayItem& other)
{
    if (this != &other) {
        // The copy is built in full before any member changes, so an allocation that throws leaves
        // this record as it was.
        CNvArrayItem copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source is left as an empty record: no block, no name, length -1 and id -1. Being noexcept
// lets the list's vector move records when it grows, so records placed in the shared block stay
// there instead of being copied out.
CNvArrayItem::CNvArrayItem(CNvArrayItem&& other) noexcept
    : block_(std::move(other.block_))
    , offset_(std::exchange(other.offset_, 0))
    , nameLength_(std::exchange(other.nameLength_, 0))
    , length_(std::exchange(other.length_, -1))
    , id_(std::exchange(other.id_, -1))
{
}

CNvArrayItem& CNvArrayItem::operator=(CNvArrayItem&& other) noexcept
{
    if (this != &other) {
        block_ = std::move(other.block_);
        offset_ = std::exchange(other.offset_, 0);
        nameLength_ = std::exchange(other.nameLength_, 0);
        length_ = std::exchange(other.length_, -1);
        id_ = std::exchange(other.id_, -1);
    }
    return *this;
}

std::string_view CNvArrayItem::NameView() const
{
    // An empty name yields an empty view without touching block_, which may be null.
    return nameLength_ == 0 ? std::string_view()
                            : std::string_view(reinterpret_cast<const char*>(block_.get() + offset_), nameLength_);
}

const std::uint8_t* CNvArrayItem::GetData() const
{
    if (!hasData()) {
        return nullptr;
    }
    // A record of length 0 with no name has no block and gets null; with a name, the pointer sits
    // just past the name at the block's end.
    return block_ ? block_.get() + offset_ + nameLength_ : nullptr;
}

std::uint8_t* CNvArrayItem::GetData()
{
    return const_cast<std::uint8_t*>(std::as_const(*this).GetData());
}

void CNvArrayItem::rebuild(std::string_view name, const std::uint8_t* data, std::size_t kept, int length)
{
    // Example: name "ab", kept 3 and length 5 give a 7-byte block: the two name bytes, the three
    // data bytes, then two zeros.
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::shared_ptr<std::uint8_t[]> block;
    if (name.size() + size > 0) {
        block = std::make_shared_for_overwrite<std::uint8_t[]>(name.size() + size);
        if (!name.empty()) {
            std::memcpy(block.get(), name.data(), name.size());
        }
        const std::size_t copied = data != nullptr ? std::min(kept, size) : 0;
        if (copied > 0) {
            std::memcpy(block.get() + name.size(), data, copied);
        }
        // The block comes uninitialised, so the tail past the copied bytes must be zeroed here.
        std::memset(block.get() + name.size() + copied, 0, size - copied);
    }
    // The old block goes only now: `name` and `data` may lie in it.
    block_ = std::move(block);
    offset_ = 0;
    nameLength_ = static_cast<std::uint32_t>(name.size());
    // Any negative length is stored as -1, the no-data mark.
    length_ = length < 0 ? -1 : length;
}

void CNvArrayItem::SetIdFromText(const std::string& text)
{
    id_ = decimalValue(text);
}

void CNvArrayItem::SetName(const std::string& name)
{
    // The data bytes are kept as they are; only the name changes.
    rebuild(name, GetData(), hasData() ? static_cast<std::size_t>(length_) : 0, length_);
}

void CNvArrayItem::SetData(const std::uint8_t* data, int length)
{
    rebuild(NameView(), data, length > 0 ? static_cast<std::size_t>(length) : 0, length);
}

void CNvArrayItem::Resize(int length)
{
    if (length < 0) {
        // The name is kept and the data dropped.
        SetData(nullptr, -1);
        return;
    }
    // Growing pads with zeros and shrinking cuts the tail: going from 10 bytes to 4 keeps the
    // first 4.
    rebuild(NameView(), GetData(), hasData() ? static_cast<std::size_t>(length_) : 0, length);
}

// The field's width in bytes, or 0 when it does not lie wholly in the block.
int CNvArrayItem::fieldWidth(int size, int type) const
{
    int width = 0;
    switch (type) {
    case kByte:
    case kByteAlso:
    case kFlag: width = 1; break;
    case kWord:
    case kSignedWord: width = 2; break;
    case kLong:
    case kLongAlso: width = 4; break;
    case kUtf16Text:
    case kUtf8Text:
    case kText:
    // Text types take the caller's size, which may be zero or negative and is then refused by the
    // callers' width test.
    case kTextFF: width = size; break;
    default: return 0;
    }
    return width;
}

void CNvArrayItem::WriteField(int offset, int size, int type, const std::string& text)
{
    const int width = fieldWidth(size, type);
    // The test means offset + width <= length_, written so it cannot overflow: with length 128 and
    // width 4, offset 124 is accepted and 125 refused.
    if (!hasData() || width <= 0 || offset < 0 || offset > length_ - width) {
        return;
    }
    std::uint8_t* field = GetData() + offset;
    switch (type) {
    // Any text whose value is not exactly 1 stores 0.
    case kFlag: field[0] = decimalValue(text) == 1 ? 1 : 0; return;
    case kUtf16Text: {
        std::u16string units = utf16FromUtf8(text);
        // An odd width leaves its last byte zero; a text that fills every unit has no terminating
        // zero unit.
        std::size_t fit = std::min(units.size(), static_cast<std::size_t>(width / 2));
        // A pair cut in half would read back as a replacement character.
        if (fit < units.size() && fit > 0 && units[fit - 1] >= 0xD800 && units[fit - 1] <= 0xDBFF) {
            --fit;
        }
        std::memset(field, 0, static_cast<std::size_t>(width));
        for (std::size_t i = 0; i < fit; ++i) {
            protocol::storeU16(field + 2 * i, units[i]);
        }
        return;
    }
    case kUtf8Text: {
        const std::size_t fit = std::min(text.size(), static_cast<std::size_t>(width));
        std::memset(field, 0, static_cast<std::size_t>(width));
        // No byte is kept for a terminator, so a text of width bytes fills the field completely.
        std::memcpy(field, text.data(), fit);
        return;
    }
    case kText:
    case kTextFF: {
        const std::size_t fit = std::min(text.size(), static_cast<std::size_t>(width - 1));
        std::memset(field, 0, static_cast<std::size_t>(width));
        std::memcpy(field, text.data(), fit);
        // The last byte is always the marker, so at most width - 1 text bytes fit.
        field[width - 1] = type == kText ? 0x00 : 0xFF;
        return;
    }
    default: {
        // The low bytes of the 32-bit value go out lowest first: "300" in a byte field stores 44,
        // and "-1" in a word field stores 0xFF 0xFF.
        const auto value = static_cast<std::uint32_t>(decimalValue(text));
        for (int i = 0; i < width; ++i) {
            field[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return;
    }
    }
}

std::string CNvArrayItem::ReadField(int offset, int size, int type) const
{
    const int width = fieldWidth(size, type);
    if (!hasData() || width <= 0 || offset < 0 || offset > length_ - width) {
        return {};
    }
    const std::uint8_t* field = GetData() + offset;
    switch (type) {
    case kUtf16Text: {
        std::u16string units;
        // A unit is read only while both of its bytes lie in the field; an odd last byte is
        // ignored.
        for (int i = 0; i + 1 < width; i += 2) {
            const auto unit = static_cast<char16_t>(protocol::loadU16(field + i));
            if (unit == 0) {
                break;
            }
            units += unit;
        }
        return utf8FromUtf16(units);
    }
    case kUtf8Text:
    case kText:
    case kTextFF: {
        // The marker byte of kText and kTextFF is never part of the text.
        const std::size_t limit = static_cast<std::size_t>(type == kUtf8Text ? width : width - 1);
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(field, 0, limit));
        return std::string(reinterpret_cast<const char*>(field), end != nullptr ? end - field : limit);
    }
    case kSignedWord: return std::to_string(static_cast<std::int16_t>(protocol::loadU16(field)));
    case kLong:
    case kLongAlso: return std::to_string(static_cast<std::int32_t>(protocol::loadU32(field)));
    case kWord: return std::to_string(protocol::loadU16(field));
    // kByte, kByteAlso and kFlag read their one byte as 0 to 255.
    default: return std::to_string(field[0]);
    }
}

int CNvItemList::Add(const CNvArrayItem& item)
{
    // The stored record is a copy, so it has a block of its own even when `item` sits in a shared
    // block.
    items_.push_back(item);
    return GetCount() - 1;
}

void CNvItemList::Reserve(std::size_t records, std::size_t bytes)
{
    items_.reserve(items_.size() + records);
    // Records placed in an earlier block keep it alive themselves.
    shared_ = bytes > 0 ? std::make_shared_for_overwrite<std::uint8_t[]>(bytes) : nullptr;
    sharedSize_ = bytes;
    sharedUsed_ = 0;
}

int CNvItemList::Place(int id, std::string_view name, std::span<const std::uint8_t> data)
{
    const std::size_t size = name.size() + data.size();
    // sharedUsed_ never exceeds sharedSize_, so the subtraction cannot wrap; the other tests keep
    // the offset, name length and data length within the record's 32-bit fields. Without a Reserve
    // both sizes are 0 and only an empty record fits.
    const bool fits = size <= sharedSize_ - sharedUsed_ && sharedUsed_ <= UINT32_MAX && name.size() <= UINT32_MAX
        && data.size() <= INT32_MAX;
    if (!fits) {
        CNvArrayItem own;
        // Data longer than INT32_MAX bytes is cut to INT32_MAX.
        own.rebuild(name, data.data(), data.size(), static_cast<int>(std::min<std::size_t>(data.size(), INT32_MAX)));
        own.id_ = id;
        items_.push_back(std::move(own));
        return GetCount() - 1;
    }
    CNvArrayItem placed;
    if (size > 0) {
        // An empty name or data may have no storage at all: copy only what is there.
        if (!name.empty()) {
            std::memcpy(shared_.get() + sharedUsed_, name.data(), name.size());
        }
        if (!data.empty()) {
            std::memcpy(shared_.get() + sharedUsed_ + name.size(), data.data(), data.size());
        }
        // Every placed record holds a reference, so the block lives as long as any of them does.
        placed.block_ = shared_;
    }
    // An empty record owns no block and keeps offset 0.
    placed.offset_ = size > 0 ? static_cast<std::uint32_t>(sharedUsed_) : 0;
    placed.nameLength_ = static_cast<std::uint32_t>(name.size());
    placed.length_ = static_cast<std::int32_t>(data.size());
    placed.id_ = id;
    sharedUsed_ += size;
    items_.push_back(std::move(placed));
    return GetCount() - 1;
}

void CNvItemList::RemoveAll()
{
    items_.clear();
    // The shared block is released with the last record that refers to it.
    shared_.reset();
    sharedSize_ = sharedUsed_ = 0;
}

int CNvItemList::AppendList(const CNvItemList& other)
{
    const int before = GetCount();
    if (&other == this) {
        // Inserting a vector's own range into itself is not allowed, so the records are copied out
        // first.
        const std::vector<CNvArrayItem> copy = items_;
        items_.insert(items_.end(), copy.begin(), copy.end());
    } else {
        // Each appended record is a copy with a block of its own.
        items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    }
    // Returns the index of the first appended record, which equals the old count.
    return before;
}

CNvArrayItem* CNvItemList::ItemAt(int index)
{
    return index >= 0 && index < GetCount() ? &items_[static_cast<std::size_t>(index)] : nullptr;
}

const CNvArrayItem* CNvItemList::ItemAt(int index) const
{
    return index >= 0 && index < GetCount() ? &items_[static_cast<std::size_t>(index)] : nullptr;
}

int CNvItemList::IndexOfId(int id) const
{
    // The first record with the id wins; -1 when none has it.
    const auto found = std::find_if(items_.begin(), items_.end(),
        [id](const auto& item) { return item.GetId() == id; });
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

int CNvItemList::IndexOfName(const std::string& name) const
{
    // Names compare byte for byte, and the first match wins.
    const auto found = std::find_if(items_.begin(), items_.end(),
        [&name](const auto& item) { return item.NameView() == name; });
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void CNvItemList::SortById()
{
    // The selection that moves each remaining greatest id (the first of
    // equals) to the head leaves ids ascending and equals reversed: the same
    // order as a stable descending sort read backwards.
    std::stable_sort(items_.begin(), items_.end(),
        [](const CNvArrayItem& left, const CNvArrayItem& right) { return left.GetId() > right.GetId(); });
    // Example: ids A 2, B 1, C 2 sort stably to A, C, B and reverse to B, C, A.
    std::reverse(items_.begin(), items_.end());
}

std::vector<CNvArrayItem>& CNvItemList::CopyToArray(std::vector<CNvArrayItem>& array) const
{
    // The array's contents are replaced by copies, each with a block of its own.
    array = items_;
    return array;
}

int CNvItemList::AppendArray(const std::vector<CNvArrayItem>& array)
{
    items_.insert(items_.end(), array.begin(), array.end());
    // Returns the index of the last record, or -1 when the list is still empty.
    return GetCount() - 1;
}

} // namespace vemo::pimo
