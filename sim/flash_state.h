// What the simulated phone keeps for flashing: the RAM its Kelb boot loader
// writes a programmer into, the linear flash the streaming programmer reads
// and writes, the images of a multi-image set by hash partition, the
// partition table, and the knobs that make either loader misbehave on
// purpose. Part of the phone's state: handlers and control commands reach
// it under the engine's lock. The flash bytes are allocated on first write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "sim/bytes.h"
#include "sim/clock.h"
#include "sim/sha1.h"

namespace vemo::sim {

// The flash the programmer's hello describes.
struct FlashLayout {
    std::uint32_t base = 0;
    std::string deviceName = "VEMOSIM NAND 64M";
    std::vector<std::uint32_t> sectors = std::vector<std::uint32_t>(64, 0x20000); // 8 MiB
    std::uint16_t pageSize = 2048;
    std::uint32_t size() const;
};

// How the loaders answer; the control channel changes them while the phone runs.
struct FlashKnobs {
    // Kelb boot loader: its parameter reply.
    std::uint8_t kelbVersion = 5;
    std::uint16_t kelbMaxWrite = 1024;
    std::uint8_t familyModel = 0x5E;
    std::uint8_t flashSizeCode = 0;
    std::uint8_t flashDeviceCode = 0;
    // The programmer that a go starts answers the Kelb protocol too (the
    // programmers of images of the Intel interpreter): the phone stays in
    // the Kelb boot loader, the go address kept.
    bool kelbProgrammer = false;
    // The next nakTimes writes and erases (negative: all) get NAK nakReason.
    std::uint8_t nakReason = 0;
    int nakTimes = 0;

    // Streaming programmer: its hello reply.
    std::uint8_t helloVersion = 3;
    std::uint8_t compatibleVersion = 2;
    std::uint32_t blockSize = 1024;
    std::uint16_t window = 50;
    bool featureByte = true;
    std::uint8_t features = 0;
    // Stream-write acknowledgements: the next dropAcks are not sent; the
    // next reorderAcks are each held back and sent after the one that
    // follows them.
    int dropAcks = 0;
    int reorderAcks = 0;
    // The next errorTimes requests (negative: all) with first byte
    // errorCommand (0: any but nop and hello) get error reply errorCode.
    std::uint32_t errorCode = 0;
    std::uint8_t errorCommand = 0;
    int errorTimes = 0;
    // The status byte of partition-table replies and of multi-image opens
    // (of openStatusMode only, unless 0).
    std::uint8_t partitionStatus = 0;
    std::uint8_t openStatus = 0;
    std::uint8_t openStatusMode = 0;
    // The reset reply carries 11 instead of 12.
    bool resetReplyEleven = false;
    // After a reset the phone stays off.
    bool stayOffAfterReset = false;
    // The flash fails at the failImage-th multi-image open since the
    // programmer's hello (0: never): that image's writes get the error
    // reply kErrorWriteFailed. For the next failImageTimes runs (negative:
    // all).
    std::uint32_t failImage = 0;
    int failImageTimes = 0;
    // After the boot loader's go the programmer takes this long to start
    // and hears nothing meanwhile (a phone whose programmer answers its
    // first hello seconds after the go).
    std::uint32_t programmerStartMs = 0;
};

// Takes one use of a knob that applies the next `times` times (negative:
// always); false when it has none left.
inline bool takeKnobUse(int& times)
{
    if (times == 0) {
        return false;
    }
    if (times > 0) {
        --times;
    }
    return true;
}

// Hash partitions by multi-image open mode: where the open's header data
// and the image written after it are kept (-1: not kept apart).
struct OpenTarget {
    int headerPartition = -1;
    int imagePartition = -1;
};
std::optional<OpenTarget> openTarget(std::uint8_t mode);

inline constexpr std::size_t kPartitionLimit = 64u << 20; // bytes kept per partition
inline constexpr std::size_t kPartitionTotalLimit = 256u << 20; // bytes kept in all partitions
inline constexpr std::size_t kRamLimit = 16u << 20; // bytes a Kelb loader takes into RAM

class FlashStore {
public:
    explicit FlashStore(FlashLayout layout = {});
    const FlashLayout& layout() const { return layout_; }
    void setLayout(FlashLayout layout);

    // Linear flash: unwritten bytes read 0xFF; false past the end.
    bool writeLinear(std::uint32_t address, ByteView data);
    std::optional<Bytes> readLinear(std::uint32_t address, std::size_t length) const;
    // Everything the programmer keeps goes back to 0xFF.
    void eraseAll();
    // Bytes from 0 up to the last one written.
    std::uint32_t linearExtent() const { return linearExtent_; }

    // Hash partitions: bytes written at offsets (gaps read 0xFF); false
    // past a partition's or all partitions' limit.
    void setPartition(int number, ByteView data);
    bool writePartition(int number, std::uint32_t offset, ByteView data);
    const Bytes* partition(int number) const;
    const std::map<int, Bytes>& partitions() const { return partitions_; }
    // SHA-1 of the bytes padded with 0xFF to a whole number of pages.
    Sha1Digest paddedHash(ByteView bytes) const;

    void setPartitionTable(ByteView table) { table_.assign(table.begin(), table.end()); }
    const Bytes& partitionTable() const { return table_; }

    // RAM of the boot loader, in 4 KiB pages; false beyond its limit.
    bool writeRam(std::uint32_t address, ByteView data);
    // Unwritten RAM reads 0.
    Bytes readRam(std::uint32_t address, std::size_t length) const;
    std::size_t ramBytes() const { return ram_.size() * kRamPage; }
    std::optional<std::uint32_t> goAddress;

    // The flash in a folder: linear.bin, partition-N.bin, partition-table.bin
    // (0600, each written whole and renamed into place). Loading takes what is there.
    platform::Status save(const std::filesystem::path& folder) const;
    platform::Status load(const std::filesystem::path& folder);

private:
    static constexpr std::size_t kRamPage = 4096;

    FlashLayout layout_;
    Bytes linear_;
    std::uint32_t linearExtent_ = 0;
    std::map<int, Bytes> partitions_;
    Bytes table_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> ram_;
};

// What a multi-image open or a downloader open set up for the writes after it.
struct FlashSession {
    bool open = false;
    std::uint8_t mode = 0;
    bool multiImage = false;
    int imagePartition = -1; // -1: writes go to linear flash
    std::optional<Bytes> heldAck; // a reordered acknowledgement waiting for the next
    std::uint8_t securityMode = 0;
    bool wroteImage = false; // a write reached an image partition
    std::uint32_t imagesOpened = 0; // multi-image opens since the hello
    bool failing = false; // the open image fails its writes (FlashKnobs::failImage)
};

struct FlashState {
    FlashStore store;
    FlashKnobs knobs;
    FlashSession session;
    // Until then the programmer a go started is still starting
    // (FlashKnobs::programmerStartMs).
    TimePoint programmerReady{};
    std::filesystem::path folder; // empty: the flash lives in memory only
    // Writes the store to the folder when there is one; failures are logged.
    void persist() const;
};

} // namespace vemo::sim
