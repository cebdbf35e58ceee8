/*
 * Builds a test folder of phone images: nine files of seeded pseudo-random bytes whose sizes add
 * up to a requested total, an optional Intel HEX programmer, and an optional symlink to a program.
 * The kImages table drives every step with each slot's file name, mask bit, upload index, phone
 * partition and default size; stationImage indexes it by the slot's enum value, so its rows must
 * stay in enum order. make fills sizes_ before writing any file, and the other members only read
 * folder_ and sizes_. Python hashlib, the simulated flash and a flash report each produce the same
 * "table"/"partition" digest lines, so their results can be compared as plain strings.
 */
#include "tests/support/station_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "sim/sha1.h"

namespace vemo::test {

namespace {

namespace fs = std::filesystem;

// clang-format off
constexpr std::array<StationImage, kStationSlotCount> kImages = {{
    {StationSlot::partitionTable, "partition.mbn", 1, 0, -1, 512},
    {StationSlot::otpBootLoader, "obl.mbn", 1024, 1, 0, 8192},
    {StationSlot::primaryBootLoader, "pbl.mbn", 2, 2, 1, 32768},
    {StationSlot::secondaryBootLoader, "zrsbl.mbn", 4, 3, 3, 196608},
    {StationSlot::secondaryBootLoaderHeader, "zrsblhd_cfgdata.mbn", 8, 4, 2, 80},
    {StationSlot::oemSecondaryBootLoader, "oemsbl.mbn", 16, 5, 5, 393216},
    {StationSlot::oemSecondaryBootLoaderHeader, "oemsblhd.mbn", 32, 6, 4, 80},
    {StationSlot::modem, "rulo.mbn", 64, 7, 7, 0},
    {StationSlot::modemHeader, "rulohd.mbn", 128, 8, 6, 80},
}};
// clang-format on

constexpr const char* kProgrammerName = "armprg.hex"; // the agent's custom programmer
// Gives 188 data records of 16 bytes, the last holding 8.
constexpr std::size_t kProgrammerSize = 3000;
// The modem marker is written at this byte offset, inside the first 64 KiB block that writeImage
// fills.
constexpr std::size_t kMarkerOffset = 4096;

// The bytes of one image: a xorshift stream from the seed and the slot,
// so every image differs and a run can be repeated.
class ImageBytes {
public:
    // The starting state depends on both the seed and the slot; programmerBytes passes
    // kStationSlotCount as the slot, one past the last image.
    ImageBytes(unsigned seed, std::size_t slot)
        : state_(0x9E3779B97F4A7C15ull * (seed + 1) ^ (slot + 1) * 0xD1B54A32D192ED03ull)
    {
    }
    void fill(char* out, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            // The cast keeps bits 32 to 39 of the state as the output byte.
            out[i] = static_cast<char>(state_ >> 32);
        }
    }

private:
    std::uint64_t state_;
};

// The default sizes are those of an 8 MiB folder; a smaller or larger one
// scales them, headers (80 bytes) and anything smaller than one kept at 80.
std::uint64_t scaledSize(const StationImage& image, std::uint64_t totalBytes)
{
    constexpr std::uint64_t kHeader = 80;
    // For example, the oemsbl image (393216 bytes) in a 4 MiB folder becomes 393216 * 4194304 /
    // 8388608 = 196608 bytes; the 512-byte table in a 64 KiB folder scales to 4 and is raised to
    // 80.
    const std::uint64_t scaled = image.defaultSize * totalBytes / (8u << 20);
    return image.defaultSize <= kHeader ? image.defaultSize : std::max(kHeader, scaled);
}

[[noreturn]] void fail(const std::string& what, const fs::path& path)
{
    throw std::runtime_error("station folder: cannot " + what + " " + path.string());
}

void writeImage(const fs::path& path, std::uint64_t size, ImageBytes bytes, const std::string& marker)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(64 * 1024);
    // The loop also stops once the stream goes bad, and the flush check below then reports the
    // failure.
    for (std::uint64_t done = 0; done < size && out;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        bytes.fill(block.data(), count);
        // The marker with its terminating zero, where it fits whole.
        if (!marker.empty() && done <= kMarkerOffset && kMarkerOffset + marker.size() + 1 <= done + count) {
            const std::size_t at = kMarkerOffset - static_cast<std::size_t>(done);
            std::copy(marker.begin(), marker.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
            block[at + marker.size()] = '\0';
        }
        out.write(block.data(), static_cast<std::streamsize>(count));
        done += count;
    }
    if (!out.flush()) {
        fail("write", path);
    }
}

// One Intel HEX record: count, offset, type, data, checksum.
std::string hexRecord(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t count)
{
    char text[16];
    std::string line = ":";
    // The checksum covers the count byte, both offset bytes, the type and every data byte.
    unsigned sum = static_cast<unsigned>(count) + (offset >> 8) + (offset & 0xFF) + type;
    std::snprintf(text, sizeof text, "%02X%04X%02X", static_cast<unsigned>(count), offset, type);
    line += text;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X", data[i]);
        line += text;
        sum += data[i];
    }
    // Two's complement of the low byte of the sum: the record 04 with data 0000 sums to 2 + 4 = 6
    // and gets FA; the end record gets FF.
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// The programmer as the phones' HEX files hold one: the extended linear
// address 0 first, the address of the load, 16-byte data records, the
// start address and the end.
void writeProgrammer(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = StationFolder::programmerBytes();
    const std::uint32_t address = StationFolder::kProgrammerAddress;
    const std::uint8_t zero[2] = {0, 0};
    const std::uint8_t upper[2] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)};
    const std::uint8_t start[4] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    // The first type-04 record sets the upper address to 0. The second sets it to the top 16 bits
    // of the load address, so the data records below carry only the low 16 bits.
    std::string text = hexRecord(0x04, 0, zero, 2) + hexRecord(0x04, 0, upper, 2);
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        text += hexRecord(0x00, static_cast<std::uint16_t>((address & 0xFFFF) + at), bytes.data() + at,
            std::min<std::size_t>(16, bytes.size() - at));
    }
    // Type 05 gives the 32-bit start address and type 01 ends the file.
    text += hexRecord(0x05, 0, start, 4) + hexRecord(0x01, 0, nullptr, 0);
    std::ofstream out(path, std::ios::trunc);
    if (!(out << text) || !out.flush()) {
        fail("write", path);
    }
}

