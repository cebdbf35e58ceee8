/*
 * Reads a binary's .vemo.version section from disk without running it and answers questions about
 * the record. readVersionRecord checks the ELF identity, finds the section through the section
 * header table with findSection, cuts the bytes to the record's own stored size and checks them
 * with wellFormed. versionFixedWords and versionString check their record again before reading it.
 * Offsets and sizes read from the file are compared with the file size before use, and sizes over
 * kRecordLimit are refused.
 */
#include "platform/version_record.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <strings.h>

#include "platform/unique_fd.h"
#include "platform/version.h"

namespace vemo::platform {
namespace {

constexpr char kSection[] = ".vemo.version";
constexpr std::size_t kMagicSize = 8;
// Magic, the u32 total size and four fixed u32 words: 8 + 4 + 16 = 28 bytes.
constexpr std::size_t kHeaderSize = kMagicSize + 4 + 16;
// A record far beyond what the build makes is refused rather than read.
constexpr std::uint64_t kRecordLimit = 1 << 20;

bool readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        // pread leaves the file position alone and may return less than asked, so the loop goes on
        // until all is read; end of file or an error fails the whole read.
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::uint32_t word(const std::uint8_t* bytes)
{
    // Little-endian whatever the host's order: bytes 01 02 00 00 give 0x201.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
        | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The section's offset and size in a file of the given class.
template <class Ehdr, class Shdr>
std::optional<std::pair<std::uint64_t, std::uint64_t>> findSection(int fd, std::uint64_t fileSize)
{
    Ehdr header{};
    // e_shentsize must match the struct so the table reads as an array of Shdr, and e_shstrndx
    // must name an existing section.
    if (!readAt(fd, &header, sizeof header, 0) || header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0
        || header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    const std::uint64_t tableSize = std::uint64_t{header.e_shnum} * sizeof(Shdr);
    // Compared by subtraction so that offset plus size cannot overflow.
    if (header.e_shoff > fileSize || tableSize > fileSize - header.e_shoff) {
        return std::nullopt;
    }
    std::vector<Shdr> sections(header.e_shnum);
    if (!readAt(fd, sections.data(), tableSize, header.e_shoff)) {
        return std::nullopt;
    }
    const Shdr& names = sections[header.e_shstrndx];
    // The name table gets the same bounds checks, plus kRecordLimit, before it is allocated.
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > kRecordLimit) {
        return std::nullopt;
    }
    std::vector<char> nameBytes(names.sh_size);
    if (!readAt(fd, nameBytes.data(), nameBytes.size(), names.sh_offset)) {
        return std::nullopt;
    }
    for (const Shdr& section : sections) {
        // A name offset past the name table, or a section with no bytes in the file (SHT_NOBITS),
        // is skipped.
        if (section.sh_name >= nameBytes.size() || section.sh_type == SHT_NOBITS) {
            continue;
        }
        const std::size_t left = nameBytes.size() - section.sh_name;
        // The length check and the memcmp over the terminator accept only the exact name, not a
        // longer one that starts with it.
        if (::strnlen(&nameBytes[section.sh_name], left) == sizeof kSection - 1
            && std::memcmp(&nameBytes[section.sh_name], kSection, sizeof kSection) == 0 && section.sh_offset <= fileSize
            && section.sh_size <= fileSize - section.sh_offset) {
            // The first matching section wins.
            return std::make_pair(std::uint64_t{section.sh_offset}, std::uint64_t{section.sh_size});
        }
    }
    return std::nullopt;
}

// The string table: its key, then the pairs; nothing when it is malformed.
struct StringTable {
    std::string_view key;
    std::string_view pairs;
};

std::optional<StringTable> stringTable(const std::vector<std::uint8_t>& record)
{
    const char* begin = reinterpret_cast<const char*>(record.data());
    // The version text starts right after the fixed header.
    std::size_t at = kHeaderSize;
    const auto text = [&]() -> std::optional<std::string_view> {
        // Each text must end in a zero byte inside the record; at then moves past that byte.
        const void* end = std::memchr(begin + at, '\0', record.size() - at);
        if (end == nullptr) {
            return std::nullopt;
        }
        std::string_view value(begin + at, static_cast<const char*>(end) - (begin + at));
        at += value.size() + 1;
        return value;
    };
    if (!text()) { // the version text
        return std::nullopt;
    }
    const auto key = text();
    if (!key) {
        return std::nullopt;
    }
    // pairs runs to the record's end; versionString walks it.
    return StringTable{*key, std::string_view(begin + at, record.size() - at)};
}

bool wellFormed(const std::vector<std::uint8_t>& record)
{
    // The stored total size may not exceed the bytes held.
    if (record.size() < kHeaderSize || std::memcmp(record.data(), VEMO_VERSION_MAGIC, kMagicSize) != 0
        || word(record.data() + kMagicSize) > record.size()) {
        return false;
    }
    return stringTable(record).has_value();
}

} // namespace

std::optional<std::vector<std::uint8_t>> readVersionRecord(const std::filesystem::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    // The later reads pass their own offsets to pread, so moving the position to the end here does
    // not affect them.
    const off_t fileSize = ::lseek(fd.get(), 0, SEEK_END);
    unsigned char ident[EI_NIDENT] = {};
    // Only a non-empty little-endian ELF file goes on.
    if (fileSize <= 0 || !readAt(fd.get(), ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0
        || ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(fileSize);
    // The class byte picks the 64- or 32-bit layouts; any other class finds no section.
    const auto section = ident[EI_CLASS] == ELFCLASS64 ? findSection<Elf64_Ehdr, Elf64_Shdr>(fd.get(), size)
        : ident[EI_CLASS] == ELFCLASS32                ? findSection<Elf32_Ehdr, Elf32_Shdr>(fd.get(), size)
                                                       : std::nullopt;
    if (!section || section->second < kHeaderSize || section->second > kRecordLimit) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> record(section->second);
    if (!readAt(fd.get(), record.data(), record.size(), section->first)) {
        return std::nullopt;
    }
    // The section may hold padding after the record: keep the record's own size.
    const std::uint32_t recordSize = record.size() >= kMagicSize + 4 ? word(record.data() + kMagicSize) : 0;
    // Example: a 4096-byte section whose record says 300 keeps 300 bytes; a stored size under 28
    // or larger than the section is refused.
    if (recordSize < kHeaderSize || recordSize > record.size()) {
        return std::nullopt;
    }
    record.resize(recordSize);
    if (!wellFormed(record)) {
        return std::nullopt;
    }
    return record;
}

std::optional<VersionFixedWords> versionFixedWords(const std::vector<std::uint8_t>& record)
{
    if (!wellFormed(record)) {
        return std::nullopt;
    }
    VersionFixedWords words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The words follow magic and size, at offsets 12, 16, 20 and 24.
        words[i] = word(record.data() + kMagicSize + 4 + 4 * i);
    }
    return words;
}

std::optional<std::string_view> versionString(const std::vector<std::uint8_t>& record, std::string_view key)
{
    // A key reads as the prefix, the table key, a backslash and the name, such as
    // \StringFileInfo\040904b0\FileVersion.
    constexpr std::string_view kPrefix = "\\StringFileInfo\\";
    if (key.substr(0, kPrefix.size()) != kPrefix || !wellFormed(record)) {
        return std::nullopt;
    }
    key.remove_prefix(kPrefix.size());
    const auto slash = key.find('\\');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view tableKey = key.substr(0, slash);
    const std::string_view name = key.substr(slash + 1);
    // wellFormed has already checked that stringTable succeeds, so table holds a value.
    const auto table = stringTable(record);
    // The table key is compared without regard to case; names are compared exactly.
    if (tableKey.size() != table->key.size()
        || ::strncasecmp(tableKey.data(), table->key.data(), tableKey.size()) != 0) {
        return std::nullopt;
    }
    std::string_view rest = table->pairs;
    while (!rest.empty()) {
        const auto nameEnd = rest.find('\0');
        // An empty name closes the table, so the search ends there without a match.
        if (nameEnd == 0 || nameEnd == std::string_view::npos) {
            return std::nullopt; // the closing empty name, or a cut table
        }
        const auto valueEnd = rest.find('\0', nameEnd + 1);
        if (valueEnd == std::string_view::npos) {
            return std::nullopt;
        }
        // The view points into record, which must outlive it.
        if (rest.substr(0, nameEnd) == name) {
            return rest.substr(nameEnd + 1, valueEnd - nameEnd - 1);
        }
        rest.remove_prefix(valueEnd + 1);
    }
    return std::nullopt;
}

} // namespace vemo::platform
