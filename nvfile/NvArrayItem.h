// The engine's NV data in memory: a record (NV item id, name, owned byte
// block) with typed text access to fields inside the block, and an ordered
// list of records held by value. One owner thread at a time.
//
// A record is small (32 bytes) and keeps its name and data together in one
// block: its own, or a part of a block the list shares among many records
// (`CNvItemList::Reserve` and `Place`, for the file readers), so a file of
// many small records costs about its size and no heap block per record.
// Copies always get a block of their own; a change of length or name moves
// the record into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::pimo {

class CNvArrayItem {
public:
    // Field type codes of WriteField and ReadField.
    enum FieldType : int {
        kByte = 1,
        kWord = 2,
        kByteAlso = 3,
        kSignedWord = 4,
        kLong = 5,
        kLongAlso = 6,
        kUtf16Text = 80,
        kUtf8Text = 81,
        kText = 256,
        kTextFF = 257,
        kFlag = 336,
    };

    CNvArrayItem() = default;
    CNvArrayItem(const std::uint8_t* data, int length, int id);
    CNvArrayItem(const std::uint8_t* data, int length, const std::string& name);
    CNvArrayItem(const CNvArrayItem& other);
    CNvArrayItem& operator=(const CNvArrayItem& other);
    CNvArrayItem(CNvArrayItem&& other) noexcept;
    CNvArrayItem& operator=(CNvArrayItem&& other) noexcept;
    ~CNvArrayItem() = default;

    int GetLength() const { return length_; }
    int GetId() const { return id_; }
    std::string GetName() const { return std::string(NameView()); }
    std::string_view NameView() const;
    // Null in an empty record.
    const std::uint8_t* GetData() const;
    std::uint8_t* GetData();

    void SetId(int id) { id_ = id; }
    // The id from a decimal text (leading blanks, sign, digits).
    void SetIdFromText(const std::string& text);
    void SetName(const std::string& name);
    // A negative length empties the record.
    void SetData(const std::uint8_t* data, int length);
    void Resize(int length);

    // A field that does not lie wholly inside the block, a record without a
    // block and an unknown code: the write changes nothing and the read
    // gives an empty text.
    void WriteField(int offset, int size, int type, const std::string& text);
    std::string ReadField(int offset, int size, int type) const;

private:
    friend class CNvItemList;

    int fieldWidth(int size, int type) const;
    bool hasData() const { return length_ >= 0; }
    // A block of its own holding `name` and `length` bytes of `data` (zeros
    // where `data` is null or shorter: `kept` bytes are copied).
    void rebuild(std::string_view name, const std::uint8_t* data, std::size_t kept, int length);

    // The name's bytes, then the data's, from `offset_` in `block_`.
    std::shared_ptr<std::uint8_t[]> block_;
    std::uint32_t offset_ = 0;
    std::uint32_t nameLength_ = 0;
    std::int32_t length_ = -1;
    std::int32_t id_ = -1;
};

// The decimal value of a text as atoi reads it: blanks, sign, digits up to
// the first other character; no digits give 0.
std::int32_t decimalValue(const std::string& text);

class CNvItemList {
public:
    int Add(const CNvArrayItem& item);
    // For a reader that knows what it will keep: room for `records` more
    // records whose names and data take `bytes` bytes, in one shared block.
    void Reserve(std::size_t records, std::size_t bytes);
    // Appends a record (id, name, a copy of `data`) placed in the reserved
    // block (in a block of its own when the reserved one is full); returns
    // its index.
    int Place(int id, std::string_view name, std::span<const std::uint8_t> data);
    int AppendList(const CNvItemList& other);
    // Null for an index outside 0 to count - 1.
    CNvArrayItem* ItemAt(int index);
    const CNvArrayItem* ItemAt(int index) const;
    int IndexOfId(int id) const;
    int IndexOfName(const std::string& name) const;
    CNvArrayItem* ItemById(int id) { return ItemAt(IndexOfId(id)); }
    CNvArrayItem* ItemByName(const std::string& name) { return ItemAt(IndexOfName(name)); }
    bool ContainsId(int id) const { return IndexOfId(id) != -1; }
    bool ContainsName(const std::string& name) const { return IndexOfName(name) != -1; }
    // Ascending ids; records with equal ids end in reverse order.
    void SortById();
    std::vector<CNvArrayItem>& CopyToArray(std::vector<CNvArrayItem>& array) const;
    int AppendArray(const std::vector<CNvArrayItem>& array);
    int GetCount() const { return static_cast<int>(items_.size()); }
    void RemoveAll();

private:
    std::vector<CNvArrayItem> items_;
    std::shared_ptr<std::uint8_t[]> shared_;
    std::size_t sharedSize_ = 0;
    std::size_t sharedUsed_ = 0;
};

} // namespace vemo::pimo