std::string quoted(const fs::path& path)
{
    std::string text = "'";
    for (const char c : path.string()) {
        // Wraps the path in single quotes for the shell; each quote inside it closes the quoting,
        // adds an escaped quote and reopens, so a'b becomes 'a'\''b'.
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

// What a phone partition or the table holds, as digest lines.
template <typename Lookup> std::string digestLines(std::uint32_t mask, Lookup&& lookup)
{
    // The table always comes first, looked up as -1, and partitions follow in kImages order. That
    // order matches the hashlib script's output, so the strings can be compared directly.
    std::string lines = "table " + lookup(-1) + "\n";
    for (const StationImage& image : StationFolder::sentBy(mask)) {
        lines += "partition " + std::to_string(image.phonePartition) + " " + lookup(image.phonePartition) + "\n";
    }
    return lines;
}

} // namespace

const std::array<StationImage, kStationSlotCount>& stationImages()
{
    return kImages;
}

const StationImage& stationImage(StationSlot slot)
{
    return kImages[static_cast<std::size_t>(slot)];
}

StationFolder StationFolder::make(const fs::path& folder, const StationFolderOptions& options)
{
    StationFolder made;
    made.folder_ = folder;
    std::uint64_t others = 0;
    for (const StationImage& image : kImages) {
        const auto given = options.sizes.find(image.slot);
        // An explicit size from options overrides the scaled default for that slot; this also
        // applies to the modem, but only until the modem's size is replaced below.
        const std::uint64_t size = given != options.sizes.end() ? given->second : scaledSize(image, options.totalBytes);
        made.sizes_[static_cast<std::size_t>(image.slot)] = size;
        others += image.slot == StationSlot::modem ? 0 : size;
    }
    // At the default 8 MiB the non-modem images take 631536 bytes, which leaves 8388608 - 631536 =
    // 7757072 for the modem.
    if (others >= options.totalBytes) {
        throw std::runtime_error("station folder: the images other than the modem's take " + std::to_string(others)
            + " of " + std::to_string(options.totalBytes) + " bytes");
    }
    made.sizes_[static_cast<std::size_t>(StationSlot::modem)] = options.totalBytes - others;

    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        fail("make", folder);
    }
    for (const StationImage& image : kImages) {
        const bool modem = image.slot == StationSlot::modem;
        writeImage(folder / image.fileName, made.size(image.slot),
            ImageBytes(options.seed, static_cast<std::size_t>(image.slot)), modem ? options.modemMarker : "");
    }
    if (options.programmer) {
        writeProgrammer(made.programmer());
    }
    if (!options.program.empty()) {
        made.programLink_ = folder / options.program.filename();
        // Any old link or file of the same name is removed first, because create_symlink fails
        // when the target name exists; an error from the removal is overwritten by the next call.
        fs::remove(made.programLink_, error);
        fs::create_symlink(fs::absolute(options.program), made.programLink_, error);
        if (error) {
            fail("link the program into", folder);
        }
    }
    return made;
}

fs::path StationFolder::image(StationSlot slot) const
{
    return folder_ / stationImage(slot).fileName;
}

