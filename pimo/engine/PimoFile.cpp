/*
 * Encodes two NV item lists into one byte string and decodes them back. Every number is a
 * little-endian 32-bit word, and every data field is a block: a length word followed by that many
 * bytes. A plain item is its id word and one block. A named record is the marker word, its name as
 * a block and its data block, plus a second block taken from the next list entry unless the name
 * is an array name. Decode clears both lists first and again on any short or malformed input, so
 * callers get either every record or none.
 */
#include "pimo/engine/PimoFile.h"

#include <cstring>

namespace vemo::pimo::pmfile {

namespace {

// Example: 0x01020304 is appended as the bytes 04 03 02 01.
void putWord(std::string& out, std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
        static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
    out.append(bytes, 4);
}

void putBlock(std::string& out, const CNvArrayItem* record)
{
    // A null record, a record without data or one with a negative length is written as an empty
    // block: a single zero length word.
    const int length = record && record->GetData() ? std::max(record->GetLength(), 0) : 0;
    putWord(out, static_cast<std::uint32_t>(length));
    if (length > 0) {
        out.append(reinterpret_cast<const char*>(record->GetData()), static_cast<std::size_t>(length));
    }
}

// Reads from a bounded byte range; every read checks what is left.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool atEnd() const { return at_ == size_; }
    bool word(std::uint32_t& value)
    {
        if (size_ - at_ < 4) {
            return false;
        }
        const std::uint8_t* p = data_ + at_;
        value = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        at_ += 4;
        return true;
    }
    // A length and that many bytes; the length is checked before anything
    // is taken.
    bool block(const std::uint8_t*& bytes, std::uint32_t& length)
    {
        // The length must fit in the bytes left and in an int, because the item receives it as an
        // int.
        if (!word(length) || length > size_ - at_ || length > 0x7FFFFFFFu) {
            return false;
        }
        bytes = data_ + at_;
        at_ += length;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace

// Example: "ARRAY#3" and "ARRAY" are array names; "ARRAYS" and "MY#ARRAY" are not.
bool IsArrayName(const std::string& name)
{
    return name.substr(0, name.find('#')) == "ARRAY";
}

std::string Encode(const CNvItemList& items, const CNvItemList& named)
{
    std::string out;
    for (int i = 0; i < items.GetCount(); ++i) {
        const CNvArrayItem& item = *items.ItemAt(i);
        putWord(out, static_cast<std::uint32_t>(item.GetId()));
        putBlock(out, &item);
    }
    for (int i = 0; i < named.GetCount(); ++i) {
        const CNvArrayItem& record = *named.ItemAt(i);
        // The name length word followed by the name bytes has the same shape as a block, so Decode
        // reads the name with block().
        putWord(out, kNamedMarker);
        putWord(out, static_cast<std::uint32_t>(record.GetName().size()));
        out += record.GetName();
        putBlock(out, &record);
        // A non-array record takes the next entry as its second block and skips past it; when it
        // is the last entry, an empty block is written.
        if (!IsArrayName(record.GetName())) {
            putBlock(out, i + 1 < named.GetCount() ? named.ItemAt(i + 1) : nullptr);
            ++i;
        }
    }
    return out;
}

bool Decode(const std::uint8_t* data, std::size_t size, CNvItemList& items, CNvItemList& named)
{
    items.RemoveAll();
    named.RemoveAll();
    Reader reader(data, size);
    const auto fail = [&] {
        items.RemoveAll();
        named.RemoveAll();
        return false;
    };
    while (!reader.atEnd()) {
        std::uint32_t head = 0;
        const std::uint8_t* bytes = nullptr;
        std::uint32_t length = 0;
        if (!reader.word(head)) {
            return fail();
        }
        if (head != kNamedMarker) {
            if (!reader.block(bytes, length)) {
                return fail();
            }
            items.Add(CNvArrayItem(bytes, static_cast<int>(length), static_cast<int>(head)));
            continue;
        }
        const std::uint8_t* nameBytes = nullptr;
        std::uint32_t nameLength = 0;
        if (!reader.block(nameBytes, nameLength) || !reader.block(bytes, length)) {
            return fail();
        }
        const std::string name(reinterpret_cast<const char*>(nameBytes), nameLength);
        named.Add(CNvArrayItem(bytes, static_cast<int>(length), name));
        if (!IsArrayName(name)) {
            if (!reader.block(bytes, length)) {
                return fail();
            }
            // The second block becomes an unnamed record right after its named one, the same
            // pairing Encode reads from the list.
            named.Add(CNvArrayItem(bytes, static_cast<int>(length), std::string()));
        }
    }
    return true;
}

} // namespace vemo::pimo::pmfile
