// The engine's NV data in memory: a record (NV item id, name, owned byte
// block) with typed text access to fields inside the block, and an ordered
// list of records held by value. One owner thread at a time.
#pragma once

#include <cstdint>
#include <string>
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

    int GetLength() const { return length_; }
    int GetId() const { return id_; }
    const std::string& GetName() const { return name_; }
    // Null in an empty record.
    const std::uint8_t* GetData() const { return hasData_ ? data_.data() : nullptr; }
    std::uint8_t* GetData() { return hasData_ ? data_.data() : nullptr; }

    void SetId(int id) { id_ = id; }
    // The id from a decimal text (leading blanks, sign, digits).
    void SetIdFromText(const std::string& text);
    void SetName(const std::string& name) { name_ = name; }
    // A negative length empties the record.
    void SetData(const std::uint8_t* data, int length);
    void Resize(int length);

    // A field that does not lie wholly inside the block, a record without a
    // block and an unknown code: the write changes nothing and the read
    // gives an empty text.
    void WriteField(int offset, int size, int type, const std::string& text);
    std::string ReadField(int offset, int size, int type) const;

private:
    int fieldWidth(int size, int type) const;

    int length_ = -1;
    int id_ = -1;
    std::string name_;
    bool hasData_ = false;
    std::vector<std::uint8_t> data_;
};

// The decimal value of a text as atoi reads it: blanks, sign, digits up to
// the first other character; no digits give 0.
std::int32_t decimalValue(const std::string& text);

class CNvItemList {
public:
    int Add(const CNvArrayItem& item);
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
    void RemoveAll() { items_.clear(); }

private:
    std::vector<CNvArrayItem> items_;
};

} // namespace vemo::pimo
