/*
 * Keeps the simulated phone's flash contents: a linear flash buffer that grows on demand and is
 * bounded by the layout's total sector size, hash partitions capped per partition and across all
 * partitions, boot-loader RAM held sparsely in 4 KiB pages, and a partition table. Unwritten
 * linear flash and partition gaps read 0xFF, while unwritten RAM reads 0. save writes linear flash
 * up to its extent, the table, and each held partition as separate files in one folder. load reads
 * those files into a fresh store and replaces this one only when every file was read.
 * FlashState::persist calls save whenever a folder is set.
 */
#include "sim/flash_state.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <numeric>

#include <fcntl.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/replacing_file.h"

namespace vemo::sim {

using platform::Status;
using platform::systemError;

// Sums the sectors in 64 bits and clamps to the 32-bit maximum, so a very long sector list cannot
// wrap. For the default 64 sectors of 0x20000 this gives 0x800000.
std::uint32_t FlashLayout::size() const
{
    const std::uint64_t total = std::accumulate(sectors.begin(), sectors.end(), std::uint64_t{0});
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

std::optional<OpenTarget> openTarget(std::uint8_t mode)
{
    // Modes without header data (1, 2, 3, 7, 9) keep the image; modes with
    // it (4, 5, 6, 10) keep the header and the image apart.
    switch (mode) {
    case 7: return OpenTarget{-1, 0}; // OTP boot loader
    case 1: return OpenTarget{-1, 1}; // PBL
    case 2: return OpenTarget{-1, 2}; // ZRSBL header
    case 3: return OpenTarget{-1, 3}; // ZRSBL
    case 4: return OpenTarget{4, 5}; // OEMSBL header and OEMSBL
    case 5: return OpenTarget{6, 7}; // modem
    case 6: return OpenTarget{8, 9}; // apps
    case 10: return OpenTarget{10, 11}; // apps boot loader
    case 9: return OpenTarget{-1, 12}; // file-system image
    // Modes 0 and 8, and modes above 10, have no target.
    default: return std::nullopt;
    }
}

FlashStore::FlashStore(FlashLayout layout)
    : layout_(std::move(layout))
{
}

// Shrinking the layout cuts linear bytes past the new end and pulls the extent back with them.
// Growing it leaves the buffer alone, and the next write that needs the room extends it.
// Partitions and RAM are untouched.
void FlashStore::setLayout(FlashLayout layout)
{
    layout_ = std::move(layout);
    if (linear_.size() > layout_.size()) {
        linear_.resize(layout_.size());
        linearExtent_ = std::min(linearExtent_, layout_.size());
    }
}

bool FlashStore::writeLinear(std::uint32_t address, ByteView data)
{
    // The end is computed in 64 bits, so an address near 4 GiB plus a long write cannot wrap past
    // the size check.
    const std::uint64_t end = std::uint64_t{address} + data.size();
    if (end > layout_.size()) {
        return false;
    }
    if (linear_.size() < end) {
        // Grows in 1 MiB steps up to the flash's size.
        linear_.resize(std::min<std::uint64_t>(layout_.size(), (end + 0xFFFFF) & ~std::uint64_t{0xFFFFF}), 0xFF);
    }
    std::copy(data.begin(), data.end(), linear_.begin() + address);
    // The end fits in 32 bits because it is at most the layout size. The extent is the highest end
    // ever written, so a lone 16-byte write at 0x1000 makes it 0x1010.
    linearExtent_ = std::max(linearExtent_, static_cast<std::uint32_t>(end));
    return true;
}

std::optional<Bytes> FlashStore::readLinear(std::uint32_t address, std::size_t length) const
{
    // A read past the end of the flash fails. A read beyond the allocated buffer but inside the
    // flash returns 0xFF for the bytes not held. For example, with a 1 MiB buffer, 16 bytes at
    // 0xFFFF8 give 8 stored bytes and then 8 bytes of 0xFF.
    if (std::uint64_t{address} + length > layout_.size()) {
        return std::nullopt;
    }
    Bytes bytes(length, 0xFF);
    if (address < linear_.size()) {
        const std::size_t n = std::min(length, linear_.size() - address);
        std::copy_n(linear_.begin() + address, n, bytes.begin());
    }
    return bytes;
}

// The layout, the RAM and goAddress remain.
void FlashStore::eraseAll()
{
    linear_.clear();
    linearExtent_ = 0;
    partitions_.clear();
    table_.clear();
}

void FlashStore::setPartition(int number, ByteView data)
{
    // Replaces the whole partition, keeping at most the first kPartitionLimit bytes of the data.
    partitions_[number].assign(data.begin(),
        data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kPartitionLimit)));
}

bool FlashStore::writePartition(int number, std::uint32_t offset, ByteView data)
{
    const std::uint64_t end = std::uint64_t{offset} + data.size();
    if (end > kPartitionLimit) {
        return false;
    }
    const auto held = partitions_.find(number);
    const std::size_t size = held == partitions_.end() ? 0 : held->second.size();
    // The total is only checked when the partition grows, and this partition's current size is
    // swapped for its new end. With 250 MiB held in all and 10 MiB in this partition, a write
    // ending at 20 MiB gives 260 MiB, which is over the 256 MiB limit, so the write fails.
    if (end > size) {
        std::size_t total = 0;
        for (const auto& [other, bytes] : partitions_) {
            total += bytes.size();
        }
        if (total - size + end > kPartitionTotalLimit) {
            return false;
        }
    }
    Bytes& bytes = partitions_[number];
    if (bytes.size() < end) {
        bytes.resize(end, 0xFF);
    }
    std::copy(data.begin(), data.end(), bytes.begin() + offset);
    return true;
}

