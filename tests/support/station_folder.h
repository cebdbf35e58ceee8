// A station folder as the update program meets it in the field: the nine
// images its folder load picks up, under their default names, with
// deterministic contents (sizes configurable, 8 MiB in all by default), the
// custom flash programmer the download agent takes from the images' folder,
// and a link to the program to run there. What the end-to-end tests and the
// benchmark of the update road share, with the digests that tell whether a
// simulated phone got the images: Python's hashlib over the files against
// the phone's partitions. Built on the caller's thread; the object only
// names what it made.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/flash_state.h"

namespace vemo::test {

// The nine images in the order of the update program's slots.
enum class StationSlot {
    partitionTable,
    otpBootLoader,
    primaryBootLoader,
    secondaryBootLoader,
    secondaryBootLoaderHeader,
    oemSecondaryBootLoader,
    oemSecondaryBootLoaderHeader,
    modem,
    modemHeader,
};
inline constexpr std::size_t kStationSlotCount = 9;

struct StationImage {
    StationSlot slot;
    const char* fileName; // the default name the folder load picks up
    std::uint32_t maskBit; // its bit of a download's image mask
    std::size_t uploadIndex; // its place among the multi-image upload's 13 names
    int phonePartition; // the simulated phone's partition that keeps it (-1: the partition table)
    std::uint64_t defaultSize; // bytes in an 8 MiB folder (the modem image: what the others leave)
};
const std::array<StationImage, kStationSlotCount>& stationImages();
const StationImage& stationImage(StationSlot slot);

// The eight images the folder load ticks (all but the OTP boot loader), and all nine.
inline constexpr std::uint32_t kFolderLoadMask = 255;
inline constexpr std::uint32_t kAllImagesMask = 1279;
inline constexpr std::size_t kUploadNames = 13;
// The page size whose 0xFF padding the simulated phone's hashes take.
inline constexpr std::size_t kPhonePageSize = 2048;

struct StationFolderOptions {
    std::uint64_t totalBytes = 8u << 20; // the nine images together
    // Sizes other than the defaults, which scale with the total (headers
    // stay 80 bytes); the modem image takes the rest.
    std::map<StationSlot, std::uint64_t> sizes;
    unsigned seed = 1;
    std::filesystem::path program; // a link to it in the folder, under its own name (empty: none)
    std::string modemMarker = "V3318K-PXA SIM 1.0"; // the model marker in the modem image (empty: none)
    bool programmer = true; // the custom flash programmer, armprg.hex
};

class StationFolder {
public:
    // Makes the folder (when missing) and its files, each written whole;
    // throws std::runtime_error saying what could not be made. Sizes that
    // leave the modem image nothing are refused.
    static StationFolder make(const std::filesystem::path& folder, const StationFolderOptions& options = {});

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path image(StationSlot slot) const;
    std::uint64_t size(StationSlot slot) const { return sizes_[static_cast<std::size_t>(slot)]; }
    std::uint64_t totalBytes() const;
    // The link to the program ("" when none) and the flash programmer's file.
    const std::filesystem::path& programLink() const { return programLink_; }
    std::filesystem::path programmer() const;
    // The programmer's bytes and load address, as its Intel HEX file holds them.
    static std::vector<std::uint8_t> programmerBytes();
    static constexpr std::uint32_t kProgrammerAddress = 0x1F0000;

    // The multi-image upload's 13 names: the nine images in their places,
    // the applications image, its header and the two unused names empty.
    std::array<std::string, kUploadNames> uploadNames() const;
    // The images a mask sends into the phone's partitions, in slot order
    // (the partition table apart).
    static std::vector<StationImage> sentBy(std::uint32_t mask);

    // "table <sha1>" of the partition table file and "partition <n>
    // <sha1>" of each image the mask sends, padded with 0xFF to whole
    // phone pages, one line each, by Python's hashlib; "" and `why` set
    // when Python cannot run.
    std::string hashlibDigests(std::uint32_t mask, std::string& why) const;
    // The same lines for what a simulated phone's flash holds ("none" for
    // a partition it lacks).
    static std::string phoneDigests(const sim::FlashStore& flash, std::uint32_t mask);
    // The same lines from the simulated phone's control answer to "flash".
    static std::string digestsFromFlashReport(const std::string& report, std::uint32_t mask);

private:
    std::filesystem::path folder_;
    std::array<std::uint64_t, kStationSlotCount> sizes_{};
    std::filesystem::path programLink_;
};

// The Python the tests run their oracles with (VEMO_TEST_PYTHON, else Debian's).
std::string testPython();

} // namespace vemo::test
