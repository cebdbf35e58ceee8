#include "nvfile/PimoFile.h"
#include "protocol/byte_io.h"

#include <cstring>
#include <span>
#include <string_view>

namespace vemo::pimo::pmfile {

namespace {

void putWord(std::string& out, std::uint32_t value)
{
    std::uint8_t bytes[4];
    protocol::storeU32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void putBlock(std::string& out, const CNvArrayItem* record)
{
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
        value = protocol::loadU32(data_ + at_);
        at_ += 4;
        return true;
    }
    // A length and that many bytes; the length is checked before anything
    // is taken.
    bool block(const std::uint8_t*& bytes, std::uint32_t& length)
    {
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

bool IsArrayName(std::string_view name)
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
        putWord(out, kNamedMarker);
        putWord(out, static_cast<std::uint32_t>(record.NameView().size()));
        out += record.NameView();
        putBlock(out, &record);
        if (!IsArrayName(record.NameView())) {
            putBlock(out, i + 1 < named.GetCount() ? named.ItemAt(i + 1) : nullptr);
            ++i;
        }
    }
    return out;
}

namespace {

// Walks the records up to the end, handing each to `visit` (true for a
// named record, the id, the name and the data); false at the first record
// that is cut short or whose length runs past the end.
template <class Visit> bool walkRecords(const std::uint8_t* data, std::size_t size, Visit visit)
{
    Reader reader(data, size);
    while (!reader.atEnd()) {
        std::uint32_t head = 0;
        const std::uint8_t* bytes = nullptr;
        std::uint32_t length = 0;
        if (!reader.word(head)) {
            return false;
        }
        if (head != kNamedMarker) {
            if (!reader.block(bytes, length)) {
                return false;
            }
            visit(false, static_cast<int>(head), std::string_view(), std::span(bytes, length));
            continue;
        }
        const std::uint8_t* nameBytes = nullptr;
        std::uint32_t nameLength = 0;
        if (!reader.block(nameBytes, nameLength) || !reader.block(bytes, length)) {
            return false;
        }
        const std::string_view name(reinterpret_cast<const char*>(nameBytes), nameLength);
        visit(true, -1, name, std::span(bytes, length));
        if (!IsArrayName(name)) {
            if (!reader.block(bytes, length)) {
                return false;
            }
            visit(true, -1, std::string_view(), std::span(bytes, length));
        }
    }
    return true;
}

} // namespace

bool Decode(const std::uint8_t* data, std::size_t size, CNvItemList& items, CNvItemList& named)
{
    items.RemoveAll();
    named.RemoveAll();
    // The records are counted and checked first; a file that holds more
    // than any NV array keeps nothing, and one that passes goes into one
    // block per list.
    std::size_t counts[2] = {};
    std::size_t bytes[2] = {};
    const bool whole = walkRecords(data, size,
        [&](bool isNamed, int, std::string_view name, std::span<const std::uint8_t> block) {
            ++counts[isNamed];
            bytes[isNamed] += name.size() + block.size();
        });
    if (!whole || counts[0] + counts[1] > kMaxRecords) {
        return false;
    }
    items.Reserve(counts[0], bytes[0]);
    named.Reserve(counts[1], bytes[1]);
    walkRecords(data, size, [&](bool isNamed, int id, std::string_view name, std::span<const std::uint8_t> block) {
        (isNamed ? named : items).Place(id, name, block);
    });
    return true;
}

} // namespace vemo::pimo::pmfile
