// The EFS2 phone image built from Intel HEX files that objcopy makes: block
// layout for the interesting Kelb lengths, the records of the reserved
// block, ECC pages, the Boot-Rulo-EFS file with the phone's factory image,
// and the confinement of client-named files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>

#include "com/tests/temporary_folder.h"
#include "phone/efs/client_files.h"
#include "phone/efs/crc30.h"
#include "phone/efs/efs2_phone_image.h"
#include "phone/efs/efs_errors.h"
#include "phone/efs/tests/fake_connection.h"

namespace vemo::phone::efs {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file in binary mode into a byte vector, so images can be compared byte by byte
// with the expected layout.
Bytes readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian 32-bit word at `at`: bytes 5E DB E3 48 give 0x48E3DB5E. Only the top byte
// is cast first, because shifting a promoted int by 24 could pass the signed range; the lower
// three shifts always fit.
std::uint32_t u32At(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Deterministic bytes from a seed, so each run builds the same image. Distinct seeds give the boot
// loader and Kelb different contents, so a copy placed at the wrong offset fails the comparison.
// Each byte is the low 8 bits of one mt19937 output.
Bytes pattern(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Each test gets its own temporary folder; every file that hexOf writes and every image a test
// builds lands there.
class PhoneImageTest : public ::testing::Test {
protected:
    // An Intel HEX file of `data` at address 0 as objcopy writes it; the
    // extended linear address record in front makes its data count for our
    // reader, which drops data before the first address record.
    fs::path hexOf(const Bytes& data, const std::string& name)
    {
        const fs::path binary = folder.path() / (name + ".bin");
        const fs::path made = folder.path() / (name + ".objcopy");
        std::ofstream(binary, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // objcopy must be found on the path. A nonzero exit only fails the expectation; the hex
        // path is still returned, so the build that follows fails too.
        const std::string command = "objcopy -I binary -O ihex '" + binary.string() + "' '" + made.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const fs::path hex = folder.path() / (name + ".hex");
        std::ofstream out(hex);
        // Written before objcopy's records are copied in, so the address record comes first and
        // objcopy's end-of-file record stays last.
        out << ":020000040000FA\n";
        std::ifstream in(made);
        out << in.rdbuf();
        return hex;
    }

    com::test::TemporaryFolder folder{"vemo-efs-image"};
};

// The image is laid out as the boot loader's blocks, then one reserved block, then the Kelb
// blocks. From the table, the Kelb area takes one block more than its whole blocks: 32 and 33
// pages both take two blocks, and 2 pages or none take one.
TEST_F(PhoneImageTest, LayoutFollowsTheKelbLength)
{
    // 1000 bytes fill less than two pages of the first block, so byte 1000 must still be the 0xFF
    // fill.
    const Bytes boot = pattern(1000, 1);
    struct Case {
        const char* what;
        std::size_t kelbSize;
        std::size_t kelbPages;
        std::size_t blocks; // whole file, 32 pages each
    };
    const Case cases[] = {
        {"one full block", 32 * 512, 32, 4},
        {"513 bytes", 513, 2, 3},
        {"empty", 0, 0, 3},
        {"one block and a page", 33 * 512, 33, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes kelb = pattern(c.kelbSize, 2);
        PhoneImageJob job;
        job.bootLoader = hexOf(boot, "boot");
        // The empty case names a hex file that holds only an end-of-file record. It is written on
        // the next line, which runs before the build on each pass, so the file exists by then.
        job.kelb = c.kelbSize == 0 ? folder.path() / "empty.hex" : hexOf(kelb, "kelb");
        std::ofstream(folder.path() / "empty.hex") << ":00000001FF\n";
        job.factoryImage = folder.path() / "factory.img";
        // With no connection, no phone is asked; only the factory image is written.
        ASSERT_EQ(buildPhoneImage(job, nullptr), S_OK);
        const Bytes image = readAll(job.factoryImage);
        ASSERT_EQ(image.size(), c.blocks * 32 * 512);
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), image.begin()));
        EXPECT_EQ(image[1000], 0xFF);
        // One 32-page boot block comes before the reserved block, so its records start at 32 * 512
        // = 16384.
        const std::size_t reserved = 32 * 512;
        EXPECT_EQ(u32At(image, reserved), 0x48E3DB5Eu);
        EXPECT_EQ(u32At(image, reserved + 4), 0xEE55AA73u);
        // Offset 16 holds the Kelb length rounded up to whole pages: 513 bytes are 2 pages, which
        // gives 1024.
        EXPECT_EQ(u32At(image, reserved + 16), c.kelbPages * 512);
        // The CRC runs over whole pages, 0xFF fill included.
        Bytes pages(c.kelbPages * 512, 0xFF);
        std::copy(kelb.begin(), kelb.end(), pages.begin());
        std::uint32_t crc = kCrc30Start;
        for (std::size_t p = 0; p < c.kelbPages; ++p) {
            // The CRC is continued page by page, 4096 bits (512 * 8) at a time, which by the
            // continuation property equals one pass over all the pages.
            crc = crc30(crc, std::span(pages).subspan(p * 512, 512), 4096);
        }
        EXPECT_EQ(u32At(image, reserved + 20), crc);
        // The byte after the CRC stays erased.
        EXPECT_EQ(image[reserved + 24], 0xFF);
        // The second page of the reserved block carries the EFS2 header.
        const std::size_t header = reserved + 512;
        EXPECT_EQ(u32At(image, header), 0x55EE73AAu);
        EXPECT_EQ(std::string(image.begin() + header + 16, image.begin() + header + 20), "EFS2");
        // The Kelb pages, fill included, start at block 2, right after the reserved block.
        EXPECT_TRUE(std::equal(pages.begin(), pages.end(), image.begin() + 2 * reserved));
        EXPECT_EQ(image.back(), 0xFF);
    }
}

TEST_F(PhoneImageTest, EccPagesAndALongBootLoader)
{
    PhoneImageJob job;
    // 40 pages of boot loader with 16-page blocks occupy three blocks.
    job.bootLoader = hexOf(pattern(40 * 512, 3), "boot");
    job.kelb = hexOf(pattern(100, 4), "kelb");
    job.factoryImage = folder.path() / "factory.img";
    job.pagesPerBlock = 16;
    job.ecc = true;
    ASSERT_EQ(buildPhoneImage(job, nullptr), S_OK);
    const Bytes image = readAll(job.factoryImage);
    // Pages are 528 bytes here: 512 data bytes and 16 spare bytes. There are 3 boot blocks, the
    // reserved block, and one block for the 100-byte Kelb.
    ASSERT_EQ(image.size(), (3 + 1 + 1) * 16 * 528u);
    const std::size_t reserved = 3 * 16 * 528;
    EXPECT_EQ(u32At(image, reserved), 0x48E3DB5Eu);
    // Pages 0 and 39 are the first and last boot pages, 48 and 49 are the reserved block's record
    // and header pages (3 * 16 and one more), and 64 starts the Kelb. Each of them leaves the same
    // spare bytes erased that TheSpareAreaLayout checks.
    for (std::size_t page : {0u, 39u, 48u, 49u, 64u}) {
        const std::size_t at = page * 528;
        for (std::size_t spare : {517u, 525u, 526u, 527u}) {
            EXPECT_EQ(image[at + spare], 0xFF) << page << " " << spare;
        }
    }
    // Spare bytes 512 and 513 hold the first chunk's P and Q. If their AND is not 0xFF, at least
    // one zero bit was written, which an erased spare could not show.
    EXPECT_NE(image[0 * 528 + 512] & image[0 * 528 + 513], 0xFF) << "the boot page carries its ECC";
}

TEST_F(PhoneImageTest, BootRuloEfsFileCopiesThenPadsThenAppendsTheFactoryImage)
{
    com::ComPtr<com::ComObject<test::FakeConnection>> connection;
    ASSERT_EQ(com::makeObject(&connection), S_OK);
    int pagesLeft = 3;
    // The fake phone answers every command but 23 with status 0. Each reply to 23 reports state 1
    // while pages remain, the pages left, and fill 0xA0 + pagesLeft: 0xA3, 0xA2, 0xA1, then 0xA0
    // with state 0.
    connection->responder = [&](const std::vector<BYTE>& request) {
        // The command is the little-endian 16-bit value in request bytes 2 and 3.
        const std::uint16_t command = request[2] | (request[3] << 8);
        if (command != 23) {
            return test::Answer{S_OK, test::efs2Reply(command, {0})};
        }
        auto reply = test::efs2Reply(23, {0});
        const BYTE state = pagesLeft > 0 ? 1 : 0;
        reply.insert(reply.end(), {state, 0, static_cast<BYTE>(pagesLeft), 0, 0, 0, 0, 0});
        reply.resize(528, static_cast<BYTE>(0xA0 + pagesLeft));
        --pagesLeft;
        return test::Answer{S_OK, reply};
    };
    PhoneImageJob job;
    job.bootLoader = hexOf(pattern(600, 5), "boot");
    job.kelb = hexOf(pattern(700, 6), "kelb");
    job.factoryImage = folder.path() / "factory.img";
    job.bootRuloEfs = folder.path() / "bre.img";
    job.efsPartitionStartBlock = 6;
    ASSERT_EQ(buildPhoneImage(job, connection.Get()), S_OK);
    const Bytes factory = readAll(job.factoryImage);
    const Bytes whole = readAll(job.bootRuloEfs);
    // The factory image here is three blocks: boot, reserved and one Kelb block.
    ASSERT_EQ(factory.size(), 3 * 32 * 512u);
    // The factory image is padded out to block 6, the partition start, and three 512-byte pages
    // from the phone follow.
    ASSERT_EQ(whole.size(), (6 * 32 + 3) * 512u);
    EXPECT_TRUE(std::equal(factory.begin(), factory.end(), whole.begin()));
    // The padding up to the partition start is 0xFF.
    EXPECT_EQ(whole[6 * 32 * 512 - 1], 0xFF);
    EXPECT_EQ(whole[6 * 32 * 512], 0xA3);
    // The last page comes from the 0xA1 reply; the reply with state 0 adds no page.
    EXPECT_EQ(whole.back(), 0xA1);
    // Each read echoes the previous reply's state fields.
    const auto& reads = connection->requests;
    ASSERT_GE(reads.size(), 6u);
    // The first read carries zero state; the next repeats state 1 and the 3 pages left from the
    // reply before it.
    EXPECT_EQ(reads[2], (std::vector<BYTE>{0x4B, 0x13, 23, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reads[3], (std::vector<BYTE>{0x4B, 0x13, 23, 0, 1, 0, 3, 0, 0, 0, 0, 0}));
    // The last request sent is command 24.
    EXPECT_EQ(reads.back()[2], 24);
}

TEST_F(PhoneImageTest, FactoryDumpFailures)
{
    com::ComPtr<com::ComObject<test::FakeConnection>> connection;
    ASSERT_EQ(com::makeObject(&connection), S_OK);
    const fs::path out = folder.path() / "dump.img";
    // Silence after start: the read's budget ends in a failure, never S_OK.
    connection->script = {{S_OK, test::efs2Reply(25, {0})}, {S_OK, test::efs2Reply(22, {0})}};
    EXPECT_EQ(dumpFactoryImageTo(connection.Get(), out, false, 100), ORVEL_E_FACTORY_READ);
    // A phone that never says complete is cut at the device size.
    connection->responder = [](const std::vector<BYTE>& request) {
        auto reply = test::efs2Reply(request[2], {0});
        if (request[2] == 23) {
            reply.insert(reply.end(), {1, 0, 0, 0, 0, 0, 0, 0});
            reply.resize(528, 0x11);
        }
        return test::Answer{S_OK, reply};
    };
    EXPECT_EQ(dumpFactoryImageTo(connection.Get(), out, false, 4), ORVEL_E_FACTORY_READ);
    // The dump stops at the 4-page device size and fails, but the pages already read stay in the
    // file.
    EXPECT_EQ(fs::file_size(out), 4 * 512u);
    // The dump file is created without read permission for other users.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::others_read, fs::perms::none);
    // Errno on start five times is mapped; prepare failing names itself.
    connection->responder = nullptr;
    connection->script = {{S_OK, test::efs2Reply(25, {0})}};
    // The phone answers command 22 with errno 4 five times in a row.
    connection->repeat({S_OK, test::efs2Reply(22, {4})}, 5);
    EXPECT_EQ(dumpFactoryImageTo(connection.Get(), out, false, 4), mapEfs2Errno(4));
    // Once the queued answers are used up, the next dump fails in its prepare step and reports
    // that code.
    EXPECT_EQ(dumpFactoryImageTo(connection.Get(), out, false, 4), ORVEL_E_FACTORY_PREPARE);
    EXPECT_EQ(dumpFactoryImageTo(connection.Get(), folder.path() / "no" / "such", false, 4), ORVEL_E_FACTORY_OUTPUT);
}

// Inputs are checked in order: boot loader, then Kelb, then output. Each case below fixes the one
// before it, so the next failure shows.
TEST_F(PhoneImageTest, OpenFailuresAndBlockCount)
{
    PhoneImageJob job;
    job.bootLoader = folder.path() / "missing.hex";
    job.kelb = hexOf(pattern(10, 7), "kelb");
    job.factoryImage = folder.path() / "f.img";
    EXPECT_EQ(buildPhoneImage(job, nullptr), ORVEL_E_IMAGE_BOOT_OPEN);
    // The file opens, but its record holds characters that are not hex digits, so reading it
    // fails.
    std::ofstream(folder.path() / "bad.hex") << ":10000000ZZ\n";
    job.bootLoader = folder.path() / "bad.hex";
    EXPECT_EQ(buildPhoneImage(job, nullptr), ORVEL_E_IMAGE_BOOT_READ);
    job.bootLoader = job.kelb;
    job.kelb = folder.path() / "missing.hex";
    EXPECT_EQ(buildPhoneImage(job, nullptr), ORVEL_E_IMAGE_KELB_OPEN);
    job.kelb = job.bootLoader;
    // The output's parent folders do not exist.
    job.factoryImage = folder.path() / "no" / "such" / "f.img";
    EXPECT_EQ(buildPhoneImage(job, nullptr), ORVEL_E_IMAGE_OUTPUT);

    ULONG blocks = 0;
    // hexOf's leading address record makes all 100000 bytes count toward the length in blocks.
    ASSERT_EQ(bootLoaderRuloLengthInBlocks(hexOf(pattern(100000, 8), "rulo"), 32, 512, blocks), S_OK);
    EXPECT_EQ(blocks, 9u);
}

TEST(ClientFilesTest, NamesOfAnotherUserStayInTheFolder)
{
    namespace fs = std::filesystem;
    const com::test::TemporaryFolder folder("vemo-efs-names");
    // Canonical, so the expected paths built from it match the resolved ones even if the temporary
    // folder's path passes through a link.
    const fs::path root = fs::canonical(folder.path());
    const fs::path images = root / "images";
    fs::create_directories(images / "sub");
    // "out" leads from the images folder up to the root, outside it; "inside" is a relative link
    // to "sub", inside it.
    fs::create_symlink(root, images / "out");
    fs::create_symlink("sub", images / "inside");
    // The second field is trustedCaller: false stands for another user, true for the caller's own
    // user.
    const ClientFilePolicy other{images, false};
    const ClientFilePolicy own{images, true};
    struct Case {
        const char* name;
        const ClientFilePolicy& policy;
        std::optional<fs::path> expected; // nothing: refused
    };
    const Case cases[] = {
        {"phone.img", other, images / "phone.img"},
        {"sub/phone.img", other, images / "sub/phone.img"},
        {"inside/phone.img", other, images / "sub/phone.img"},
        {"out/phone.img", other, std::nullopt},
        {"/etc/passwd", other, std::nullopt},
        {"../outside.img", other, std::nullopt},
        {"sub/../../x", other, std::nullopt},
        {"", other, std::nullopt},
        {"/tmp/phone.img", own, fs::path("/tmp/phone.img")},
        {"out/phone.img", own, images / "out/phone.img"},
        {"phone.img", own, images / "phone.img"},
        {"", own, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.policy.trustedCaller ? " (own user)" : " (another user)"));
        const auto resolved = resolveClientFile(c.name, c.policy);
        // A refused name gives nullopt; a name that is accepted resolves, links followed, to the
        // expected path.
        EXPECT_EQ(resolved, c.expected);
    }
}

} // namespace
} // namespace vemo::phone::efs
