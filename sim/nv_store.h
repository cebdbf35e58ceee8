// The simulated phone's NV items: plain items of 128 data bytes, indexed
// items whose elements hold 127 bytes after their index byte, read-only
// items, items that exist but were never written (inactive) and items the
// phone does not have. Loaded from and saved to a readable text file (see
// sim/README.md, "NV store file"); saving writes a new file and
// renames it over the old one. Owned by the phone engine; one thread at a
// time (the engine's lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "sim/bytes.h"

namespace vemo::sim {

// NV status values of the diagnostic protocol, as the phone answers them.
enum NvStatus : std::uint16_t {
    kNvDone = 0,
    kNvFull = 3,
    kNvNotActive = 5,
    kNvBadParameter = 6,
    kNvReadOnly = 7,
    kNvBadTarget = 8,
};

inline constexpr std::size_t kNvDataSize = 128;
inline constexpr std::size_t kNvElementSize = kNvDataSize - 1;
using NvRecord = std::array<std::uint8_t, kNvDataSize>;

// "71" or "10[2]": an item and, for an element of an indexed item, its index.
struct NvItemName {
    std::uint16_t item = 0;
    std::optional<std::uint8_t> index;
};
std::optional<NvItemName> parseNvItemName(std::string_view text);

class NvStore {
public:
    // An empty store: every item reads as inactive.
    NvStore() = default;
    // The store a phone starts with when no file is given: the ESN (item 0,
    // read-only) and a few plain and indexed items.
    static NvStore defaults(std::uint32_t esn = kDefaultEsn);
    static platform::Result<NvStore> parse(std::string_view text, std::string_view source = "NV store");
    static platform::Result<NvStore> load(const std::filesystem::path& path);

    std::string format() const;
    // Writes the store to a new file beside `path` and renames it over it.
    platform::Status save(const std::filesystem::path& path) const;

    // Reads a plain item into `out` (zero-filled first); the NV status.
    std::uint16_t read(std::uint16_t item, NvRecord& out) const;
    // Reads an element of an indexed item: out[0] is the index, then its data.
    std::uint16_t readElement(std::uint16_t item, std::uint8_t index, NvRecord& out) const;
    // Writes a plain item (up to 128 bytes, zero-filled) or, for an indexed
    // item, the element named by data[0] with the bytes after it.
    std::uint16_t write(std::uint16_t item, ByteView data);
    // Writes element `index` of an item as an indexed item (up to 127
    // bytes, zero-filled); an item not yet written becomes indexed, a plain
    // item holding data refuses (bad parameter).
    std::uint16_t writeElement(std::uint16_t item, std::uint8_t index, ByteView data);

    bool isIndexed(std::uint16_t item) const;

    // Definitions, for the file reader, tests and the control channel.
    void setItem(std::uint16_t item, ByteView data, bool readOnly = false);
    void setElement(std::uint16_t item, std::uint8_t index, ByteView data, bool readOnly = false);
    void setInactive(std::uint16_t item, bool readOnly = false);
    void setIndexed(std::uint16_t item, bool readOnly = false);
    void setUnsupported(std::uint16_t item);

    // Whether a write changed the store since it was loaded or saved.
    bool changed() const { return changed_; }
    void markSaved() { changed_ = false; }

    static constexpr std::uint32_t kDefaultEsn = 0x8F0A1B2C;
    // Most records (plain items and elements) a store keeps; writes beyond
    // answer "full" rather than letting a client grow the phone without end.
    static constexpr std::size_t kMaxRecords = 100000;

private:
    enum class Kind { Plain, Indexed, Unsupported };
    struct Entry {
        Kind kind = Kind::Plain;
        bool readOnly = false;
        std::optional<NvRecord> value; // plain items; none = inactive
        std::map<std::uint8_t, NvRecord> elements; // indexed items: data bytes after the index
    };

    Entry& entry(std::uint16_t item, Kind kind);
    // The entry of an item read as `kind`, or the status that refuses it.
    const Entry* find(std::uint16_t item, Kind kind, std::uint16_t& status) const;

    std::map<std::uint16_t, Entry> entries_;
    std::size_t records_ = 0;
    bool changed_ = false;
};

} // namespace vemo::sim