std::uint64_t StationFolder::totalBytes() const
{
    std::uint64_t total = 0;
    for (const std::uint64_t size : sizes_) {
        total += size;
    }
    return total;
}

fs::path StationFolder::programmer() const
{
    return folder_ / kProgrammerName;
}

std::vector<std::uint8_t> StationFolder::programmerBytes()
{
    std::vector<char> bytes(kProgrammerSize);
    // Uses seed 0 whatever the options say, so the programmer bytes are the same for every folder.
    ImageBytes(0, kStationSlotCount).fill(bytes.data(), bytes.size());
    return {bytes.begin(), bytes.end()};
}

std::array<std::string, kUploadNames> StationFolder::uploadNames() const
{
    std::array<std::string, kUploadNames> names;
    for (const StationImage& slot : kImages) {
        // Each image goes to the slot given by its upload index; the table's indices 0 to 8 fill
        // every entry.
        names[slot.uploadIndex] = image(slot.slot).string();
    }
    return names;
}

std::vector<StationImage> StationFolder::sentBy(std::uint32_t mask)
{
    std::vector<StationImage> sent;
    for (const StationImage& image : kImages) {
        // The partition table has no phone partition (-1), so it is never listed here even though
        // its mask bit is set.
        if ((mask & image.maskBit) != 0 && image.phonePartition >= 0) {
            sent.push_back(image);
        }
    }
    return sent;
}

std::string StationFolder::hashlibDigests(std::uint32_t mask, std::string& why) const
{
    // The script hashes the table as it is. It pads each partition file with 0xff bytes to a whole
    // number of phone pages before hashing, like the simulated flash's padded hash. Its arguments
    // are the page size, the table path, then one partition number and path pair for each sent
    // image.
    std::string command = testPython()
        + " -c \"import hashlib,sys\n"
          "page=int(sys.argv[1])\n"
          "print('table '+hashlib.sha1(open(sys.argv[2],'rb').read()).hexdigest())\n"
          "for n,f in zip(sys.argv[3::2],sys.argv[4::2]):\n"
          " d=open(f,'rb').read(); d+=b'\\xff'*((-len(d))%page)\n"
          " print('partition '+n+' '+hashlib.sha1(d).hexdigest())\" "
        + std::to_string(kPhonePageSize) + " " + quoted(image(StationSlot::partitionTable));
    for (const StationImage& sent : sentBy(mask)) {
        command += " " + std::to_string(sent.phonePartition) + " " + quoted(this->image(sent.slot));
    }
    // stderr is merged into the output so that a failure's message ends up in `why`.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        why = "cannot start " + testPython();
        return {};
    }
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    // A nonzero status covers both a failed script and a shell that could not run Python; the
    // empty return plus `why` signals the failure.
    if (::pclose(pipe) != 0) {
        why = testPython() + " with hashlib failed: " + output;
        return {};
    }
    return output;
}

std::string StationFolder::phoneDigests(const sim::FlashStore& flash, std::uint32_t mask)
{
    return digestLines(mask, [&](int partition) -> std::string {
        if (partition < 0) {
            // The table is hashed without padding, like the table line of the hashlib script.
            return sim::hexDigest(sim::sha1(flash.partitionTable()));
        }
        const sim::Bytes* bytes = flash.partition(partition);
        // A missing or empty partition reads "none", matching a report line with size 0.
        return bytes == nullptr || bytes->empty() ? "none" : sim::hexDigest(flash.paddedHash(*bytes));
    });
}

std::string StationFolder::digestsFromFlashReport(const std::string& report, std::uint32_t mask)
{
    // "table size=N sha1=H padded-sha1=P" and "partition N size=... padded-sha1=P".
    std::map<int, std::string> held;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const bool table = line.starts_with("table ");
        if (!table && !line.starts_with("partition ")) {
            continue;
        }
        const std::string field = table ? " sha1=" : " padded-sha1=";
        const auto at = line.find(field);
        // Partition lines that report size 0 are skipped, so they end up as "none" like an absent
        // partition.
        const auto size = line.find(" size=0 ");
        if (at == std::string::npos || (!table && size != std::string::npos)) {
            continue;
        }
        // Ten is the length of "partition ", so atoi reads the partition number that follows it.
        const int number = table ? -1 : std::atoi(line.c_str() + 10);
        // Keeps the 40 hex digits of a SHA-1; a later line for the same number replaces an earlier
        // one.
        held[number] = line.substr(at + field.size(), 40);
    }
    return digestLines(mask, [&](int partition) {
        const auto found = held.find(partition);
        return found == held.end() ? std::string("none") : found->second;
    });
}

std::string testPython()
{
    const char* configured = std::getenv("VEMO_TEST_PYTHON");
    // An empty VEMO_TEST_PYTHON counts as unset and falls back to the system python3.
    return configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
}

} // namespace vemo::test
