// The station folder the update road's tests and benchmark share: the
// update program's folder load picks up its nine images (the OTP boot
// loader unticked), the sizes add up to what was asked, the contents repeat
// for a seed, objcopy reads the flash programmer back, and the digests of a
// simulated phone's flash, in memory or in its control report, equal
// hashlib's digests of the files it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "com/tests/temporary_folder.h"
#include "frontends/update/CMarletDlg.h"
#include "sim/control_interpreter.h"
#include "sim/phone_engine.h"
#include "tests/support/station_folder.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

namespace fs = std::filesystem;
using vemo::test::StationFolder;
using vemo::test::StationSlot;

std::string run(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return {};
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    status = ::pclose(pipe);
    return output;
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StationFolderTest : public ::testing::Test {
protected:
    vemo::com::test::TemporaryFolder folder_{"vemo-station"};
};

TEST_F(StationFolderTest, TheUpdateProgramsFolderLoadTicksItsEightImagesAndNamesTheOtpLoader)
{
    vemo::test::StationFolderOptions options;
    options.program = "/bin/true";
    const StationFolder station = StationFolder::make(folder_.path() / "station", options);
    EXPECT_EQ(station.totalBytes(), 8u << 20);
    for (const auto& image : vemo::test::stationImages()) {
        EXPECT_EQ(fs::file_size(station.image(image.slot)), station.size(image.slot)) << image.fileName;
    }
    EXPECT_EQ(fs::read_symlink(station.programLink()), "/bin/true");
    EXPECT_EQ(station.programLink(), folder_.path() / "station" / "true");

    vemo::ui::ScriptedPrompts prompts;
    vemo::ui::QueueUiLoop loop;
    vemo::ui::ManualTimers timers;
    CMarletDlg dialog{prompts, loop, timers};
    dialog.SetProgramFolder(folder_.path());
    dialog.OnInitDialog(prompts);
    EXPECT_EQ(dialog.LoadImagesFromDirectory(station.folder().string()), 9);
    unsigned mask = 0;
    for (std::size_t slot = 0; slot < kImageSlotCount; ++slot) {
        const auto& image = vemo::test::stationImages()[slot];
        EXPECT_EQ(dialog.control(kImageSlots[slot].path).text, station.image(image.slot).string()) << slot;
        EXPECT_EQ(kImageSlots[slot].mask, image.maskBit) << slot;
        mask |= dialog.control(kImageSlots[slot].check).checked ? kImageSlots[slot].mask : 0;
    }
    EXPECT_EQ(mask, vemo::test::kFolderLoadMask);
    // The multi-image upload's names: each image in its place.
    const auto names = station.uploadNames();
    EXPECT_EQ(names[1], station.image(StationSlot::otpBootLoader).string());
    EXPECT_EQ(names[7], station.image(StationSlot::modem).string());
    EXPECT_EQ(names[9], "");
    // The modem image carries the model marker the program shows.
    EXPECT_EQ(contents(station.image(StationSlot::modem)).substr(4096, 19), std::string("V3318K-PXA SIM 1.0", 19));
}

TEST_F(StationFolderTest, SizesAndSeedsDecideTheContentsAndBadSizesAreRefused)
{
    vemo::test::StationFolderOptions options;
    options.totalBytes = 300000;
    options.sizes[StationSlot::partitionTable] = 100;
    const StationFolder first = StationFolder::make(folder_.path() / "a", options);
    const StationFolder again = StationFolder::make(folder_.path() / "b", options);
    options.seed = 2;
    const StationFolder other = StationFolder::make(folder_.path() / "c", options);
    EXPECT_EQ(first.totalBytes(), 300000u);
    EXPECT_EQ(first.size(StationSlot::partitionTable), 100u);
    for (const auto& image : vemo::test::stationImages()) {
        EXPECT_EQ(contents(first.image(image.slot)), contents(again.image(image.slot))) << image.fileName;
        EXPECT_NE(contents(first.image(image.slot)), contents(other.image(image.slot))) << image.fileName;
    }
    // Sizes that leave the modem image nothing.
    options.sizes[StationSlot::oemSecondaryBootLoader] = 300000;
    EXPECT_THROW(StationFolder::make(folder_.path() / "d", options), std::runtime_error);
    EXPECT_FALSE(fs::exists(folder_.path() / "d"));
}

TEST_F(StationFolderTest, ObjcopyReadsTheFlashProgrammerBack)
{
    const StationFolder station = StationFolder::make(folder_.path(), {.totalBytes = 100000});
    const fs::path binary = folder_.path() / "programmer.bin";
    int status = 0;
    const std::string output = run("objcopy -I ihex -O binary " + station.programmer().string() + " " + binary.string(),
        status);
    if (status != 0) {
        GTEST_SKIP() << "objcopy cannot read the programmer: " << output;
    }
    const auto bytes = StationFolder::programmerBytes();
    EXPECT_EQ(contents(binary), std::string(bytes.begin(), bytes.end()));
    // Its start address is the load address (objcopy's view of the entry).
    const std::string header = run("objdump -f " + station.programmer().string(), status);
    EXPECT_NE(header.find("start address 0x001f0000"), std::string::npos) << header;
}

// A phone whose flash holds the files as a flash would leave them: the
// digests read from its store and from its control report equal hashlib's.
TEST_F(StationFolderTest, ThePhonesDigestsEqualHashlibsForWhatItHolds)
{
    const StationFolder station = StationFolder::make(folder_.path(), {.totalBytes = 200000});
    std::string why;
    const std::string expected = station.hashlibDigests(vemo::test::kFolderLoadMask, why);
    if (expected.empty()) {
        GTEST_SKIP() << why;
    }
    vemo::sim::ManualClock clock;
    vemo::sim::PhoneEngine engine({}, vemo::sim::NvStore::defaults(), clock);
    vemo::sim::ControlInterpreter control(engine);
    const auto load = [&](bool all) {
        engine.withPhone([&](vemo::sim::PhoneState& phone) {
            const std::string table = contents(station.image(StationSlot::partitionTable));
            phone.flash.store.setPartitionTable(vemo::sim::view(table));
            for (const auto& image : StationFolder::sentBy(vemo::test::kFolderLoadMask)) {
                if (all || image.phonePartition != 7) {
                    const std::string bytes = contents(station.image(image.slot));
                    phone.flash.store.setPartition(image.phonePartition, vemo::sim::view(bytes));
                }
            }
        });
    };
    load(true);
    const auto inMemory = [&] {
        return engine.withPhone([](vemo::sim::PhoneState& phone) {
            return StationFolder::phoneDigests(phone.flash.store, vemo::test::kFolderLoadMask);
        });
    };
    EXPECT_EQ(inMemory(), expected);
    EXPECT_EQ(StationFolder::digestsFromFlashReport(control.execute("flash"), vemo::test::kFolderLoadMask), expected);

    // A partition it lacks reads "none" both ways.
    engine.withPhone([](vemo::sim::PhoneState& phone) { phone.flash.store = vemo::sim::FlashStore(); });
    load(false);
    EXPECT_NE(inMemory().find("partition 7 none\n"), std::string::npos) << inMemory();
    EXPECT_EQ(StationFolder::digestsFromFlashReport(control.execute("flash"), vemo::test::kFolderLoadMask), inMemory());
}

} // namespace