// The pointer refers to the stored bytes. eraseAll and load replace the map, and the pointer does
// not outlive them.
const Bytes* FlashStore::partition(int number) const
{
    const auto it = partitions_.find(number);
    return it == partitions_.end() ? nullptr : &it->second;
}

Sha1Digest FlashStore::paddedHash(ByteView bytes) const
{
    Sha1 hash;
    hash.update(bytes);
    // A page size of 0 counts as 1, so nothing is padded. With 2048-byte pages, 5000 bytes leave a
    // rest of 904, so 1144 bytes of 0xFF are hashed after them, 6144 in all.
    const std::size_t page = layout_.pageSize == 0 ? 1 : layout_.pageSize;
    if (const std::size_t rest = bytes.size() % page; rest != 0) {
        hash.fill(0xFF, page - rest);
    }
    return hash.finish();
}

// Copies page by page, and a new page starts zeroed. For example, 4 bytes at 0x0FFE put 2 bytes at
// the end of page 0 and 2 at the start of page 1. A failure caused by the 4 GiB edge or the page
// limit (16 MiB, or 4096 pages) returns false after the earlier pages of the same write are
// already stored.
bool FlashStore::writeRam(std::uint32_t address, ByteView data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const std::uint64_t at = std::uint64_t{address} + done;
        if (at > 0xFFFFFFFFu) {
            return false;
        }
        const auto page = static_cast<std::uint32_t>(at / kRamPage);
        const std::size_t offset = at % kRamPage;
        auto it = ram_.find(page);
        if (it == ram_.end()) {
            if ((ram_.size() + 1) * kRamPage > kRamLimit) {
                return false;
            }
            it = ram_.emplace(page, std::vector<std::uint8_t>(kRamPage, 0)).first;
        }
        const std::size_t n = std::min(kRamPage - offset, data.size() - done);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n,
            it->second.begin() + static_cast<std::ptrdiff_t>(offset));
        done += n;
    }
    return true;
}

Bytes FlashStore::readRam(std::uint32_t address, std::size_t length) const
{
    // Looks up each byte's page separately. Bytes in pages never written stay 0.
    Bytes bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t at = std::uint64_t{address} + i;
        const auto it = ram_.find(static_cast<std::uint32_t>(at / kRamPage));
        if (it != ram_.end()) {
            bytes[i] = it->second[at % kRamPage];
        }
    }
    return bytes;
}

namespace {

Status writeWhole(const std::filesystem::path& path, ByteView bytes)
{
    return platform::replaceFileContents(path, bytes.data(), bytes.size(), 0600);
}

// Reads in 64 KiB chunks and gives nullopt when the file cannot be opened or holds more than
// `limit` bytes. A file of exactly `limit` bytes is accepted. The final short read fails the
// stream, but its gcount still gets appended.
std::optional<Bytes> readWhole(const std::filesystem::path& path, std::size_t limit)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    Bytes bytes;
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
        if (bytes.size() > limit) {
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace

Status FlashStore::save(const std::filesystem::path& folder) const
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return systemError(error.value(), "creating " + folder.string());
    }
    // Only bytes up to the extent are stored, so an unwritten tail of the flash costs no file
    // space.
    if (auto status = writeWhole(folder / "linear.bin",
            ByteView(linear_.data(), std::min<std::size_t>(linearExtent_, linear_.size())));
        !status) {
        return status;
    }
    if (auto status = writeWhole(folder / "partition-table.bin", table_); !status) {
        return status;
    }
    // Partitions no longer held leave no file behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("partition-") && name != "partition-table.bin") {
            std::filesystem::remove(entry.path(), error);
        }
    }
    for (const auto& [number, bytes] : partitions_) {
        if (auto status = writeWhole(folder / ("partition-" + std::to_string(number) + ".bin"), bytes); !status) {
            return status;
        }
    }
    return {};
}

Status FlashStore::load(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return systemError(ENOTDIR, "reading the flash folder " + folder.string());
    }
    // Loading into a copy keeps this store unchanged when any file fails. The copy has no RAM and
    // no goAddress, so a successful load clears both.
    FlashStore loaded(layout_);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".bin") || !entry.is_regular_file(error)) {
            continue;
        }
        const std::string stem = name.substr(0, name.size() - 4);
        // Linear flash is capped at the layout size, so the writeLinear below cannot fail. The
        // table and partitions are capped at kPartitionLimit.
        auto bytes = readWhole(entry.path(), name == "linear.bin" ? layout_.size() : kPartitionLimit);
        if (!bytes) {
            return systemError(EINVAL, "reading " + entry.path().string() + " (unreadable or too large)");
        }
        if (stem == "linear") {
            loaded.writeLinear(0, *bytes);
        } else if (stem == "partition-table") {
            loaded.table_ = std::move(*bytes);
        } else if (stem.starts_with("partition-")) {
            // The digits after the 10-character "partition-" prefix are parsed within the bounds 0
            // and 255.
            const auto number = parseInteger(stem.substr(10), 0, 255);
            if (!number) {
                return systemError(EINVAL, "reading " + entry.path().string() + " (no partition number)");
            }
            loaded.partitions_[static_cast<int>(*number)] = std::move(*bytes);
        }
    }
    // An error from iterating the folder is reported only after the loop, and the store is still
    // left unchanged.
    if (error) {
        return systemError(error.value(), "reading the flash folder " + folder.string());
    }
    *this = std::move(loaded);
    return {};
}

void FlashState::persist() const
{
    if (folder.empty()) {
        return;
    }
    if (const auto status = store.save(folder); !status) {
        VEMO_LOG_ERROR("phonesim: keeping the flash in %s failed: %s", folder.c_str(),
            status.error().message().c_str());
    }
}

} // namespace vemo::sim
